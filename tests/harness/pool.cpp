// The pool of a test's windows, and the recorder of what another client sees of the server.
#include "harness.h"  // first: GoogleTest before Xlib

#include <algorithm>
#include <iterator>

// spec is this call's own copy, so shape can be given it without touching the caller's. The number
// passed with it is the index the new window is about to get in all. The reference returned stays
// good while the pool grows, since all holds pointers to the windows.
TestWindow &WindowPool::make(WindowSpec spec) {
    if (shape) {
        shape(spec, all.size());
    }
    all.push_back(std::make_unique<TestWindow>(d, spec));
    return *all.back();
}

// All n windows exist before the first is mapped, and they are mapped in the order they were made.
std::vector<TestWindow *> WindowPool::mapmany(int n, const WindowSpec &spec) {
    std::vector<TestWindow *> fresh;
    for (int i = 0; i < n; i++) {
        fresh.push_back(&make(spec));
    }
    for (TestWindow *w : fresh) {
        w->map();
    }
    return fresh;
}

// None gives -1 even if a window of the pool has None as its id.
int WindowPool::index(Window w) const {
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i]->win == w && w != None) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TestWindow *WindowPool::find(Window w) const {
    int i = index(w);
    return i < 0 ? nullptr : all[static_cast<size_t>(i)].get();
}

Recorder::Recorder(const std::string &display, long rootmask)
    : d(XOpenDisplay(display.c_str())), own(true) {
    if (!d) {
        throw std::runtime_error("cannot open " + display);
    }
    XSelectInput(d, DefaultRootWindow(d), rootmask);
    // The selection is in force at the server once this returns, so what other clients do from
    // then on is recorded.
    XSync(d, False);
}

Recorder::Recorder(Display *display) : d(display), own(false) {}

Recorder::~Recorder() {
    if (own) {
        XCloseDisplay(d);
    }
}

// The round trip brings in the events the server had already generated. The queue is emptied, so
// moved, restacks and changes by name each use up events of the types they skip, too.
std::vector<XEvent> Recorder::take() {
    std::vector<XEvent> v;
    XSync(d, False);
    while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        v.push_back(ev);
    }
    return v;
}

std::vector<Window> Recorder::moved() {
    std::vector<Window> v;
    for (const XEvent &ev : take()) {
        if (ev.type == ConfigureNotify) {
            v.push_back(ev.xconfigure.window);
        }
    }
    return v;
}

// A ConfigureNotify whose window's sibling below is not the one it had changed its place: a
// move or a resize changes no sibling.
int Recorder::restacks(std::vector<Window> &order) {
    // order runs from bottom to top and is kept up to date for the next call. With A, B, C, an
    // event that puts C above A counts, as B was below it, and order becomes A, C, B; a later
    // resize of C still names A and does not count.
    int n = 0;
    for (const XEvent &ev : take()) {
        if (ev.type != ConfigureNotify) {
            continue;
        }
        auto it = std::find(order.begin(), order.end(), ev.xconfigure.window);
        Window below = it == order.begin() || it == order.end() ? None : *std::prev(it);
        if (it != order.end() && below != ev.xconfigure.above) {
            n++;
        }
        if (it != order.end()) {
            order.erase(it);
        }
        auto at = ev.xconfigure.above == None
                      ? order.begin()
                      : std::next(std::find(order.begin(), order.end(), ev.xconfigure.above));
        order.insert(at, ev.xconfigure.window);
    }
    return n;
}

// Works on events already taken, so that one batch can be asked about several windows and
// properties.
int Recorder::changes(const std::vector<XEvent> &evs, Window w, Atom prop) {
    return static_cast<int>(std::count_if(evs.begin(), evs.end(), [&](const XEvent &ev) {
        return ev.type == PropertyNotify && ev.xproperty.window == w && ev.xproperty.atom == prop;
    }));
}

int Recorder::changes(Window w, const char *prop) {
    return changes(take(), w, atom(d, prop));
}
