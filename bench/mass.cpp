// Many windows at once: a client that unmaps all of its managed windows beside one that
// destroys them, adoptions of thousands of windows, and quit with thousands managed.
#include <X11/keysym.h>

#include <cstdio>

#include "bench.h"

// Maps n new windows and waits until every one is mapped and all is calm: the adoption's time
// until the last event of the n windows, or -1.
static double adopt(Session &s, int n) {
    size_t from = s.wins.size();
    for (int i = 0; i < n; i++) {
        mkwin(s);
    }
    XSync(s.dpy, False);
    calm(s);
    ns_t t0 = nowns();
    mapwins(s, from, from + size_t(n));
    if (!quiesce(
            s, [&] { return allof(s, from, from + size_t(n), &Win::mapped, true); },
            timeoutfor(n))) {
        return -1;
    }
    return lastms(s, from, from + size_t(n), t0);
}

// Lets windows [from, to) go by unmapping or destroying them: until the window manager has
// released every one (the window list empty) and all is calm, to the last event of the
// windows or of the root's properties.
static double release(Session &s, size_t from, size_t to, bool destroy) {
    calm(s);
    ns_t t0 = nowns();
    if (destroy) {
        destroywins(s, from, to);
    } else {
        unmapwins(s, from, to);
    }
    bool ok = quiesce(
        s,
        [&] {
            return allof(s, from, to, destroy ? &Win::destroyed : &Win::mapped, destroy) &&
                   (isfloor(s) || clientlistlen(s) == 0);
        },
        timeoutfor(int(to - from)));
    if (!ok) {
        return -1;
    }
    double ms = lastms(s, from, to, t0);
    if (!isfloor(s) && s.lastroot > t0) {
        ms = std::max(ms, double(s.lastroot - t0) / 1e6);
    }
    return ms;
}

// n windows adopted, all unmapped by their client; adopted again, all destroyed.
void runmassrelease(Results &r, const Peer *p, int n) {
    Session s;
    std::string tag = numstr("/", n);
    if (!opensession(s, p, false)) {
        problem(r, s, "release" + tag + ": could not start");
        return;
    }
    if (adopt(s, n) < 0) {
        problem(r, s, "release" + tag + ": the windows were not adopted in time");
        return;
    }
    int64_t wm0 = cpuns(wmpid(s)), x0 = cpuns(s.xvfb.pid);
    double unmapped = release(s, 0, size_t(n), false);
    if (unmapped < 0) {
        problem(r, s, "release" + tag + ": the unmapped windows were not released in time");
        return;
    }
    addsample(r, "massunmap" + tag, s, unmapped);
    if (!isfloor(s)) {  // the CPU of both, as for the destroys
        addsample(r, "massunmap" + tag + ":wm", s, double(cpuns(wmpid(s)) - wm0) / 1e6);
    }
    addsample(r, "massunmap" + tag + ":x", s, double(cpuns(s.xvfb.pid) - x0) / 1e6);
    mapwins(s, 0, size_t(n));
    if (!quiesce(
            s, [&] { return allof(s, 0, size_t(n), &Win::mapped, true); }, timeoutfor(n))) {
        problem(r, s, "release" + tag + ": the windows were not adopted again in time");
        return;
    }
    wm0 = cpuns(wmpid(s));
    x0 = cpuns(s.xvfb.pid);
    double destroyed = release(s, 0, size_t(n), true);
    if (destroyed < 0) {
        problem(r, s, "release" + tag + ": the destroyed windows were not released in time");
        return;
    }
    addsample(r, "massdestroy" + tag, s, destroyed);
    if (!isfloor(s)) {  // the CPU of both, as for the adoption below
        addsample(r, "massdestroy" + tag + ":wm", s, double(cpuns(wmpid(s)) - wm0) / 1e6);
    }
    addsample(r, "massdestroy" + tag + ":x", s, double(cpuns(s.xvfb.pid) - x0) / 1e6);
}

// One client maps n windows at once: the time until the last of them settled.
void runmassadopt(Results &r, const Peer *p, int n) {
    Session s;
    std::string tag = numstr("/", n);
    if (!opensession(s, p, false)) {
        problem(r, s, "adoption" + tag + ": could not start");
        return;
    }
    // the CPU of both beside the wall time: whether the server or the window manager grows
    int64_t wm0 = cpuns(wmpid(s)), x0 = cpuns(s.xvfb.pid);
    double ms = adopt(s, n);
    if (ms < 0) {
        problem(r, s, "adoption" + tag + ": the windows were not adopted in time");
        return;
    }
    addsample(r, "massadopt" + tag, s, ms);
    if (!isfloor(s)) {
        addsample(r, "massadopt" + tag + ":wm", s, double(cpuns(wmpid(s)) - wm0) / 1e6);
    }
    addsample(r, "massadopt" + tag + ":x", s, double(cpuns(s.xvfb.pid) - x0) / 1e6);
}

// With n windows managed, Mod1+Shift+q: until kiv has exited, or until the last event of the
// windows when that comes later.
void runquit(Results &r, const Peer *p, int n) {
    Session s;
    std::string tag = numstr("/", n);
    if (!opensession(s, p, false)) {
        problem(r, s, "quit" + tag + ": could not start");
        return;
    }
    if (adopt(s, n) < 0) {
        problem(r, s, "quit" + tag + ": the windows were not adopted in time");
        return;
    }
    calm(s);
    ns_t t0 = nowns();
    pressshifted(s, XK_q);
    ns_t exited = 0, deadline = t0 + ns_t(timeoutfor(n)) * 1000000000;
    while (!exited && nowns() < deadline) {
        pump(s, 1);
        if (!alive(s.wm)) {
            exited = nowns();
        }
    }
    if (!exited) {
        problem(r, s, "quit" + tag + ": kiv did not exit in time");
        return;
    }
    s.wm.pid = -1;  // reaped
    calm(s);
    double ms = std::max(double(exited - t0) / 1e6, lastms(s, 0, size_t(n), t0));
    addsample(r, "quit" + tag, s, ms);
}
