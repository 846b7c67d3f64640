// The benchmark's own X client: a private Xvfb, windows, the event pump and the wait for calm.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "bench.h"
#include "xserver.h"

// Windows the client asks about may have gone meanwhile; no error of the client is fatal.
static int ignoreerror(Display *, XErrorEvent *) {
    return 0;
}

Session::~Session() {
    stopproc(helper);
    stopproc(wm);
    if (dpy) {
        XCloseDisplay(dpy);
    }
    proxy.reset();
    stopproc(xvfb);
}

int startms(const Session &s) {
    return s.wrapwm.empty() && s.wrapx.empty() ? 10000 : 180000;
}

pid_t wmpid(const Session &s) {
    return s.wm.pid;
}

// Starts Xvfb (under the session's wrapper) and takes the display number it chose.
static bool startxvfb(Session &s) {
    std::vector<std::string> argv = s.wrapx, xvfb = xvfbcommand(1920, 1080);
    argv.insert(argv.end(), xvfb.begin(), xvfb.end());
    std::string log = opts.workdir + "/xvfb.log";
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    StartedServer started = startxserver(argv, {}, Bound{startms(s)}, fd);
    if (fd >= 0) {
        close(fd);
    }
    if (started.pid < 0) {
        return false;
    }
    s.xvfb.pid = started.pid;
    s.display = std::stoi(started.display.substr(1));
    return true;
}

bool opensession(Session &s, const Peer *peer, bool proxied, int premap) {
    s.peer = peer;
    if (!startxvfb(s)) {
        return false;
    }
    std::string name = numstr(":", s.display);
    s.dpy = XOpenDisplay(name.c_str());
    if (!s.dpy) {
        return false;
    }
    XSetErrorHandler(ignoreerror);
    learnextensions(s.dpy);
    s.root = DefaultRootWindow(s.dpy);
    s.clientlist = XInternAtom(s.dpy, "_NET_CLIENT_LIST", False);
    s.listatoms = {s.clientlist, XInternAtom(s.dpy, "_NET_CLIENT_LIST_STACKING", False),
                   XInternAtom(s.dpy, "_NET_ACTIVE_WINDOW", False)};
    XSelectInput(s.dpy, s.root, PropertyChangeMask);
    // The first event of the XTEST keyboard makes the server switch the core keyboard to that
    // device and send every client a MappingNotify, which window managers answer by grabbing
    // their keys again. A real keyboard does that once; here it happens before the window
    // manager starts, with a key that no binding uses.
    KeyCode shift = XKeysymToKeycode(s.dpy, XK_Shift_L);
    XTestFakeKeyEvent(s.dpy, shift, True, CurrentTime);
    XTestFakeKeyEvent(s.dpy, shift, False, CurrentTime);
    XSync(s.dpy, False);
    if (premap > 0) {
        for (int i = 0; i < premap; i++) {
            mkwin(s);
        }
        mapwins(s, 0, size_t(premap));
        if (!quiesce(s, [&] { return s.wins.back().mapped; })) {
            return false;
        }
    }
    if (!peer->start) {
        return true;
    }
    std::string wmdisplay = name;
    if (proxied) {
        int pd = -1;
        s.proxy = startproxy(s.display, &pd);
        if (!s.proxy) {
            return false;
        }
        wmdisplay = numstr(":", pd);
    }
    return peer->start(s, wmdisplay);
}

void setlinkdelay(Session &s, double ms) {
    for (Proxy *p : {s.proxy.get(), s.helperproxy.get()}) {
        if (p) {
            setdelay(p, ms);
        }
    }
}

size_t mkwin(Session &s) {
    size_t i = s.wins.size();
    XSetWindowAttributes a{};
    a.background_pixel = WhitePixel(s.dpy, DefaultScreen(s.dpy));
    a.event_mask = StructureNotifyMask | FocusChangeMask;
    // All at one place, as new windows of a client usually are (and the cheapest for the
    // server: staggered windows cost it several times more in clipping).
    Window w =
        XCreateWindow(s.dpy, s.root, 10, 10, unsigned(s.winw), unsigned(s.winh), 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
    std::string title = numstr("bench ", i);
    XStoreName(s.dpy, w, title.c_str());
    char res_name[] = "bench", res_class[] = "KivBench";
    XClassHint ch{res_name, res_class};
    XSetClassHint(s.dpy, w, &ch);
    s.wins.push_back(Win{w, false, false, false, 10, 10, s.winw, s.winh, 0});
    s.index[w] = i;
    return i;
}

void mapwins(Session &s, size_t from, size_t to) {
    for (size_t i = from; i < to; i++) {
        XMapWindow(s.dpy, s.wins[i].id);
    }
    XFlush(s.dpy);
}

void unmapwins(Session &s, size_t from, size_t to) {
    for (size_t i = from; i < to; i++) {
        XUnmapWindow(s.dpy, s.wins[i].id);
    }
    XFlush(s.dpy);
}

void destroywins(Session &s, size_t from, size_t to) {
    for (size_t i = from; i < to; i++) {
        XDestroyWindow(s.dpy, s.wins[i].id);
    }
    XFlush(s.dpy);
}

static Win *lookup(Session &s, Window w) {
    auto it = s.index.find(w);
    return it == s.index.end() ? nullptr : &s.wins[it->second];
}

// Focus changes caused by a keyboard grab (the key press itself) are not the WM's doing.
static void focusevent(Session &s, Win *w, const XFocusChangeEvent &e, ns_t t) {
    if (e.detail == NotifyPointer || e.mode == NotifyGrab || e.mode == NotifyUngrab) {
        return;
    }
    w->focused = e.type == FocusIn;
    w->last = t;
    w->lastev = s.events;
}

static void structureevent(Session &s, const XEvent &e, ns_t t) {
    if (e.type == ConfigureNotify && e.xconfigure.window == s.barrierwin) {
        s.barrierw = e.xconfigure.width;
        return;
    }
    Win *w = lookup(s, e.xany.type == MapNotify         ? e.xmap.window
                       : e.xany.type == UnmapNotify     ? e.xunmap.window
                       : e.xany.type == ConfigureNotify ? e.xconfigure.window
                       : e.xany.type == ReparentNotify  ? e.xreparent.window
                                                        : e.xdestroywindow.window);
    if (!w) {
        return;
    }
    w->last = t;
    w->lastev = s.events;
    if (e.type == MapNotify) {
        w->mapped = true;
    } else if (e.type == UnmapNotify) {
        w->mapped = false;
    } else if (e.type == DestroyNotify) {
        w->destroyed = true;
    } else if (e.type == ConfigureNotify && !e.xconfigure.send_event) {
        w->w = e.xconfigure.width;
        w->h = e.xconfigure.height;
    }
}

static void handle(Session &s, const XEvent &e, ns_t t) {
    s.events++;
    if (opts.eventcostus > 0) {  // a client that pays for every event it reads, stamped after
        for (ns_t end = nowns() + ns_t(opts.eventcostus * 1e3); nowns() < end;) {
        }
        t = nowns();
    }
    switch (e.type) {
        case PropertyNotify:
            if (e.xproperty.window == s.root) {
                s.lastroot = t;
                if (std::find(s.listatoms.begin(), s.listatoms.end(), e.xproperty.atom) !=
                    s.listatoms.end()) {
                    s.lastlist = t;
                    s.lastlistev = s.events;
                }
            }
            break;
        case FocusIn:
        case FocusOut:
            if (Win *w = lookup(s, e.xfocus.window)) {
                focusevent(s, w, e.xfocus, t);
            }
            break;
        case MapNotify:
        case UnmapNotify:
        case ConfigureNotify:
        case ReparentNotify:
        case DestroyNotify:
            structureevent(s, e, t);
            break;
        default:
            break;
    }
}

// The window manager's private memory, every 5 ms at most while the session tracks it.
static void samplemem(Session &s) {
    ns_t now = nowns();
    if (!s.trackmem || now < s.nextmem) {
        return;
    }
    s.nextmem = now + 5000000;
    s.peakanon = std::max(s.peakanon, statuskib(wmpid(s), "RssAnon:"));
}

// Reads the events that have arrived, waiting up to timeoutms for the first; each event is
// stamped with the time its batch was read from the connection.
void pump(Session &s, int timeoutms) {
    samplemem(s);
    XFlush(s.dpy);
    if (XPending(s.dpy) == 0) {
        pollfd pfd{ConnectionNumber(s.dpy), POLLIN, 0};
        poll(&pfd, 1, timeoutms);
    }
    // One batch: under a flood of events the caller still gets to look at other things.
    XEvent e;
    ns_t t = nowns();
    for (int n = XPending(s.dpy); n > 0; n--) {
        XNextEvent(s.dpy, &e);
        handle(s, e, t);
    }
}

// Waits until done() holds and nothing has happened for opts.quietms: no event reached the
// client and neither the window manager nor the X server used any CPU.
bool quiesce(Session &s, const std::function<bool()> &done, int maxsec) {
    ns_t start = nowns();
    ns_t deadline = start + ns_t(maxsec ? maxsec : opts.timeoutsec) * 1000000000;
    ns_t quiet = ns_t(opts.quietms) * 1000000, change = start;
    int64_t wcpu = cpuns(wmpid(s)), xcpu = cpuns(s.xvfb.pid);
    long ev = s.events;
    while (nowns() < deadline) {
        pump(s, 10);
        ns_t t = nowns();
        int64_t a = cpuns(wmpid(s)), b = cpuns(s.xvfb.pid);
        if (a != wcpu || b != xcpu || s.events != ev) {
            change = t;
            wcpu = a;
            xcpu = b;
            ev = s.events;
        }
        if (t - change >= quiet && done()) {
            return true;
        }
    }
    return false;
}

void presskey(Session &s, const char *key) {
    KeyCode alt = XKeysymToKeycode(s.dpy, XK_Alt_L);
    KeyCode k = XKeysymToKeycode(s.dpy, XStringToKeysym(key));
    XTestFakeKeyEvent(s.dpy, alt, True, CurrentTime);
    XTestFakeKeyEvent(s.dpy, k, True, CurrentTime);
    XTestFakeKeyEvent(s.dpy, k, False, CurrentTime);
    XTestFakeKeyEvent(s.dpy, alt, False, CurrentTime);
    XFlush(s.dpy);
}

void pressshifted(Session &s, KeySym key) {
    KeyCode alt = XKeysymToKeycode(s.dpy, XK_Alt_L), shift = XKeysymToKeycode(s.dpy, XK_Shift_L);
    KeyCode k = XKeysymToKeycode(s.dpy, key);
    for (KeyCode c : {alt, shift, k}) {
        XTestFakeKeyEvent(s.dpy, c, True, CurrentTime);
    }
    for (KeyCode c : {k, shift, alt}) {
        XTestFakeKeyEvent(s.dpy, c, False, CurrentTime);
    }
    XFlush(s.dpy);
}

// A window manager forwards the configure requests of windows it does not manage in order:
// when the new width of the client's unmapped window comes back, it has handled everything
// sent before. The request is sent again every resendms (200 ms), since a window manager that is
// still starting may drop the events it reads before its event loop runs.
bool barrier(Session &s, int maxms, int resendms) {
    if (!s.barrierwin) {
        XSetWindowAttributes a{};
        a.event_mask = StructureNotifyMask;
        s.barrierwin = XCreateWindow(s.dpy, s.root, -100, -100, 10, 10, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWEventMask, &a);
    }
    ns_t deadline = nowns() + ns_t(maxms) * 1000000;
    while (nowns() < deadline) {
        int want = s.barrierw < 20 || s.barrierw >= 60 ? 20 : s.barrierw + 1;
        XWindowChanges wc{};
        wc.width = want;
        XConfigureWindow(s.dpy, s.barrierwin, CWWidth, &wc);
        for (ns_t retry = nowns() + ns_t(resendms) * 1000000;
             nowns() < retry && nowns() < deadline;) {
            pump(s, 10);
            if (s.barrierw == want) {
                return true;
            }
        }
    }
    return false;
}

bool rootgeom(Session &s, size_t i, int *x, int *y, int *w, int *h) {
    Window r, child;
    int gx, gy;
    unsigned gw, gh, bw, depth;
    if (!XGetGeometry(s.dpy, s.wins[i].id, &r, &gx, &gy, &gw, &gh, &bw, &depth) ||
        !XTranslateCoordinates(s.dpy, s.wins[i].id, s.root, 0, 0, x, y, &child)) {
        return false;
    }
    *w = int(gw);
    *h = int(gh);
    return true;
}

// Viewable and at least partly on the screen.
bool shown(Session &s, size_t i) {
    XWindowAttributes wa;
    int x, y, w, h;
    if (!XGetWindowAttributes(s.dpy, s.wins[i].id, &wa) || wa.map_state != IsViewable ||
        !rootgeom(s, i, &x, &y, &w, &h)) {
        return false;
    }
    return x + w > 0 && y + h > 0 && x < 1920 && y < 1080;
}

Window inputfocus(Session &s) {
    Window f;
    int revert;
    XGetInputFocus(s.dpy, &f, &revert);
    return f;
}

long clientlistlen(Session &s) {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(s.dpy, s.root, s.clientlist, 0, 1 << 16, False, XA_WINDOW, &type,
                           &format, &n, &after, &data) != Success) {
        return -1;
    }
    if (data) {
        XFree(data);
    }
    return long(n);
}

std::vector<Window> stackorder(Session &s) {
    Window r, parent, *children = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(s.dpy, s.root, &r, &parent, &children, &n)) {
        out.assign(children, children + n);
        XFree(children);
    }
    return out;
}
