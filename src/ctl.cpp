// Control from scripts: _KIV_STATE, the state a bar wants, written by the flush when it
// changes; _KIV_COMMAND, a command of the ctlcommands table with one number, from any client.
#include "ctl.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "config.h"
#include "model.h"
#include "queue.h"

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

// What a monitor's line says, before it is formatted: compared first, so that a flush that
// changed none of it formats nothing.
struct Facts {
    const Monitor *mon;
    int num;
    bool selected;
    unsigned int tags, occupied, urgent;
    char layout[sizeof Monitor::layoutsymbol];
    float mfact;
    int nmaster;
    Window focused;
    bool operator==(const Facts &) const = default;
};

// The tags that m's clients are on, and its urgent clients: a walk of every client, made only
// when tagsgeneration() moved.
void count(const Monitor *m, Facts *f) {
    f->occupied = f->urgent = 0;
    for (const Client *c = m->clients; c; c = c->next) {
        f->occupied |= c->tags;
        f->urgent |= c->isurgent ? c->tags : 0;
    }
}

// m's facts; the tags of its clients are taken from `before` where they were counted for m
// and no tags changed since.
Facts factsof(const Monitor *m, const Facts *before) {
    Facts f{m,  m->num,   m == selmon, m->tagset[m->seltags],      0, 0,
            {}, m->mfact, m->nmaster,  m->sel ? m->sel->win : None};
    std::copy(std::begin(m->layoutsymbol), std::end(m->layoutsymbol), f.layout);
    if (before && before->mon == m && before->num == m->num) {
        f.occupied = before->occupied;
        f.urgent = before->urgent;
    } else {
        count(m, &f);
    }
    return f;
}

// Whether f says what m has, but for the tags of its clients.
bool holds(const Facts &f, const Monitor *m) {
    return f.mon == m && f.num == m->num && f.selected == (m == selmon) &&
           f.tags == m->tagset[m->seltags] && f.mfact == m->mfact && f.nmaster == m->nmaster &&
           f.focused == (m->sel ? m->sel->win : None) &&
           std::equal(std::begin(f.layout), std::end(f.layout), std::begin(m->layoutsymbol));
}

// Appends n in hexadecimal, with at least `width` digits.
void hex(std::string &s, unsigned long n, size_t width) {
    char d[2 * sizeof n];
    auto [end, ec] = std::to_chars(std::begin(d), std::end(d), n, 16);
    s.append(width > static_cast<size_t>(end - d) ? width - static_cast<size_t>(end - d) : 0, '0');
    s.append(d, end);
}

void dec(std::string &s, int n) {
    char d[16];
    auto [end, ec] = std::to_chars(std::begin(d), std::end(d), n);
    s.append(d, end);
}

// Appends the line of a monitor, as printf's "%d %s tags=0x%03x ... focused=0x%lx" would have
// it: built by hand, as the flush formats it at each change of the focus.
void monitorline(std::string &s, const Facts &f) {
    static float lastmfact = -1;
    static std::string lastfraction;
    if (f.mfact != lastmfact) {
        lastmfact = f.mfact;
        lastfraction = fraction(f.mfact);
    }
    dec(s, f.num);
    s += f.selected ? " selected tags=0x" : " - tags=0x";
    hex(s, f.tags & TAGMASK, 3);
    s += " occupied=0x";
    hex(s, f.occupied & TAGMASK, 3);
    s += " urgent=0x";
    hex(s, f.urgent & TAGMASK, 3);
    s += " layout=";
    s.append(f.layout, strnlen(f.layout, sizeof f.layout));
    s += " mfact=";
    s += lastfraction;
    s += " nmaster=";
    dec(s, f.nmaster);
    s += " focused=0x";
    hex(s, f.focused, 1);
}

std::string format(const std::vector<Facts> &v) {
    std::string s;
    s.reserve(160 * v.size());
    for (const Facts &f : v) {
        if (!s.empty()) {
            s += '\n';
        }
        monitorline(s, f);
    }
    return s;
}

std::vector<Facts> toldfacts;  // what `written` was formatted from
unsigned long toldtags;        // tagsgeneration() when they were counted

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
    ignoreproperty(statusatom);  // kiv's own
    ignoreproperty(commandsatom);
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
    std::vector<Facts> v;
    for (const Monitor *m = mons; m; m = m->next) {
        v.push_back(factsof(m, nullptr));
    }
    return format(v);
}

// The monitors' facts are compared with those last formatted, each in its place; the tags of
// the clients are counted again only when they changed.
void ctlflush() {
    if (!ctl || !mons) {
        return;
    }
    unsigned long tagsnow = tagsgeneration();
    bool recount = written.empty() || toldtags != tagsnow;
    bool same = !written.empty();
    size_t i = 0;
    for (const Monitor *m = mons; m; m = m->next, i++) {
        const Facts *before = i < toldfacts.size() ? &toldfacts[i] : nullptr;
        if (before && !recount && holds(*before, m)) {
            continue;
        }
        Facts f = factsof(m, recount ? nullptr : before);
        if (before && *before == f) {
            continue;
        }
        same = false;
        before ? (void)(toldfacts[i] = f) : toldfacts.push_back(f);
    }
    if (i != toldfacts.size()) {
        toldfacts.resize(i);
        same = false;
    }
    toldtags = tagsnow;
    if (same) {
        return;
    }
    std::string s = format(toldfacts);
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
