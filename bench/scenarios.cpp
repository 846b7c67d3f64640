// The timed scenarios: map latency, settle with idle and memory, teardown, tag switch, and the
// burst with another client's window mapped meanwhile.
#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "bench.h"

void addsample(Results &r, const std::string &metric, const Session &s, double v) {
    r.samples[metric][s.peer->name].push_back(v);
}

// A measurement that ran out of time: the table shows "> bound" in place of a median.
void exceeded(Results &r, const std::string &metric, const Session &s, double bound) {
    r.over[metric][s.peer->name] = bound;
}

void problem(Results &r, const Session &s, const std::string &what) {
    std::string line = std::string(s.peer->name) + ": " + what;
    fprintf(stderr, "  ! %s\n", line.c_str());
    r.problems.push_back(line);
}

int timeoutfor(int n) {
    return n >= 2000 ? opts.timeoutsec * 10 : opts.timeoutsec;
}

bool isfloor(const Session &s) {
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
    if (!isfloor(s)) {
        addsample(r, metric + ":wm", s, double(c.wm - c0.wm) / 1e6);
    }
    addsample(r, metric + ":x", s, double(c.x - c0.x) / 1e6);
}

// Milliseconds from t0 to the last event of windows [from, to), or -1 if none came after t0.
double lastms(const Session &s, size_t from, size_t to, ns_t t0) {
    ns_t last = 0;
    for (size_t i = from; i < to; i++) {
        last = std::max(last, s.wins[i].last);
    }
    return last >= t0 ? double(last - t0) / 1e6 : -1;
}

bool allof(const Session &s, size_t from, size_t to, bool Win::*flag, bool want) {
    for (size_t i = from; i < to; i++) {
        if (s.wins[i].*flag != want) {
            return false;
        }
    }
    return true;
}

bool calm(Session &s) {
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

// With the session's windows managed, maps one more: metric gets the time until the last event
// about it, on the window (map, configure, focus) or on the root (the root's copies of those
// where the session selects them, and the changes of the window list and the active window),
// once it is mapped and focused. The window is destroyed again afterwards.
bool mapone(Results &r, Session &s, const std::string &metric) {
    size_t i = mkwin(s);
    XSync(s.dpy, False);
    calm(s);
    Cpu c0 = cpumark(s);
    long ev0 = s.events;
    ns_t t0 = nowns();
    mapwins(s, i, i + 1);
    bool ok = quiesce(s, [&] { return s.wins[i].mapped && (isfloor(s) || s.wins[i].focused); });
    if (!ok) {
        problem(r, s, "map latency: the new window was not mapped and focused in time");
        return false;
    }
    double ms = lastms(s, i, i + 1, t0);
    long before = s.wins[i].lastev;
    if (s.lastlist > t0) {
        ms = std::max(ms, double(s.lastlist - t0) / 1e6);
        before = std::max(before, s.lastlistev);
    }
    addsample(r, metric, s, ms);
    addcpu(r, metric, s, c0);
    addsample(r, metric + ":ev", s, double(before - ev0));
    int master[4] = {0, 0, 1056, 1080};
    if (!isfloor(s) && inputfocus(s) != s.wins[i].id) {
        problem(r, s, "map latency: the new window does not have the input focus");
    }
    if (iskiv(s.peer->name) && !at(s, i, master)) {
        problem(r, s, "map latency: the new window is not at the master position");
    }
    destroywins(s, i, i + 1);
    return quiesce(s, [&] { return s.wins[i].destroyed; });
}

// A session for the map latency with n windows managed: windows of 300x200, and the root's
// SubstructureNotify beside its PropertyChange, as a client that watches the whole screen
// would select. False, with the problem noted, when it did not start or settle.
bool mapsetup(Results &r, Session &s, const Peer *p, int n, bool proxied, const char *what) {
    if (!opensession(s, p, proxied)) {
        problem(r, s,
                std::string(what) +
                    (proxied ? ": could not start behind the proxy" : ": could not start"));
        return false;
    }
    s.winw = 300;
    s.winh = 200;
    XSelectInput(s.dpy, s.root, PropertyChangeMask | SubstructureNotifyMask);
    for (int i = 0; i < n; i++) {
        mkwin(s);
    }
    mapwins(s, 0, size_t(n));
    if (!quiesce(s, [&] { return allof(s, 0, size_t(n), &Win::mapped, true); })) {
        problem(r, s, std::string(what) + numstr(": the ", n) + " windows did not settle");
        return false;
    }
    return true;
}

void runmap(Results &r, const Peer *p, int n) {
    Session s;
    if (!mapsetup(r, s, p, n, false, "map latency")) {
        return;
    }
    for (int k = 0; k < 20 && mapone(r, s, numstr("map/", n)); k++) {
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

// Peak resident set after the settle of n, with what it was once started; the peak of the
// private part (RssAnon: heap, Xlib's queues, stacks), sampled every few milliseconds since the
// start; and the resident set's split into private memory and mapped files (libraries) now.
static void memory(Results &r, Session &s, int n, long hwm0) {
    pid_t pid = wmpid(s);
    std::string tag = numstr("/", n);
    long anon = statuskib(pid, "RssAnon:");
    addsample(r, "hwm" + tag, s, double(vmhwmkib(pid)));
    addsample(r, "hwm_start", s, double(hwm0));
    addsample(r, "peakpriv" + tag, s, double(std::max(s.peakanon, anon)));
    addsample(r, "rss_anon" + tag, s, double(anon));
    addsample(r, "rss_file" + tag, s, double(statuskib(pid, "RssFile:")));
}

static void teardown(Results &r, Session &s, size_t n) {
    std::string tag = numstr("/", long(n));
    Cpu c0 = cpumark(s);
    ns_t t0 = nowns();
    destroywins(s, 0, n);
    bool ok = quiesce(
        s,
        [&] {
            return allof(s, 0, n, &Win::destroyed, true) && (isfloor(s) || clientlistlen(s) == 0);
        },
        timeoutfor(int(n)));
    if (!ok) {
        problem(r, s, "teardown" + tag + ": windows not released in time");
        return;
    }
    double ms = lastms(s, 0, n, t0);
    if (!isfloor(s) && s.lastroot > t0) {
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
    s.trackmem = !isfloor(s) && (n == 100 || n == 500);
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
    if (!isfloor(s) && n == 100 && r.samples["idle_ms"][p->name].empty()) {
        idle(r, s);  // once per window manager: it is zero or it is not
    }
    if (s.trackmem) {
        memory(r, s, n, hwm0);
        s.trackmem = false;
    }
    teardown(r, s, size_t(n));
}

// Shows [from, to) and hides the rest: through the binding, or for the floor by the client.
static void switchto(Session &s, size_t from, size_t to, const char *key) {
    if (isfloor(s)) {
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

// n clients, the first half on tag 1 and the second on tag 2, tag 2 in view.
bool tagsetup(Session &s, size_t n) {
    size_t half = n / 2;
    for (size_t i = 0; i < n; i++) {
        mkwin(s);
    }
    if (isfloor(s)) {  // the same start as with a window manager: the second half in view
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

// opts.switches switches between the two tags of tagsetup, each a sample of metric (and of
// the window manager's CPU time for it when cpu is set).
bool tagswitches(Results &r, Session &s, const std::string &metric, bool cpu) {
    size_t n = s.wins.size(), half = n / 2;
    for (int k = 0; k < opts.switches; k++) {
        bool first = k % 2 == 0;  // tag 2 is in view after the set-up
        size_t from = first ? 0 : half, to = first ? half : size_t(n);
        int64_t c0 = cpuns(wmpid(s));
        ns_t t0 = nowns();
        switchto(s, from, to, first ? "1" : "2");
        if (!calm(s)) {
            problem(r, s, "tag switch: no calm in time");
            return false;
        }
        double ms = lastms(s, 0, n, t0);
        if (ms < 0) {
            problem(r, s, "tag switch: nothing changed");
            continue;
        }
        addsample(r, metric, s, ms);
        if (cpu && !isfloor(s)) {
            addsample(r, "tagcpu" + metric.substr(metric.find('/')), s,
                      double(cpuns(wmpid(s)) - c0) / 1e6);
        }
        checkshown(r, s, from, to);
    }
    return true;
}

void runtags(Results &r, const Peer *p, int n) {
    Session s;
    if (!opensession(s, p, false) || !tagsetup(s, size_t(n))) {
        problem(r, s, "tag switch: could not set up");
        return;
    }
    tagswitches(r, s, numstr("tag/", n), true);
}

// One client maps n windows at once and, right after, a second client maps one window: the
// time until the burst settled, and until the second client's window was mapped (for a window
// manager: adopted). The session ends without a teardown (the peers take minutes for it).
void runburst(Results &r, const Peer *p, int n) {
    Session s;
    std::string tag = numstr("/", n);
    if (!opensession(s, p, false)) {
        problem(r, s, "burst" + tag + ": could not start");
        return;
    }
    Display *other = XOpenDisplay(numstr(":", s.display).c_str());
    if (!other) {
        problem(r, s, "burst" + tag + ": no second connection");
        return;
    }
    XSetWindowAttributes a{};
    a.event_mask = StructureNotifyMask;
    Window w = XCreateWindow(other, DefaultRootWindow(other), 10, 10, 400, 300, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWEventMask, &a);
    XSync(other, False);
    for (int i = 0; i < n; i++) {
        mkwin(s);
    }
    XSync(s.dpy, False);
    calm(s);
    ns_t t0 = nowns();
    mapwins(s, 0, size_t(n));
    XMapWindow(other, w);
    XFlush(other);
    ns_t t1 = nowns(), mapped = 0;
    ns_t deadline = t0 + ns_t(opts.bursttimeoutsec) * 1000000000;
    while (!mapped && nowns() < deadline) {
        pollfd fds[2] = {{ConnectionNumber(s.dpy), POLLIN, 0},
                         {ConnectionNumber(other), POLLIN, 0}};
        poll(fds, 2, 10);
        for (XEvent e; XPending(other) > 0;) {
            XNextEvent(other, &e);
            if (e.type == MapNotify && e.xmap.window == w) {
                mapped = nowns();
            }
        }
        pump(s, 0);
    }
    bool settled = mapped && quiesce(
                                 s, [&] { return allof(s, 0, size_t(n), &Win::mapped, true); },
                                 int(std::max<ns_t>(1, (deadline - nowns()) / 1000000000)));
    XCloseDisplay(other);
    double bound = opts.bursttimeoutsec * 1e3;
    if (!mapped) {
        problem(r, s, numstr("burst", n) + ": the other client's window was not mapped in time");
        exceeded(r, "burstother" + tag, s, bound);
        exceeded(r, "burst" + tag, s, bound);
        return;
    }
    addsample(r, "burstother" + tag, s, double(mapped - t1) / 1e6);
    if (!settled) {
        problem(r, s,
                numstr("burst", n) + numstr(": not settled within ", opts.bursttimeoutsec) + " s");
        exceeded(r, "burst" + tag, s, bound);
        return;
    }
    addsample(r, "burst" + tag, s, lastms(s, 0, size_t(n), t0));
}
