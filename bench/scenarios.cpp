// The timed scenarios: map latency, settle with idle and memory, teardown, and tag switch.
#include <unistd.h>

#include <cstdio>

#include "bench.h"

void addsample(Results &r, const std::string &metric, const Session &s, double v) {
    r.samples[metric][s.peer->name].push_back(v);
}

void problem(Results &r, const Session &s, const std::string &what) {
    std::string line = std::string(s.peer->name) + ": " + what;
    fprintf(stderr, "  ! %s\n", line.c_str());
    r.problems.push_back(line);
}

int timeoutfor(int n) {
    return n >= 2000 ? opts.timeoutsec * 10 : opts.timeoutsec;
}

static bool floor(const Session &s) {
    return s.peer->start == nullptr;
}

// CPU time of the window manager and of the X server since a mark: with the wall time, it
// tells whether a scenario waits on the server, on the window manager, or on the round trips.
namespace {
struct Cpu {
    int64_t wm, x;
};
}  // namespace

static Cpu cpumark(const Session &s) {
    return {cpuns(wmpid(s)), cpuns(s.xvfb.pid)};
}

static void addcpu(Results &r, const std::string &metric, const Session &s, const Cpu &c0) {
    Cpu c = cpumark(s);
    if (!floor(s)) {
        addsample(r, metric + ":wm", s, double(c.wm - c0.wm) / 1e6);
    }
    addsample(r, metric + ":x", s, double(c.x - c0.x) / 1e6);
}

// Milliseconds from t0 to the last event of windows [from, to), or -1 if none came after t0.
static double lastms(const Session &s, size_t from, size_t to, ns_t t0) {
    ns_t last = 0;
    for (size_t i = from; i < to; i++) {
        last = std::max(last, s.wins[i].last);
    }
    return last >= t0 ? double(last - t0) / 1e6 : -1;
}

static bool allof(const Session &s, size_t from, size_t to, bool Win::*flag, bool want) {
    for (size_t i = from; i < to; i++) {
        if (s.wins[i].*flag != want) {
            return false;
        }
    }
    return true;
}

static bool calm(Session &s) {
    return quiesce(s, [] { return true; });
}

// Where kiv's tile layout puts client p of n (p = 0 is the newest, the master), on 1920x1080
// with mfact 0.55 and nmaster 1; false when the stack is too tall for whole pixels.
static bool tilegeom(int n, int p, int g[4]) {
    if (n - 1 > 1080) {
        return false;
    }
    unsigned mw = n > 1 ? unsigned(1920 * 0.55f) : 1920;
    if (p == 0) {
        g[0] = 0, g[1] = 0, g[2] = int(mw), g[3] = 1080;
        return true;
    }
    unsigned ty = 0, h = 0;
    for (int i = 1; i <= p; i++) {
        h = (1080 - ty) / unsigned(n - i);
        ty += h;
    }
    g[0] = int(mw), g[1] = int(ty - h), g[2] = int(1920 - mw), g[3] = int(h);
    return true;
}

static bool at(Session &s, size_t i, const int g[4]) {
    int x, y, w, h;
    return rootgeom(s, i, &x, &y, &w, &h) && x == g[0] && y == g[1] && w == g[2] && h == g[3];
}

// Every window where kiv's tile layout puts it (windows mapped in index order).
static void checktile(Results &r, Session &s, size_t n) {
    int g[4], bad = 0;
    for (size_t i = 0; i < n; i++) {
        if (tilegeom(int(n), int(n - 1 - i), g) && !at(s, i, g)) {
            bad++;
        }
    }
    if (bad) {
        problem(r, s,
                numstr("settle ", n) + numstr(": ", bad) +
                    " windows not where the tile layout puts them");
    }
}

static bool mapone(Results &r, Session &s) {
    size_t i = mkwin(s);
    XSync(s.dpy, False);
    calm(s);
    Cpu c0 = cpumark(s);
    ns_t t0 = nowns();
    mapwins(s, i, i + 1);
    bool ok = quiesce(s, [&] { return s.wins[i].mapped && (floor(s) || s.wins[i].focused); });
    if (!ok) {
        problem(r, s, "map latency: the new window was not mapped and focused in time");
        return false;
    }
    addsample(r, "map", s, lastms(s, i, i + 1, t0));
    addcpu(r, "map", s, c0);
    int master[4] = {0, 0, 1056, 1080};
    if (!floor(s) && inputfocus(s) != s.wins[i].id) {
        problem(r, s, "map latency: the new window does not have the input focus");
    }
    if (iskiv(s.peer->name) && !at(s, i, master)) {
        problem(r, s, "map latency: the new window is not at the master position");
    }
    destroywins(s, i, i + 1);
    return quiesce(s, [&] { return s.wins[i].destroyed; });
}

void runmap(Results &r, const Peer *p) {
    Session s;
    if (!opensession(s, p, false)) {
        problem(r, s, "map latency: could not start");
        return;
    }
    for (int i = 0; i < 50; i++) {
        mkwin(s);
    }
    mapwins(s, 0, 50);
    if (!quiesce(s, [&] { return allof(s, 0, 50, &Win::mapped, true); })) {
        problem(r, s, "map latency: the 50 windows did not settle");
        return;
    }
    for (int k = 0; k < 3 && mapone(r, s); k++) {
    }
}

// kiv's CPU over opts.idlesec seconds with nothing happening.
static void idle(Results &r, Session &s) {
    pid_t pid = wmpid(s);
    long t0 = cputicks(pid), ev = s.events;
    int64_t c0 = cpuns(pid), w0 = wakeups(pid);
    ns_t end = nowns() + ns_t(opts.idlesec) * 1000000000;
    while (nowns() < end) {
        pump(s, 50);
    }
    double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    addsample(r, "idle_ms", s, double(cputicks(pid) - t0) * tick);
    addsample(r, "idle_us", s, double(cpuns(pid) - c0) / 1e3);
    addsample(r, "idle_wakeups", s, double(wakeups(pid) - w0));
    if (s.events != ev) {
        problem(r, s, numstr("idle: the client received ", s.events - ev) + " events");
    }
}

// Peak resident set after the settle, with what it was once started, and the split of the
// present resident set into private memory (heap, Xlib's queues) and mapped files (libraries).
static void memory(Results &r, Session &s, long hwm0) {
    pid_t pid = wmpid(s);
    addsample(r, "hwm_kib", s, double(vmhwmkib(pid)));
    addsample(r, "hwm_start_kib", s, double(hwm0));
    addsample(r, "rss_anon_kib", s, double(statuskib(pid, "RssAnon:")));
    addsample(r, "rss_file_kib", s, double(statuskib(pid, "RssFile:")));
}

static void teardown(Results &r, Session &s, size_t n) {
    std::string tag = numstr("/", long(n));
    Cpu c0 = cpumark(s);
    ns_t t0 = nowns();
    destroywins(s, 0, n);
    bool ok = quiesce(
        s,
        [&] {
            return allof(s, 0, n, &Win::destroyed, true) && (floor(s) || clientlistlen(s) == 0);
        },
        timeoutfor(int(n)));
    if (!ok) {
        problem(r, s, "teardown" + tag + ": windows not released in time");
        return;
    }
    double ms = lastms(s, 0, n, t0);
    if (!floor(s) && s.lastroot > t0) {
        ms = std::max(ms, double(s.lastroot - t0) / 1e6);
    }
    addsample(r, "teardown" + tag, s, ms);
    addcpu(r, "teardown" + tag, s, c0);
}

void runsettle(Results &r, const Peer *p, int n) {
    Session s;
    std::string tag = numstr("/", n);
    if (!opensession(s, p, false)) {
        problem(r, s, "settle" + tag + ": could not start");
        return;
    }
    for (int i = 0; i < n; i++) {
        mkwin(s);
    }
    XSync(s.dpy, False);
    calm(s);
    long hwm0 = vmhwmkib(wmpid(s));
    Cpu c0 = cpumark(s);
    ns_t t0 = nowns();
    mapwins(s, 0, size_t(n));
    if (!quiesce(
            s, [&] { return allof(s, 0, size_t(n), &Win::mapped, true); }, timeoutfor(n))) {
        problem(r, s, "settle" + tag + ": not every window was mapped in time");
        return;
    }
    addsample(r, "settle" + tag, s, lastms(s, 0, size_t(n), t0));
    addcpu(r, "settle" + tag, s, c0);
    if (iskiv(p->name)) {
        checktile(r, s, size_t(n));
    }
    if (!floor(s) && n == 100 && r.samples["idle_ms"][p->name].empty()) {
        idle(r, s);  // once per window manager: it is zero or it is not
    }
    if (!floor(s) && n == 500) {
        memory(r, s, hwm0);
    }
    teardown(r, s, size_t(n));
}

// Shows [from, to) and hides the rest: through the binding, or for the floor by the client.
static void switchto(Session &s, size_t from, size_t to, const char *key) {
    if (floor(s)) {
        size_t half = s.wins.size() / 2;
        unmapwins(s, from == 0 ? half : 0, from == 0 ? s.wins.size() : half);
        mapwins(s, from, to);
    } else {
        presskey(s, key);
    }
}

static void checkshown(Results &r, Session &s, size_t from, size_t to) {
    int wrong = 0;
    for (size_t i = 0; i < s.wins.size(); i++) {
        wrong += shown(s, i) != (i >= from && i < to);
    }
    if (wrong) {
        problem(r, s, numstr("tag switch: ", wrong) + " windows shown wrongly");
    }
}

static bool tagsetup(Session &s, size_t n) {
    size_t half = n / 2;
    for (size_t i = 0; i < n; i++) {
        mkwin(s);
    }
    if (floor(s)) {  // the same start as with a window manager: the second half in view
        mapwins(s, half, n);
        return quiesce(s, [&] { return allof(s, half, n, &Win::mapped, true); });
    }
    mapwins(s, 0, half);
    if (!quiesce(s, [&] { return allof(s, 0, half, &Win::mapped, true); })) {
        return false;
    }
    presskey(s, "2");
    calm(s);
    mapwins(s, half, n);
    return quiesce(s, [&] { return allof(s, half, n, &Win::mapped, true); });
}

void runtags(Results &r, const Peer *p, int n) {
    Session s;
    std::string tag = numstr("/", n);
    if (!opensession(s, p, false) || !tagsetup(s, size_t(n))) {
        problem(r, s, "tag switch: could not set up");
        return;
    }
    size_t half = size_t(n) / 2;
    for (int k = 0; k < opts.switches; k++) {
        bool first = k % 2 == 0;  // tag 2 is in view after the set-up
        size_t from = first ? 0 : half, to = first ? half : size_t(n);
        int64_t c0 = cpuns(wmpid(s));
        ns_t t0 = nowns();
        switchto(s, from, to, first ? "1" : "2");
        if (!quiesce(s, [] { return true; })) {
            problem(r, s, "tag switch: no calm in time");
            return;
        }
        double ms = lastms(s, 0, size_t(n), t0);
        if (ms < 0) {
            problem(r, s, "tag switch: nothing changed");
            continue;
        }
        addsample(r, "tag" + tag, s, ms);
        if (!floor(s)) {
            addsample(r, "tagcpu" + tag, s, double(cpuns(wmpid(s)) - c0) / 1e6);
        }
        checkshown(r, s, from, to);
    }
}
