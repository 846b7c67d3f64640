// The activation flood: n client connections ask for the activation of windows spread over eight
// tags, as a pager asks it (source 2), as fast as the server takes them, while the benchmark's
// client maps new windows; each is timed until it is mapped, during the flood and once it has
// stopped, beside the window manager's private memory. The build with every switch on runs it.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"

namespace {

constexpr int targetwins = 24;            // windows activated, spread over tags 2 to 9
constexpr int afterprobes = 5;            // probes once the flood has stopped
constexpr ns_t probegap = 50000000;       // between two probes of the flood, 50 ms
constexpr ns_t probebound = 10000000000;  // how long a probe may wait, 10 s

// A pager's message about window w: its activation, or its move to desktop d.
void sendmessage(Display *d, Window w, const char *type, long l0) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, type, False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0;
    ev.xclient.data.l[1] = 2;  // the source of a desktop move; the activation's time is 0
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ev);
}

// One flooding connection, on a thread of its own.
struct Flooder {
    Display *dpy = nullptr;
    std::thread th;
    long sent = 0;
    ns_t stopped = 0;  // when the server had handled its last activation
};

// Activations of the windows in turn, each client from its own start, until told to stop; Xlib
// sends them as its buffer fills, and the client blocks only where the server reads no faster.
void flood(Flooder &f, const std::vector<Window> &wins, size_t start,
           const std::atomic<bool> &stop) {
    Atom active = XInternAtom(f.dpy, "_NET_ACTIVE_WINDOW", False);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.message_type = active;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;
    Window root = DefaultRootWindow(f.dpy);
    size_t k = start;
    while (!stop.load(std::memory_order_relaxed)) {
        for (int burst = 0; burst < 64; burst++, k += 7) {
            ev.xclient.window = wins[k % wins.size()];
            XSendEvent(f.dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        }
        f.sent += 64;
        XFlush(f.dpy);
    }
    XSync(f.dpy, False);
    f.stopped = nowns();
}

// One new window of the benchmark's client, until it is mapped; below zero: not within the
// deadline (the time waited is then in *waited).
double probe(Session &s, ns_t deadline, double *waited) {
    size_t i = mkwin(s);
    ns_t t0 = nowns();
    mapwins(s, i, i + 1);
    while (!s.wins[i].mapped && nowns() < deadline) {
        pump(s, 2);
    }
    double ms = s.wins[i].mapped ? double(s.wins[i].last - t0) / 1e6 : -1;
    *waited = double(nowns() - t0) / 1e6;
    destroywins(s, i, i + 1);
    return ms;
}

// The windows the flood activates, of a connection of their own, moved to tags 2 to 9 once
// managed.
bool targets(Session &s, Display *owner, std::vector<Window> &wins) {
    Window root = DefaultRootWindow(owner);
    for (int i = 0; i < targetwins; i++) {
        Window w = XCreateSimpleWindow(owner, root, 10, 10, 300, 200, 0, 0, 0);
        XStoreName(owner, w, numstr("activated ", i).c_str());
        XMapWindow(owner, w);
        wins.push_back(w);
    }
    XSync(owner, False);
    if (!quiesce(
            s, [&] { return clientlistlen(s) >= targetwins; }, timeoutfor(targetwins))) {
        return false;
    }
    for (size_t i = 0; i < wins.size(); i++) {
        sendmessage(owner, wins[i], "_NET_WM_DESKTOP", long(1 + i % 8));
    }
    XSync(owner, False);
    return calm(s);
}

}  // namespace

void runactivations(Results &r, const Peer *p, int n) {
    if (std::string(p->name) != "kiv") {
        return;  // the build with activation on, once
    }
    std::string binary = std::filesystem::path(opts.kiv).parent_path() / "kiv-allswitches";
    if (!fileexists(binary)) {
        return;  // built beside kiv by scripts/bench.sh
    }
    Peer on = *p;
    on.name = "kiv-allswitches";
    on.binary = binary.c_str();
    Session s;
    const std::string tag = numstr("/", n);
    if (!opensession(s, &on, false)) {
        problem(r, s, "activations" + tag + ": could not start");
        return;
    }
    std::string name = numstr(":", s.display);
    Display *owner = XOpenDisplay(name.c_str());
    std::vector<Window> wins;
    if (!owner || !targets(s, owner, wins)) {
        problem(r, s, "activations" + tag + ": the windows to activate were not managed");
        if (owner) {
            XCloseDisplay(owner);
        }
        return;
    }
    std::vector<Flooder> fl(static_cast<size_t>(n));
    for (Flooder &f : fl) {
        f.dpy = XOpenDisplay(name.c_str());
        if (!f.dpy) {
            problem(r, s, "activations" + tag + ": no connection for a flooding client");
            return;
        }
    }
    pid_t wm = wmpid(s);
    long priv0 = statuskib(wm, "RssAnon:");
    s.peakanon = priv0;
    s.trackmem = true;
    std::atomic<bool> stop{false};
    ns_t t0 = nowns(), end = t0 + ns_t(opts.actsec) * 1000000000;
    for (size_t i = 0; i < fl.size(); i++) {
        fl[i].th = std::thread([&, i] { flood(fl[i], wins, i * 5, stop); });
    }
    double waited = 0, maxduring = 0;
    bool over = false;
    while (nowns() < end) {
        double ms = probe(s, nowns() + probebound, &waited);
        if (ms >= 0) {
            addsample(r, "actmap" + tag, s, ms);
        }
        over = over || ms < 0;
        maxduring = std::max(maxduring, ms < 0 ? waited : ms);
        for (ns_t gap = nowns() + probegap; nowns() < gap && nowns() < end;) {
            pump(s, 5);
        }
    }
    stop = true;
    ns_t stopped = 0;
    long sent = 0;
    for (Flooder &f : fl) {
        f.th.join();
        stopped = std::max(stopped, f.stopped);
        sent += f.sent;
    }
    if (over) {
        exceeded(r, "actmapmax" + tag, s, maxduring);
    } else {
        addsample(r, "actmapmax" + tag, s, maxduring);
    }
    // Once the server has handled the last activation: how long the window manager still lags
    // behind, probed right away and then four times more.
    double maxafter = 0;
    for (int k = 0; k < afterprobes; k++) {
        double ms = probe(s, nowns() + probebound, &waited);
        if (ms < 0) {
            exceeded(r, "actaftermax" + tag, s, waited);
            problem(r, s, "activations" + tag + ": no window managed within the bound after it");
            break;
        }
        addsample(r, (k == 0 ? "actfirst" : "actafter") + tag, s, ms);
        maxafter = std::max(maxafter, ms);
        if (k == afterprobes - 1) {
            addsample(r, "actaftermax" + tag, s, maxafter);
        }
    }
    s.trackmem = false;
    addsample(r, "actrate" + tag, s, double(sent) / (double(stopped - t0) / 1e9));
    addsample(r, "actpriv0" + tag, s, double(priv0));
    addsample(r, "actpriv" + tag, s, double(std::max(s.peakanon, statuskib(wm, "RssAnon:"))));
    for (Flooder &f : fl) {
        XCloseDisplay(f.dpy);
    }
    XCloseDisplay(owner);
}
