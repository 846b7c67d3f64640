// Waiting for kiv from the control connection: bounded event waits and the barrier.
#include <poll.h>

#include <map>
#include <string>

#include "stress.h"

Atom A(const char *name) {
    static std::map<std::string, Atom> cache;
    auto it = cache.find(name);
    if (it != cache.end()) {
        return it->second;
    }
    Atom a = XInternAtom(W.ctl, name, False);
    cache[name] = a;
    return a;
}

// Waits until an event on d satisfies pred, polling the connection with a bound; fails the run
// when kiv ends meanwhile.
bool waitevent(Display *d, double seconds, bool (*pred)(const XEvent &, const void *),
               const void *arg) {
    double end = now() + seconds;
    XEvent none{};
    if (pred(none, arg)) {  // it may hold already
        return true;
    }
    for (;;) {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (pred(ev, arg)) {
                return true;
            }
        }
        if (!kivalive()) {
            return false;
        }
        double left = end - now();
        if (left <= 0) {
            return false;
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, left > 0.1 ? 100 : static_cast<int>(left * 1000) + 1);
    }
}

struct BarrierWant {
    Window w;
    int width;
};

static bool isbarrier(const XEvent &ev, const void *arg) {
    auto *want = static_cast<const BarrierWant *>(arg);
    return ev.type == ConfigureNotify && ev.xconfigure.window == want->w &&
           ev.xconfigure.width == want->width;
}

// Everything the clients sent has been processed by the server once each connection is synced.
bool syncall() {
    for (Conn &c : W.conns) {
        XSync(c.dpy, False);
    }
    XSync(W.inp, False);
    XSync(W.ctl, False);
    return true;
}

// kiv forwards configure requests of unmanaged windows in order: once the answer to ours comes,
// kiv has handled every event that the clients' requests caused before it.
bool barrier() {
    syncall();
    if (!W.barrierwin) {
        XSetWindowAttributes a{};
        a.event_mask = StructureNotifyMask;
        W.barrierwin = XCreateWindow(W.ctl, DefaultRootWindow(W.ctl), -100, -100, 50, 1, 0,
                                     CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &a);
    }
    // A second request once the first is answered: kiv may answer the first before it has done
    // the arrangements of the burst before it, which it does once it has served what it read.
    bool ok = true;
    for (int probe = 0; ok && probe < 2; probe++) {
        BarrierWant want{W.barrierwin, 51 + W.barriercount++ % 400};
        XResizeWindow(W.ctl, W.barrierwin, static_cast<unsigned>(want.width), 1);
        XFlush(W.ctl);
        ok = waitevent(W.ctl, W.opt.bound, isbarrier, &want);
    }
    for (Win &w : W.wins) {
        w.pendingmap = false;
    }
    return ok;
}
