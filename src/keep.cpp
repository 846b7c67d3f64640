// Restart in place: what each client and monitor was, in properties of their windows and of
// the root, written before kiv executes itself again and read by the next kiv's adoption.
// Living on the server, the state dies with it and can never go stale; the next kiv checks
// every value, since a client can write its own window's property, and takes only what a rule
// or the user could have given the window.
#include "keep.h"

#include <X11/Xatom.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "config.h"
#include "fetch.h"
#include "focus.h"
#include "layout.h"
#include "model.h"
#include "util.h"

Atom keepatom[KeepAtomLast];
int restarting;

namespace {

char **kivargv;

constexpr long version = 1;
// _KIV_CLIENT: version, tags, monitor, floating, x, y, w, h, fullscreen, the floating state and
// geometry before fullscreen, the place in the client list and in the focus stack.
enum {
    CVersion,
    CTags,
    CMonitor,
    CFloating,
    CX,
    CY,
    CW,
    CH,
    CFullscreen,
    COldState,
    COldX,
    COldY,
    COldW,
    COldH,
    CListAt,
    CStackAt,
    CLast
};
// _KIV_MONITORS: version, the selected monitor, the focused window, the number of monitors,
// then for each: its number, the two tag sets and the selected one, the two layouts (indices
// into layouts) and the selected one, mfact in thousandths, nmaster.
enum { MVersion, MSelected, MFocused, MCount, MFirst };
enum { MNum, MTags0, MTags1, MSelTags, MLayout0, MLayout1, MSelLt, MMfact, MNmaster, MLast };
constexpr long maxmonitors = 64;

struct Saved {
    long listat = -1, stackat = -1;                       // -1: none saved
    int floating = -1;                                    // -1: none saved
    std::optional<std::array<long, 5>> beforefullscreen;  // oldstate and the geometry
};
std::unordered_map<Client *, Saved> saved;  // the clients adopted with a saved state
Monitor *savedselmon;
Window savedfocus;

void put(Window w, Atom prop, const std::vector<long> &v) {
    XChangeProperty(dpy, w, prop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(v.data()), static_cast<int>(v.size()));
}

long layoutindex(const Layout *l) {
    for (size_t i = 0; i < std::size(layouts); i++) {
        if (&layouts[i] == l) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

long position(const Client *head, Client *Client::*next, const Client *x) {
    long i = 0;
    for (const Client *t = head; t && t != x; t = t->*next) {
        i++;
    }
    return i;
}

Monitor *monitornum(long num) {
    Monitor *m = mons;
    while (m && m->num != num) {
        m = m->next;
    }
    return m;
}

bool within(long v, long lo, long hi) {
    return v >= lo && v <= hi;
}

// The items of a saved property of ours, or none when it is not one.
std::optional<std::span<const long>> items(const Property &p, unsigned long least) {
    if (p.type != XA_CARDINAL || p.format != 32 || p.nitems < least) {
        return std::nullopt;
    }
    std::span<const long> v(reinterpret_cast<const long *>(p.data.get()), p.nitems);
    if (v[0] != version) {
        return std::nullopt;
    }
    return v;
}

bool validgeometry(long x, long y, long w, long h) {
    return within(x, -32768, 32767) && within(y, -32768, 32767) && within(w, 1, 32767) &&
           within(h, 1, 32767);
}

void restoremonitor(Monitor *m, std::span<const long> v) {
    for (int i : {MTags0, MTags1}) {
        if (v[i] & TAGMASK) {
            m->tagset[i - MTags0] = static_cast<unsigned int>(v[i]) & TAGMASK;
        }
    }
    if (within(v[MSelTags], 0, 1)) {
        m->seltags = static_cast<unsigned int>(v[MSelTags]);
    }
    for (int i : {MLayout0, MLayout1}) {
        if (within(v[i], 0, static_cast<long>(std::size(layouts)) - 1)) {
            m->lt[i - MLayout0] = &layouts[v[i]];
        }
    }
    if (within(v[MSelLt], 0, 1)) {
        m->sellt = static_cast<unsigned int>(v[MSelLt]);
    }
    if (within(v[MMfact], 50, 950)) {
        m->mfact = static_cast<float>(v[MMfact]) / 1000.0f;
    }
    if (within(v[MNmaster], 0, 1000)) {
        m->nmaster = static_cast<int>(v[MNmaster]);
    }
}

// Reorders a monitor's list by the places saved; the clients with none keep their order,
// ahead of the others, as new windows come first.
void reorder(Client **head, Client *Client::*next, Client *Client::*prev, long Saved::*at) {
    std::vector<Client *> v;
    for (Client *c = *head; c; c = c->*next) {
        v.push_back(c);
    }
    auto key = [at](Client *c) {
        auto it = saved.find(c);
        return it == saved.end() ? -1 : it->second.*at;
    };
    std::stable_sort(v.begin(), v.end(), [&](Client *a, Client *b) { return key(a) < key(b); });
    relink(head, next, prev, v);
}

}  // namespace

std::vector<AtomName> keepatoms() {
    if (!keepstate) {
        return {};
    }
    return {{"_KIV_CLIENT", &keepatom[KeepClient]}, {"_KIV_MONITORS", &keepatom[KeepMonitors]}};
}

void restart(const Arg *) {
    if (keepstate) {
        restarting = 1;
        running = 0;
    }
}

void keepargs(char *argv[]) {
    kivargv = argv;
}

// The floating state that above (states) stands in for: the one saved and taken back is the
// state without above, since the client's _NET_WM_STATE brings above back at the adoption.
static int &beforeabove(Client *c, int &floating) {
    return c->isabove ? c->abovefloat : floating;
}

void keepsave() {
    for (Monitor *m = mons; m; m = m->next) {
        for (Client *c = m->clients; c; c = c->next) {
            int floating = c->isfullscreen ? c->isfloating : beforeabove(c, c->isfloating);
            int oldstate = c->isfullscreen ? beforeabove(c, c->oldstate) : c->oldstate;
            put(c->win, keepatom[KeepClient],
                {version, static_cast<long>(c->tags), m->num, floating, c->x, c->y, c->w, c->h,
                 c->isfullscreen, oldstate, c->oldx, c->oldy, c->oldw, c->oldh,
                 position(m->clients, &Client::next, c), position(m->stack, &Client::snext, c)});
        }
    }
    std::vector<long> v = {version, selmon->num,
                           selmon->sel ? static_cast<long>(selmon->sel->win) : 0, 0};
    for (Monitor *m = mons; m && v[MCount] < maxmonitors; m = m->next, v[MCount]++) {
        v.insert(v.end(),
                 {m->num, static_cast<long>(m->tagset[0]), static_cast<long>(m->tagset[1]),
                  static_cast<long>(m->seltags), layoutindex(m->lt[0]), layoutindex(m->lt[1]),
                  static_cast<long>(m->sellt), std::lround(m->mfact * 1000.0f), m->nmaster});
    }
    put(root, keepatom[KeepMonitors], v);
}

void restartexec() {
    if (kivargv && kivargv[0]) {
        execvp(kivargv[0], kivargv);
        // the name cannot be executed (a relative path from elsewhere, say): this program
        int err = errno;
        execv("/proc/self/exe", kivargv);
        errno = err;
    }
    die("kiv: cannot restart %s:", kivargv && kivargv[0] ? kivargv[0] : "kiv");
}

void keepmonitors(const Property &p) {
    savedselmon = nullptr;
    savedfocus = None;
    if (!keepstate || p.type == None) {
        return;
    }
    XDeleteProperty(dpy, root, keepatom[KeepMonitors]);
    auto v = items(p, MFirst);
    if (!v) {
        return;
    }
    long n = std::min((*v)[MCount], maxmonitors);
    for (long i = 0; i < n && static_cast<size_t>(MFirst + (i + 1) * MLast) <= v->size(); i++) {
        std::span<const long> one = v->subspan(MFirst + i * MLast, MLast);
        if (Monitor *m = monitornum(one[MNum])) {
            restoremonitor(m, one);
        }
    }
    savedselmon = monitornum((*v)[MSelected]);
    savedfocus = static_cast<Window>((*v)[MFocused]);
}

bool keepclient(Client *c, const Property &p) {
    if (!keepstate || p.type == None) {
        return false;
    }
    XDeleteProperty(dpy, c->win, keepatom[KeepClient]);
    auto o = items(p, CLast);
    if (!o) {
        return false;
    }
    std::span<const long> v = *o;
    Saved &s = saved[c];
    if (v[CTags] & TAGMASK) {
        c->tags = static_cast<unsigned int>(v[CTags]) & TAGMASK;
    }
    c->mon = monitornum(v[CMonitor]);  // a monitor gone: its windows go to the first, as then
    if (!c->mon) {
        c->mon = mons;
    }
    if (within(v[CFloating], 0, 1)) {
        s.floating = static_cast<int>(v[CFloating]);
    }
    bool placed = validgeometry(v[CX], v[CY], v[CW], v[CH]);
    if (placed) {
        c->x = static_cast<int>(v[CX]);
        c->y = static_cast<int>(v[CY]);
        c->w = static_cast<int>(v[CW]);
        c->h = static_cast<int>(v[CH]);
    }
    if (v[CFullscreen] == 1 && within(v[COldState], 0, 1) &&
        validgeometry(v[COldX], v[COldY], v[COldW], v[COldH])) {
        s.beforefullscreen = {v[COldState], v[COldX], v[COldY], v[COldW], v[COldH]};
    }
    if (within(v[CListAt], 0, 1L << 20) && within(v[CStackAt], 0, 1L << 20)) {
        s.listat = v[CListAt];
        s.stackat = v[CStackAt];
    }
    return placed;
}

void keepadopted(Client *c) {
    auto it = saved.find(c);
    if (it == saved.end()) {
        return;
    }
    const Saved &s = it->second;
    if (!c->isfullscreen) {
        if (s.floating >= 0 && !c->isfixed) {  // a window of fixed size floats whatever
            beforeabove(c, c->isfloating) = s.floating;
        }
        return;
    }
    if (!s.beforefullscreen) {
        return;
    }
    const auto &b = *s.beforefullscreen;
    beforeabove(c, c->oldstate) = static_cast<int>(b[0]);
    c->oldx = static_cast<int>(b[1]);
    c->oldy = static_cast<int>(b[2]);
    c->oldw = static_cast<int>(b[3]);
    c->oldh = static_cast<int>(b[4]);
}

void keepfinish() {
    if (!keepstate || saved.empty()) {
        saved.clear();
        return;
    }
    for (Monitor *m = mons; m; m = m->next) {
        reorder(&m->clients, &Client::next, &Client::prev, &Saved::listat);
        reorder(&m->stack, &Client::snext, &Client::sprev, &Saved::stackat);
        m->sel = m->stack;
        while (m->sel && !ISVISIBLE(m->sel)) {
            m->sel = m->sel->snext;
        }
    }
    saved.clear();
    if (savedselmon) {
        selmon = savedselmon;
    }
    Client *f = savedfocus ? wintoclient(savedfocus) : nullptr;
    focus(f && ISVISIBLE(f) ? f : nullptr);
    arrange(nullptr);
}
