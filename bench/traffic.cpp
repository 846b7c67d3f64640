// X traffic sessions: the window manager runs behind the counting proxy, and each phase
// (adoptions, one more adoption, focus and layout changes, closing, releases, tag switches,
// start-up) is counted apart.
#include <cstdio>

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
