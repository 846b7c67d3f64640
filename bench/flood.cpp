// The property flood: one client changes the titles and hints of its n managed windows as fast
// as it can (or, at full speed, one title of a few of them, never waiting) while the benchmark's
// client maps new windows and presses Mod1+j, and both are timed during the flood and once it has
// stopped; beside them the window manager's private memory and CPU time against the server's.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bench.h"

namespace {

// What the flooding client changes: titles and hints by replacement, one byte appended to the
// 1 MiB titles of some of its windows, or at full speed one short title of a few windows.
enum Kind { Replace, Append, Full };

constexpr int appendwins = 20;            // windows with 1 MiB titles in the append variant
constexpr long appendbase = 1L << 20;     // their titles' length before the flood
constexpr int fullwins = 4;               // windows whose title the full-speed variant changes
constexpr int afterprobes = 5;            // probes once the flood has stopped
constexpr ns_t probegap = 50000000;       // between two probes of the flood, 50 ms
constexpr ns_t probebound = 10000000000;  // how long a probe of the flood may wait, 10 s

// The flooding client, on a connection and a thread of its own.
struct Flooder {
    Display *dpy = nullptr;
    std::vector<Window> wins;
    std::atomic<bool> stop{false};
    std::atomic<long> changes{0};
    ns_t stopped = 0;  // when the server had handled its last change
    Atom netname = 0, utf8 = 0;
};

void makewindows(Flooder &f, int n) {
    Window root = DefaultRootWindow(f.dpy);
    XSetWindowAttributes a{};
    a.background_pixel = WhitePixel(f.dpy, DefaultScreen(f.dpy));
    for (int i = 0; i < n; i++) {
        Window w = XCreateWindow(f.dpy, root, 10, 10, 400, 300, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWBackPixel, &a);
        std::string title = numstr("flood ", i);
        XStoreName(f.dpy, w, title.c_str());
        char res_name[] = "flood", res_class[] = "KivBenchFlood";
        XClassHint ch{res_name, res_class};
        XSetClassHint(f.dpy, w, &ch);
        f.wins.push_back(w);
    }
    for (Window w : f.wins) {
        XMapWindow(f.dpy, w);
    }
    XSync(f.dpy, False);
}

// The append variant's windows get titles of appendbase bytes, both of them.
void longtitles(Flooder &f) {
    std::string big(size_t(appendbase), 'x');
    const auto *data = reinterpret_cast<const unsigned char *>(big.data());
    for (size_t i = 0; i < size_t(appendwins) && i < f.wins.size(); i++) {
        XChangeProperty(f.dpy, f.wins[i], XA_WM_NAME, XA_STRING, 8, PropModeReplace, data,
                        int(big.size()));
        XChangeProperty(f.dpy, f.wins[i], f.netname, f.utf8, 8, PropModeReplace, data,
                        int(big.size()));
    }
    XSync(f.dpy, False);
}

// Four changes of window w: both titles, the size hints and the hints, each with a new value.
void replaceall(Flooder &f, Window w, long k) {
    char title[48];
    int len = snprintf(title, sizeof title, "flood title %ld", k);
    const auto *t = reinterpret_cast<const unsigned char *>(title);
    XChangeProperty(f.dpy, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace, t, len);
    XChangeProperty(f.dpy, w, f.netname, f.utf8, 8, PropModeReplace, t, len);
    XSizeHints sh{};
    sh.flags = PMinSize;
    sh.min_width = int(10 + k % 50);  // below every tile: the layout need not change
    sh.min_height = int(10 + k % 40);
    XSetWMNormalHints(f.dpy, w, &sh);
    XWMHints wh{};
    wh.flags = InputHint | IconPositionHint;
    wh.input = True;
    wh.icon_x = int(k % 100);
    XSetWMHints(f.dpy, w, &wh);
}

void appendone(Flooder &f, Window w, long k) {
    unsigned char c = static_cast<unsigned char>('a' + k % 26);
    XChangeProperty(f.dpy, w, XA_WM_NAME, XA_STRING, 8, PropModeAppend, &c, 1);
    XChangeProperty(f.dpy, w, f.netname, f.utf8, 8, PropModeAppend, &c, 1);
}

// One change of window w's _NET_WM_NAME, replaced by a short value.
void titleone(Flooder &f, Window w, long k) {
    char title[24];
    int len = snprintf(title, sizeof title, "t%ld", k % 1000);
    XChangeProperty(f.dpy, w, f.netname, f.utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(title), len);
}

// Changes the properties round the windows until told to stop; Xlib sends them as its buffer
// fills, and the client blocks only where the server does not read fast enough.
void flood(Flooder &f, Kind kind) {
    size_t n = std::min(f.wins.size(), size_t(kind == Append ? appendwins
                                              : kind == Full ? fullwins
                                                             : f.wins.size()));
    long k = 0, per = kind == Append ? 2 : kind == Full ? 1 : 4;
    while (!f.stop.load(std::memory_order_relaxed)) {
        for (int burst = 0; burst < 64; burst++, k++) {
            Window w = f.wins[size_t(k) % n];
            if (kind == Append) {
                appendone(f, w, k);
            } else if (kind == Full) {
                titleone(f, w, k);
            } else {
                replaceall(f, w, k);
            }
        }
        f.changes.store(k * per, std::memory_order_relaxed);
    }
    XSync(f.dpy, False);
    f.stopped = nowns();
}

// A probe: one new window of the benchmark's client. mapped: until it is mapped and (under a
// window manager) has the input focus; key: after that, Mod1+j until it has lost the focus.
// Each wait ends at deadline; a result below zero is a wait that did not end.
struct Probe {
    double mapms = -1, keyms = -1;
    double waitedms = 0;  // how long the unanswered wait lasted
};

bool waitfor(Session &s, const std::function<bool()> &done, ns_t deadline) {
    while (!done()) {
        if (nowns() >= deadline) {
            return false;
        }
        pump(s, 2);
    }
    return true;
}

Probe probe(Session &s, ns_t deadline) {
    Probe p;
    size_t i = mkwin(s);
    ns_t t0 = nowns();
    mapwins(s, i, i + 1);
    Win *w = &s.wins[i];
    if (!waitfor(
            s, [&] { return s.wins[i].mapped && (isfloor(s) || s.wins[i].focused); }, deadline)) {
        p.waitedms = double(nowns() - t0) / 1e6;
        destroywins(s, i, i + 1);
        return p;
    }
    w = &s.wins[i];
    p.mapms = double(w->last - t0) / 1e6;
    if (!isfloor(s)) {
        ns_t t1 = nowns();
        presskey(s, "j");
        if (waitfor(
                s, [&] { return !s.wins[i].focused; }, deadline)) {
            p.keyms = double(s.wins[i].last - t1) / 1e6;
        } else {
            p.waitedms = double(nowns() - t1) / 1e6;
        }
    }
    destroywins(s, i, i + 1);
    return p;
}

// The probe's figures as samples; a wait that did not end counts in the maximum as what it
// waited, and is noted as exceeded.
struct Tally {
    double mapmax = 0, keymax = 0;
    bool mapover = false, keyover = false, keyed = false;
};

void record(Results &r, Session &s, const std::string &pre, const std::string &tag, const Probe &p,
            Tally &t) {
    if (p.mapms >= 0) {
        addsample(r, pre + "map" + tag, s, p.mapms);
        t.mapmax = std::max(t.mapmax, p.mapms);
    } else {
        t.mapmax = std::max(t.mapmax, p.waitedms);
        t.mapover = true;
    }
    if (isfloor(s)) {
        return;
    }
    t.keyed = t.keyed || p.mapms >= 0;
    if (p.keyms >= 0) {
        addsample(r, pre + "key" + tag, s, p.keyms);
        t.keymax = std::max(t.keymax, p.keyms);
    } else if (p.mapms >= 0) {
        t.keymax = std::max(t.keymax, p.waitedms);
        t.keyover = true;
    }
}

void maxima(Results &r, Session &s, const std::string &pre, const std::string &tag,
            const Tally &t) {
    // The table shows "> v" where a probe was not answered, and on the median's row too
    // when none was.
    auto add = [&](const std::string &what, double v, bool over) {
        if (!over) {
            addsample(r, pre + what + "max" + tag, s, v);
            return;
        }
        exceeded(r, pre + what + "max" + tag, s, v);
        if (r.samples[pre + what + tag][s.peer->name].empty()) {
            exceeded(r, pre + what + tag, s, v);
        }
    };
    add("map", t.mapmax, t.mapover);
    if (!isfloor(s) && t.keyed) {
        add("key", t.keymax, t.keyover);
    }
}

// Until the window manager lists the flooder's n windows (the floor: until they are mapped
// and all is calm).
bool managed(Session &s, int n) {
    return quiesce(
        s, [&] { return isfloor(s) || clientlistlen(s) >= n; }, timeoutfor(n));
}

}  // namespace

static void runfloodkind(Results &r, const Peer *p, int n, Kind kind) {
    const std::string pre = kind == Append ? "floodappend"
                            : kind == Full ? "floodfull"
                                           : "flood",
                      tag = numstr("/", n);
    Session s;
    if (!opensession(s, p, false)) {
        problem(r, s, pre + ": could not start");
        return;
    }
    s.winw = 300;
    s.winh = 200;
    Flooder f;
    f.dpy = XOpenDisplay(numstr(":", s.display).c_str());
    if (!f.dpy) {
        problem(r, s, pre + ": no connection for the flooding client");
        return;
    }
    f.netname = XInternAtom(f.dpy, "_NET_WM_NAME", False);
    f.utf8 = XInternAtom(f.dpy, "UTF8_STRING", False);
    makewindows(f, n);
    if (kind == Append) {
        longtitles(f);
    }
    if (!managed(s, n)) {
        problem(r, s, pre + numstr(": the ", n) + " windows were not managed in time");
        XCloseDisplay(f.dpy);
        return;
    }
    pid_t wm = wmpid(s);
    long priv0 = isfloor(s) ? 0 : statuskib(wm, "RssAnon:");
    s.peakanon = priv0;
    s.trackmem = !isfloor(s);
    int64_t wcpu0 = cpuns(wm), xcpu0 = cpuns(s.xvfb.pid);
    ns_t t0 = nowns(), end = t0 + ns_t(opts.floodsec) * 1000000000;
    std::thread th([&] { flood(f, kind); });
    Tally during, after;
    // A probe started before the end has its whole bound, and the flood goes on meanwhile.
    while (nowns() < end) {
        record(r, s, pre, tag, probe(s, nowns() + probebound), during);
        for (ns_t gap = nowns() + probegap; nowns() < gap && nowns() < end;) {
            pump(s, 5);
        }
    }
    f.stop = true;
    th.join();
    double rate = double(f.changes.load()) / (double(f.stopped - t0) / 1e9);
    // Once the server has handled the flooder's last change: how long the window manager still
    // lags behind, probed right away and then four times more.
    ns_t bound = f.stopped + ns_t(opts.bursttimeoutsec) * 1000000000;
    for (int k = 0; k < afterprobes; k++) {
        Probe pr = probe(s, bound);
        record(r, s, pre + "after", tag, pr, after);
        if (pr.mapms < 0 || (!isfloor(s) && pr.keyms < 0)) {
            problem(r, s, pre + ": no answer within the bound after the flood");
            break;
        }
    }
    maxima(r, s, pre, tag, during);
    maxima(r, s, pre + "after", tag, after);
    s.trackmem = false;
    addsample(r, pre + "rate" + tag, s, rate);
    addsample(r, pre + "rate" + tag + ":x", s, double(cpuns(s.xvfb.pid) - xcpu0) / 1e6);
    if (!isfloor(s)) {
        addsample(r, pre + "rate" + tag + ":wm", s, double(cpuns(wm) - wcpu0) / 1e6);
        addsample(r, pre + "priv0" + tag, s, double(priv0));
        addsample(r, pre + "priv" + tag, s,
                  double(std::max(s.peakanon, statuskib(wm, "RssAnon:"))));
    }
    XCloseDisplay(f.dpy);
}

void runflood(Results &r, const Peer *p, int n) {
    runfloodkind(r, p, n, Replace);
}

void runfloodappend(Results &r, const Peer *p, int n) {
    runfloodkind(r, p, n, Append);
}

void runfloodfull(Results &r, const Peer *p, int n) {
    runfloodkind(r, p, n, Full);
}
