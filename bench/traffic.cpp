// X traffic sessions: the window manager runs behind the counting proxy, and each phase
// (adoptions, one more adoption, layout changes, releases, tag switches) is counted apart.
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

static bool calm(Session &s) {
    return quiesce(s, [] { return true; });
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

static void layouts(Results &r, Session &s, int n) {
    Phase ph = begin(s);
    const char *keys[] = {"m", "t", "m", "t"};
    for (const char *k : keys) {
        presskey(s, k);
        calm(s);
    }
    end(r, s, ph, "layout", n, 4);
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
    layouts(r, s, n);
    ph = begin(s);
    destroywins(s, 0, size_t(n));
    if (!quiesce(
            s, [&] { return clientlistlen(s) == 0; }, timeoutfor(n))) {
        problem(r, s, "traffic: windows not released in time");
    }
    end(r, s, ph, "release", n, n);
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
