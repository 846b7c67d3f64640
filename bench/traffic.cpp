// X traffic sessions: the window manager runs behind the counting proxy, and each phase
// (adoptions, one more adoption, focus and layout changes, closing, releases, tag switches,
// start-up) is counted apart.
#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "bench.h"

namespace {

// Counts of the proxy and the client between begin() and end().
struct Phase {
    Counts c0;
    long e0 = 0;
};

}  // namespace

static Phase begin(Session &s) {
    return {proxycounts(s.proxy.get()), s.events};
}

static void end(Results &r, Session &s, const Phase &ph, const char *name, int n, int ops) {
    Traffic &t = r.traffic[s.peer->name][name][n];
    t.c = proxycounts(s.proxy.get()) - ph.c0;
    t.ops = ops;
    t.clientevents = s.events - ph.e0;
}

static bool settled(Session &s, size_t from, size_t to) {
    return quiesce(
        s,
        [&] {
            for (size_t i = from; i < to; i++) {
                if (!s.wins[i].mapped) {
                    return false;
                }
            }
            return true;
        },
        timeoutfor(int(s.wins.size())));
}

// The (n+1)-th adoption with n windows managed, then its release.
static bool oneadoption(Results &r, Session &s, int n) {
    size_t i = mkwin(s);
    XSync(s.dpy, False);
    calm(s);
    Phase ph = begin(s);
    mapwins(s, i, i + 1);
    if (!quiesce(s, [&] { return s.wins[i].mapped && s.wins[i].focused; })) {
        return false;
    }
    end(r, s, ph, "adopt1", n, 1);
    ph = begin(s);
    destroywins(s, i, i + 1);
    bool ok = quiesce(s, [&] { return s.wins[i].destroyed; });
    end(r, s, ph, "release1", n, 1);
    return ok;
}

// Presses Mod1+key for each key, waiting for calm after each, as one phase.
static void keys(Results &r, Session &s, const char *phase, int n,
                 std::initializer_list<const char *> ks) {
    Phase ph = begin(s);
    for (const char *k : ks) {
        presskey(s, k);
        calm(s);
    }
    end(r, s, ph, phase, n, int(ks.size()));
}

namespace {

// Where the live windows are and in what order they are stacked, as the client sees them.
struct Snapshot {
    std::vector<size_t> live;              // indices into the session's windows
    std::vector<std::array<int, 4>> geom;  // by position in live
    std::vector<size_t> order;             // positions in live, bottom to top
};

}  // namespace

static Snapshot snapshot(Session &s) {
    Snapshot sn;
    std::vector<long> pos(s.wins.size(), -1);
    for (size_t i = 0; i < s.wins.size(); i++) {
        if (!s.wins[i].destroyed && s.wins[i].mapped) {
            std::array<int, 4> g{};
            rootgeom(s, i, &g[0], &g[1], &g[2], &g[3]);
            pos[i] = long(sn.live.size());
            sn.live.push_back(i);
            sn.geom.push_back(g);
        }
    }
    for (Window w : stackorder(s)) {
        auto it = s.index.find(w);
        if (it != s.index.end() && pos[it->second] >= 0) {
            sn.order.push_back(size_t(pos[it->second]));
        }
    }
    return sn;
}

// The fewest windows a re-tile had to send a ConfigureWindow: those whose geometry changed,
// and those that must move in the stacking order to turn the old order into the new. A window
// that moves and is restacked needs one request for both, so the restacked ones are chosen
// among the moved where they can be: the kept order is the common subsequence of the two with
// the most unmoved windows.
static long needed(const Snapshot &a, const Snapshot &b) {
    if (a.live != b.live) {
        return -1;  // a window came or went: not a re-tile
    }
    size_t n = a.live.size();
    std::vector<bool> moved(n);
    long nmoved = 0;
    for (size_t k = 0; k < n; k++) {
        moved[k] = a.geom[k] != b.geom[k];
        nmoved += moved[k];
    }
    const std::vector<size_t> &x = a.order, &y = b.order;
    std::vector<std::vector<long>> best(x.size() + 1, std::vector<long>(y.size() + 1, 0));
    for (size_t i = 1; i <= x.size(); i++) {
        for (size_t j = 1; j <= y.size(); j++) {
            best[i][j] = std::max(best[i - 1][j], best[i][j - 1]);
            if (x[i - 1] == y[j - 1]) {
                best[i][j] = std::max(best[i][j], best[i - 1][j - 1] + long(!moved[x[i - 1]]));
            }
        }
    }
    return nmoved + (long(n) - nmoved - best[x.size()][y.size()]);
}

// Presses Mod1+key for each key as one phase, like keys(), and counts the windows each press
// had to change (the snapshots are the client's own requests, which the proxy does not see).
static void retile(Results &r, Session &s, const char *phase, int n,
                   std::initializer_list<const char *> ks) {
    Phase ph = begin(s);
    long changed = 0;
    for (const char *k : ks) {
        Snapshot before = snapshot(s);
        presskey(s, k);
        calm(s);
        long c = needed(before, snapshot(s));
        changed += std::max(0L, c);
    }
    end(r, s, ph, phase, n, int(ks.size()));
    r.traffic[s.peer->name][phase][n].changed = changed;
}

// The client destroys the window that has the input focus (the last window when none of its
// own has it): the window manager moves the focus and re-arranges the rest.
static bool closefocused(Results &r, Session &s, int n) {
    Window f = inputfocus(s);
    size_t none = s.wins.size(), i = none, last = none;
    for (size_t k = 0; k < s.wins.size() && i == none; k++) {
        if (!s.wins[k].destroyed) {
            last = k;
            i = s.wins[k].id == f ? k : none;
        }
    }
    i = i == none ? last : i;
    if (i == none) {
        return false;
    }
    Phase ph = begin(s);
    destroywins(s, i, i + 1);
    bool ok = quiesce(s, [&] { return s.wins[i].destroyed; });
    end(r, s, ph, "close1", n, 1);
    return ok;
}

void runtraffic(Results &r, const Peer *p, int n) {
    Session s;
    if (!opensession(s, p, true)) {
        problem(r, s, "traffic: could not start behind the proxy");
        return;
    }
    for (int i = 0; i < n; i++) {
        mkwin(s);
    }
    XSync(s.dpy, False);
    calm(s);
    Phase ph = begin(s);
    mapwins(s, 0, size_t(n));
    if (!settled(s, 0, size_t(n))) {
        problem(r, s, "traffic: windows not adopted in time");
        return;
    }
    end(r, s, ph, "adopt", n, n);
    if (!oneadoption(r, s, n)) {
        problem(r, s, "traffic: the extra window was not adopted in time");
        return;
    }
    keys(r, s, "focus", n, {"j", "j", "j", "j"});
    if (s.peer->layouts) {
        keys(r, s, "layout", n, {"m", "t", "m", "t"});
    }
    if (iskiv(s.peer->name)) {  // the peers have no such keys here
        retile(r, s, "mfact", n, {"l", "h"});
        retile(r, s, "zoom", n, {"Return", "Return"});
    }
    if (!closefocused(r, s, n)) {
        problem(r, s, "traffic: closing the focused window failed");
    }
    ph = begin(s);
    destroywins(s, 0, size_t(n));
    if (!quiesce(
            s, [&] { return clientlistlen(s) == 0; }, timeoutfor(n))) {
        problem(r, s, "traffic: windows not released in time");
    }
    end(r, s, ph, "release", n, n - 1);
}

void runtraffictags(Results &r, const Peer *p, int n) {
    Session s;
    size_t half = size_t(n) / 2;
    if (!opensession(s, p, true)) {
        problem(r, s, "traffic: could not start behind the proxy");
        return;
    }
    for (int i = 0; i < n; i++) {
        mkwin(s);
    }
    mapwins(s, 0, half);
    settled(s, 0, half);
    presskey(s, "2");
    calm(s);
    mapwins(s, half, size_t(n));
    if (!settled(s, half, size_t(n))) {
        problem(r, s, "traffic: tag switch set-up failed");
        return;
    }
    Phase ph = begin(s);
    for (int k = 0; k < opts.switches; k++) {
        presskey(s, k % 2 == 0 ? "1" : "2");
        calm(s);
    }
    end(r, s, ph, "tagswitch", n, opts.switches);
}

// Everything the window manager sends and receives from its start until it is ready and calm,
// with n windows mapped before it starts; each must be adopted.
void runstartup(Results &r, const Peer *p, int n) {
    Session s;
    if (!opensession(s, p, true, n)) {
        problem(r, s, "start-up: could not start behind the proxy");
        return;
    }
    calm(s);
    Traffic &t = r.traffic[s.peer->name]["startup"][n];
    t.c = proxycounts(s.proxy.get());
    t.ops = 1;
    t.clientevents = s.events;
    if (long got = clientlistlen(s); got != n) {
        problem(r, s, numstr("start-up: ", got) + numstr(" of ", n) + " windows adopted");
    }
}
