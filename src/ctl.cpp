// Control from scripts: _KIV_STATE, the state a bar wants, written by the flush when it
// changes; _KIV_COMMAND, a command of the ctlcommands table with one number, from any client.
#include "ctl.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <vector>

#include "config.h"

namespace {

Atom statusatom, commandatom, commandsatom, utf8atom;
Atom names[std::size(ctlcommands)];
std::string written;  // _KIV_STATE as last written; empty: not written

// The command's argument from the message's number, as its key binding would carry it; false
// when the number is out of the command's range.
bool ctlarg(int kind, long n, Arg *arg) {
    switch (kind) {
        case CtlTags:
            arg->ui = static_cast<unsigned int>(n);
            return true;
        case CtlStep:  // a count of steps, forwards or back
            arg->i = static_cast<int>(n);
            return n != 0 && n >= -9 && n <= 9;
        case CtlThousandths:  // below 1000 a change of the fraction; from 1000 on, 1000 + it
            arg->f = static_cast<float>(n) / 1000.0f;
            return n > -1000 && n < 2000;
        case CtlLayout:  // an index into layouts; -1 the layout before
            if (n < -1 || n >= static_cast<long>(std::size(layouts))) {
                return false;
            }
            arg->v = n < 0 ? nullptr : &layouts[n];
            return true;
        default:
            *arg = {0};
            return true;
    }
}

// mfact with no more digits than it has: 0.55, 0.555
std::string fraction(float f) {
    char s[16];
    snprintf(s, sizeof s, "%.3f", static_cast<double>(f));
    std::string_view v(s);
    while (v.size() > 4 && v.back() == '0') {
        v.remove_suffix(1);
    }
    return std::string(v);
}

std::string monitorline(const Monitor *m) {
    unsigned int occupied = 0, urgent = 0;
    for (const Client *c = m->clients; c; c = c->next) {
        occupied |= c->tags;
        if (c->isurgent) {
            urgent |= c->tags;
        }
    }
    char s[160];
    snprintf(s, sizeof s,
             "%d %s tags=0x%03x occupied=0x%03x urgent=0x%03x layout=%s mfact=%s nmaster=%d "
             "focused=0x%lx",
             m->num, m == selmon ? "selected" : "-", m->tagset[m->seltags] & TAGMASK,
             occupied & TAGMASK, urgent & TAGMASK, m->layoutsymbol, fraction(m->mfact).c_str(),
             m->nmaster, m->sel ? m->sel->win : 0UL);
    return s;
}

}  // namespace

std::vector<AtomName> ctlatoms() {
    if (!ctl) {
        return {};
    }
    std::vector<AtomName> v = {{"_KIV_STATE", &statusatom},
                               {"_KIV_COMMAND", &commandatom},
                               {"_KIV_COMMANDS", &commandsatom},
                               {"UTF8_STRING", &utf8atom}};
    for (size_t i = 0; i < std::size(ctlcommands); i++) {
        v.push_back({ctlcommands[i].name, &names[i]});
    }
    return v;
}

void ctlsetup() {
    if (!ctl) {
        return;
    }
    std::string list;  // the names, each ended by a NUL, as _NET_DESKTOP_NAMES are
    for (const CtlCommand &k : ctlcommands) {
        list.append(k.name).push_back('\0');
    }
    XChangeProperty(dpy, root, commandsatom, utf8atom, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(list.data()),
                    static_cast<int>(list.size()));
}

bool ctlmessage(const XClientMessageEvent *cme) {
    if (!ctl || cme->window != root || cme->message_type != commandatom) {
        return false;
    }
    for (size_t i = 0; i < std::size(ctlcommands); i++) {
        Arg arg;
        if (static_cast<Atom>(cme->data.l[0]) == names[i] &&
            ctlarg(ctlcommands[i].arg, cme->data.l[1], &arg)) {
            ctlcommands[i].func(&arg);
            break;
        }
    }
    return true;
}

std::string ctlstate() {
    std::string s;
    for (const Monitor *m = mons; m; m = m->next) {
        s += (s.empty() ? "" : "\n") + monitorline(m);
    }
    return s;
}

namespace {
// What a monitor's line says, before it is formatted: compared first, so that a flush that
// changed none of it formats nothing.
struct Facts {
    int num;
    bool selected;
    unsigned int tags, occupied, urgent;
    char layout[sizeof Monitor::layoutsymbol];
    float mfact;
    int nmaster;
    Window focused;
    bool operator==(const Facts &) const = default;
};

std::vector<Facts> facts() {
    std::vector<Facts> v;
    for (const Monitor *m = mons; m; m = m->next) {
        Facts f{m->num,   m == selmon, m->tagset[m->seltags],      0, 0, {},
                m->mfact, m->nmaster,  m->sel ? m->sel->win : None};
        std::copy(std::begin(m->layoutsymbol), std::end(m->layoutsymbol), f.layout);
        for (const Client *c = m->clients; c; c = c->next) {
            f.occupied |= c->tags;
            f.urgent |= c->isurgent ? c->tags : 0;
        }
        v.push_back(f);
    }
    return v;
}

std::vector<Facts> toldfacts;  // what `written` was formatted from
}  // namespace

void ctlflush() {
    if (!ctl || !mons) {
        return;
    }
    std::vector<Facts> now = facts();
    if (!written.empty() && now == toldfacts) {
        return;
    }
    toldfacts = std::move(now);
    std::string s = ctlstate();
    if (s != written) {
        written = std::move(s);
        XChangeProperty(dpy, root, statusatom, utf8atom, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(written.data()),
                        static_cast<int>(written.size()));
    }
}

void ctlcleanup() {
    if (!ctl) {
        return;
    }
    XDeleteProperty(dpy, root, statusatom);
    XDeleteProperty(dpy, root, commandsatom);
    written.clear();
    toldfacts.clear();
}
