// Start-up, event loop and shutdown; the X error policy and child reaping.
#include "wm.h"

#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/cursorfont.h>
#include <poll.h>
#include <sys/wait.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "activate.h"
#include "client.h"
#include "config.h"
#include "ctl.h"
#include "defer.h"
#include "dock.h"
#include "drw.h"
#include "ewmh.h"
#include "fetch.h"
#include "focus.h"
#include "geom.h"
#include "input.h"
#include "keep.h"
#include "model.h"
#include "monitor.h"
#include "props.h"
#include "queue.h"
#include "stacking.h"
#include "states.h"
#include "tags.h"
#include "util.h"
#include "xutil.h"

Display *dpy;
int screen;
int sw, sh;
Window root;
Drw *drw;
Clr **scheme;
Cur *cursor[CursorLast];
int running = 1;
Atom wmatom[WMLast];
Atom netatom[NetLast];
int have_wmcheckwin;
Window wmcheckwin;

static int (*xerrorxlib)(Display *, XErrorEvent *);
Fnt *fontset;

constexpr std::array<Handler, LASTEvent> handler = [] {
    std::array<Handler, LASTEvent> h{};
    h[ButtonPress] = buttonpress;
    h[ClientMessage] = clientmessage;
    h[ConfigureRequest] = configurerequest;
    h[ConfigureNotify] = configurenotify;
    h[DestroyNotify] = destroynotify;
    h[EnterNotify] = enternotify;
    h[Expose] = expose;
    h[FocusIn] = focusin;
    h[KeyPress] = keypress;
    h[MappingNotify] = mappingnotify;
    h[MapRequest] = maprequest;
    h[MotionNotify] = motionnotify;
    h[PropertyNotify] = propertynotify;
    h[ReparentNotify] = reparentnotify;
    h[UnmapNotify] = unmapnotify;
    return h;
}();

// The atoms in the order they are interned, each with the slot it lands in.
namespace {
Atom utf8string;
constexpr AtomName atomlist[] = {
    {"UTF8_STRING", &utf8string},
    {"WM_PROTOCOLS", &wmatom[WMProtocols]},
    {"WM_DELETE_WINDOW", &wmatom[WMDelete]},
    {"WM_STATE", &wmatom[WMState]},
    {"WM_TAKE_FOCUS", &wmatom[WMTakeFocus]},
    {"WM_CLIENT_LEADER", &wmatom[WMClientLeader]},
    {"_NET_ACTIVE_WINDOW", &netatom[NetActiveWindow]},
    {"_NET_SUPPORTED", &netatom[NetSupported]},
    {"_NET_WM_NAME", &netatom[NetWMName]},
    {"_NET_WM_STATE", &netatom[NetWMState]},
    {"_NET_SUPPORTING_WM_CHECK", &netatom[NetWMCheck]},
    {"_NET_WM_STATE_FULLSCREEN", &netatom[NetWMFullscreen]},
    {"_NET_WM_WINDOW_TYPE", &netatom[NetWMWindowType]},
    {"_NET_WM_WINDOW_TYPE_DIALOG", &netatom[NetWMWindowTypeDialog]},
    {"_NET_CLIENT_LIST", &netatom[NetClientList]},
};
}  // namespace

void parseargs(int argc, char *argv[]) {
    keepargs(argv);
    if (argc == 2 && !strcmp("-v", argv[1])) {
        die(VERSION);
    } else if (argc == 2 && !strcmp("-w", argv[1])) {
        have_wmcheckwin = 1;
    } else if (argc != 1) {
        die("usage: kiv [-v | -w]");
    }
}

void openconnection() {
    if (!setlocale(LC_CTYPE, "") || !XSupportsLocale()) {
        fputs("warning: no locale support\n", stderr);
    }
    if (!(dpy = XOpenDisplay(nullptr))) {
        die("kiv: cannot open display");
    }
    checkotherwm();
}

void checkotherwm() {
    xerrorxlib = XSetErrorHandler(xerrorstart);
    // this causes an error if some other window manager is running
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureRedirectMask);
    XSync(dpy, False);
    XSetErrorHandler(xerror);
    XSync(dpy, False);
}

static void setupwmcheck() {
    wmcheckwin = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
    XChangeProperty(dpy, wmcheckwin, netatom[NetWMCheck], XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&wmcheckwin), 1);
    XChangeProperty(dpy, wmcheckwin, netatom[NetWMName], utf8string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>("kiv"), 3);
    XChangeProperty(dpy, root, netatom[NetWMCheck], XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&wmcheckwin), 1);
}

void setup() {
    sigchld(0);
    watchqueue();

    screen = DefaultScreen(dpy);
    sw = DisplayWidth(dpy, screen);
    sh = DisplayHeight(dpy, screen);
    printf("sw %d,sh %d\n", sw, sh);
    fflush(stdout);
    root = RootWindow(dpy, screen);
    drw = drw_create(dpy, screen, root, sw, sh);
    if (!(fontset = drw_fontset_create(drw, fonts, std::size(fonts)))) {
        die("no fonts could be loaded.");
    }
    updategeom();

    // one batch: every request first, then every reply
    std::vector<AtomName> wanted(std::begin(atomlist), std::end(atomlist));
    for (const AtomName &a : ewmhatoms()) {
        wanted.push_back(a);
    }
    for (const AtomName &a : dockatoms()) {
        wanted.push_back(a);
    }
    for (const AtomName &a : ctlatoms()) {
        wanted.push_back(a);
    }
    for (const AtomName &a : keepatoms()) {
        wanted.push_back(a);
    }
    for (const AtomName &a : stateatoms()) {
        wanted.push_back(a);
    }
    std::vector<char *> names;
    for (const AtomName &a : wanted) {
        names.push_back(const_cast<char *>(a.name));
    }
    std::vector<Atom> atoms(wanted.size());
    XInternAtoms(dpy, names.data(), static_cast<int>(names.size()), False, atoms.data());
    for (size_t i = 0; i < wanted.size(); i++) {
        *wanted[i].slot = atoms[i];
    }

    cursor[CursorNormal] = drw_cur_create(drw, XC_left_ptr);
    cursor[CursorResize] = drw_cur_create(drw, XC_sizing);
    cursor[CursorMove] = drw_cur_create(drw, XC_fleur);

    scheme = static_cast<Clr **>(ecalloc(std::size(colors), sizeof(Clr *)));
    for (size_t i = 0; i < std::size(colors); i++) {
        scheme[i] = drw_scm_create(drw, colors[i], 3);
    }

    updatestatus();
    if (have_wmcheckwin) {
        setupwmcheck();
    }
    ewmhsetup();  // _NET_SUPPORTED
    ctlsetup();
    // written by kiv; a client's change of them asks nothing of it either
    for (Atom a : {netatom[NetWMState], netatom[NetClientList], netatom[NetActiveWindow],
                   netatom[NetSupported], wmatom[WMState]}) {
        ignoreproperty(a);
    }
    XDeleteProperty(dpy, root, netatom[NetClientList]);

    XSetWindowAttributes wa{};
    wa.cursor = cursor[CursorNormal]->cursor;
    wa.event_mask = SubstructureRedirectMask | SubstructureNotifyMask | ButtonPressMask |
                    PointerMotionMask | EnterWindowMask | LeaveWindowMask | StructureNotifyMask |
                    PropertyChangeMask;
    XChangeWindowAttributes(dpy, root, CWEventMask | CWCursor, &wa);
    XSelectInput(dpy, root, wa.event_mask);
    grabkeys();
    focus(nullptr);
}

// Adopts the windows that exist already: viewable or iconic ones, transients last. InputOnly
// windows show nothing and have no border: they are never adopted. Two batches: what decides
// about every child, then what the adoption of each chosen one reads.
void scan() {
    unsigned int num;
    Window d1, d2, *children = nullptr;

    unsigned long serial = NextRequest(dpy);
    if (XQueryTree(dpy, root, &d1, &d2, &children, &num)) {
        XPtr<Window> owned(children);
        std::span<const Window> wins(children, num);
        mirrorstart(wins, serial);
        struct Child {
            XWindowAttributes wa;
            bool ok, transient;
            long state;
        };
        // what a kiv before this one saved of the monitors, in the same batch
        Fetch saved;
        if (keepstate) {
            fetchstart(saved, root, false, propbit(PropKeepRoot));
        }
        std::vector<Fetch> asked(num);
        for (size_t i = 0; i < num; i++) {
            fetchstart(asked[i], wins[i], true, propbit(PropTransient) | propbit(PropState));
        }
        keepmonitors(fetchprop(saved, PropKeepRoot));
        std::vector<Child> kids(num);
        for (size_t i = 0; i < num; i++) {
            Child &k = kids[i];
            k.ok = fetchattributes(asked[i], &k.wa);
            k.transient = transientfor(fetchprop(asked[i], PropTransient), &d1);
            k.state = wmstate(fetchprop(asked[i], PropState));
        }
        // readable, not InputOnly, and viewable or iconic
        auto adoptable = [](const Child &k) {
            return k.ok && k.wa.c_class != InputOnly &&
                   (k.wa.map_state == IsViewable || k.state == IconicState);
        };
        std::vector<size_t> order;
        for (size_t i = 0; i < num; i++) {
            if (adoptable(kids[i]) && !kids[i].wa.override_redirect && !kids[i].transient) {
                order.push_back(i);
            }
        }
        for (size_t i = 0; i < num; i++) {
            if (adoptable(kids[i]) && kids[i].transient) {
                order.push_back(i);
            }
        }
        // the properties of a few dozen windows ahead in flight: one wait for each batch, and
        // no more replies held at once however many windows there are and however long their
        // properties are
        constexpr size_t ahead = 32;
        std::vector<Fetch> props(order.size());
        size_t started = 0;
        for (size_t j = 0; j < order.size(); j++) {
            for (; started < order.size() && started < j + ahead; started++) {
                fetchstart(props[started], wins[order[started]], false,
                           adoptmask() | (keepstate ? propbit(PropKeep) : 0u));
            }
            manage(wins[order[j]], &kids[order[j]].wa, props[j]);
        }
    }
    keepfinish();
    XSync(dpy, False);
}

// The replies of a batch of rereads come behind everything the server has queued for kiv,
// which a client that changes its properties without pause makes long: what the events served
// so far decided goes out first, so that a window adopted or a key served does not wait for
// the batch too.
static void flushbeforerereads() {
    if (rereadsdue()) {
        endactivations();
        flush();
    }
}

namespace {
// An event that lets clients go does not count toward the events served before a flush, nor
// the report of a destruction right after the unmapping that let its window go: each costs
// the same however many windows there are, and there are no more of them than windows kiv
// manages. A client that destroys thousands of mapped windows at once has them let go in one
// batch, arranged and flushed once. Every other event counts as before: no run of those
// defers a flush for longer.
Window releasedlast = None;
bool counted;  // whether the event dispatch served last counted

bool counts(const XEvent *ev, bool released) {
    bool second = ev->type == DestroyNotify && !ev->xany.send_event &&
                  ev->xdestroywindow.window == releasedlast;
    releasedlast = released && ev->type == UnmapNotify ? ev->xunmap.window : None;
    return !released && !second;
}
}  // namespace

// An enter event that kiv's own requests caused is dropped: it would move the focus to
// whatever window the new order put under the pointer.
// Property changes are read in one batch once a run of them ends, before anything else is
// served that may read what they change.
void dispatch(XEvent *ev) {
    observe(ev);
    bool served = ev->type >= 0 && ev->type < LASTEvent && handler[ev->type];
    if (served && ev->type != PropertyNotify) {  // an event kiv does not serve reads nothing
        bool joins = ev->type == MapRequest && joinsrereads(&ev->xmaprequest);
        flushbeforerereads();
        if (joins) {
            sendforwards();  // as when it is served, the configure requests of others go first
            fetchfirst(ev->xmaprequest.window);
        }
        rereadnoted();
    }
    size_t managed = clientcount();
    if (served && !owncrossing(ev)) {
        handler[ev->type](ev);
    }
    if ((counted = counts(ev, clientcount() < managed))) {
        countserved();
    }
    if (flushdue()) {  // a queue that never runs dry does not hold it back for ever
        bool overdue = rereadsoverdue();
        endactivations();
        flush();
        if (overdue) {
            rereadnoted();
        }
    }
}

namespace {
bool releases(const XEvent &ev) {
    return ev.type == UnmapNotify || ev.type == DestroyNotify;
}

// A pager's or an application's activation request: served in runs when they are deferred.
bool activates(const XEvent &ev) {
    return activation && deferflush && ev.type == ClientMessage &&
           ev.xclient.message_type == netatom[NetActiveWindow];
}
}  // namespace

// A run of unmaps and destroys waiting in the queue is served in one batch of releases, up to
// as many as may be served without a flush: a client that destroys thousands of windows at
// once has each monitor arranged once, not once for each window.
// A run of activations from *ev on: the work each would do again for the next is done once, at
// the run's end (activate.h). Whether the event after the run was read into *ev, to be served
// next.
static bool activationrun(XEvent *ev, const std::function<void(const XEvent &)> &seen) {
    ActivationRun run;
    dispatch(ev);
    while (running && QLength(dpy)) {
        XNextEvent(dpy, ev);
        if (seen) {
            seen(*ev);
        }
        if (!activates(*ev)) {
            return true;
        }
        dispatch(ev);
    }
    return false;
}

bool turn(const std::function<void(const XEvent &)> &seen) {
    bool any = false;
    XEvent ev;
    bool read = false;  // ev is the event after a run of activations
    while (running && (read || QLength(dpy))) {
        if (!read) {
            XNextEvent(dpy, &ev);
            if (seen) {
                seen(ev);
            }
        }
        read = false;
        if (activates(ev)) {
            read = activationrun(&ev, seen);
        } else if (!releases(ev)) {
            dispatch(&ev);
        } else {
            ReleaseBatch batch;
            dispatch(&ev);
            for (int n = counted ? 1 : 0;
                 n < maxdeferred && running && QLength(dpy) && XPeekEvent(dpy, &ev) && releases(ev);
                 n += counted ? 1 : 0) {
                XNextEvent(dpy, &ev);
                if (seen) {
                    seen(ev);
                }
                dispatch(&ev);
            }
        }
        any = true;
    }
    flushbeforerereads();
    rereadnoted();
    flush();
    return any;
}

void run() {
    while (running) {
        turn();
        if (running) {
            idle();
        }
    }
}

// What has come is read (the handler takes the errors in it) after what kiv made is sent.
// XEventsQueued with Xlib's queue empty sends all that Xlib holds and takes in all that XCB
// has read; neither holds anything new until kiv sends a request or uses XCB itself. While it
// has done neither since, the next report is for poll to see: asking first would find nothing.
namespace {
unsigned long drainedrequest, draineduses;  // NextRequest and directuses at the last such read

bool untouched() {
    return NextRequest(dpy) == drainedrequest && directuses() == draineduses;
}
}  // namespace

void idle() {
    for (bool came = false;; came = true) {
        if (QLength(dpy)) {
            return;
        }
        if (bool nothingnew = untouched(); came || !nothingnew) {
            // with nothing made since the last such read, there is nothing to send either
            int n = XEventsQueued(dpy, nothingnew ? QueuedAfterReading : QueuedAfterFlush);
            drainedrequest = NextRequest(dpy);
            draineduses = directuses();
            if (n) {
                return;
            }
        }
        if (flushwanted()) {
            return;
        }
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, -1);  // a signal ends it early: the loop asks again
    }
}

void cleanup() {
    Arg a = {.ui = ~0u};
    static const Layout floating = {"", nullptr};

    // Every monitor shows all its windows, minimised ones mapped again, which then stay where
    // they are while they are released: each window is let go where a user can see it. For a
    // restart they stay where they are, hidden ones too, and minimised ones unmapped and
    // iconic, for the next kiv to arrange as this one did.
    if (restarting) {
        keepsave();
    } else {
        showminimized();
    }
    Monitor *sel = selmon;
    for (Monitor *m = mons; m; m = m->next) {
        selmon = m;
        if (!restarting) {
            view(&a);
        }
        m->lt[m->sellt] = &floating;
    }
    selmon = sel;
    if (!restarting) {
        placeforquit();
    }
    {
        ServerGrab grab;  // one for every release: one wait, however many windows there are
        ReleaseBatch batch;
        for (Monitor *m = mons; m; m = m->next) {
            while (m->stack) {
                unmanage(m->stack, Release::Ending);
            }
        }
    }
    deferend();  // what releasing the windows decided, before the focus goes to the pointer
    docksend();
    XUngrabKey(dpy, AnyKey, AnyModifier, root);
    while (mons) {
        cleanupmon(mons);
    }
    for (Cur *c : cursor) {
        drw_cur_free(drw, c);
    }
    for (size_t i = 0; i < std::size(colors); i++) {
        free(scheme[i]);
    }
    free(scheme);
    if (have_wmcheckwin) {
        XDestroyWindow(dpy, wmcheckwin);
    }
    drw_free(drw);
    XSync(dpy, False);
    XSetInputFocus(dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
    XDeleteProperty(dpy, root, netatom[NetActiveWindow]);
    ewmhcleanup();
    ctlcleanup();
    XCloseDisplay(dpy);
    dpy = nullptr;
    if (restarting) {
        restartexec();
    }
}

// There's no way to check accesses to destroyed windows, thus those cases are ignored (especially
// on unmanage); a few request/error pairs are expected races too. Everything else is fatal.
static constexpr ErrorPair expected[] = {
    {X_SetInputFocus, BadMatch},
    {X_PolyText8, BadDrawable},
    {X_PolyFillRectangle, BadDrawable},
    {X_PolySegment, BadDrawable},
    {X_ConfigureWindow, BadMatch},
    {X_GrabButton, BadAccess},
    {X_GrabKey, BadAccess},
    {X_CopyArea, BadDrawable},
    // XGetWindowAttributes asks for the geometry second: the window may be gone by then
    {X_GetGeometry, BadDrawable},
    // a border colour for a window that is gone, whose id a client has already given to an
    // InputOnly window, which has no border
    {X_ChangeWindowAttributes, BadMatch},
};
const std::span<const ErrorPair> expectederrors = expected;

int xerror(Display *d, XErrorEvent *ee) {
    if (ee->request_code == X_ConfigureWindow) {
        forgetrefused(ee->serial);  // what it carried is not on the server
    }
    if (ee->error_code == BadWindow) {
        return 0;
    }
    for (const ErrorPair &e : expected) {
        if (ee->request_code == e.request && ee->error_code == e.error) {
            return 0;
        }
    }
    fprintf(stderr, "kiv: fatal error: request code=%d, error code=%d\n", ee->request_code,
            ee->error_code);
    return xerrorxlib(d, ee);  // may call exit
}

// While kiv holds the server every error is ignored, but what a refused ConfigureWindow
// carried is still not on the server: it may be a request of a flush before the grab.
int xerrordummy(Display *, XErrorEvent *ee) {
    if (ee->request_code == X_ConfigureWindow) {
        forgetrefused(ee->serial);
    }
    return 0;
}

// Startup error handler to check if another window manager is already running.
int xerrorstart(Display *, XErrorEvent *) {
    die("kiv: another window manager is already running");
}

void sigchld(int) {
    int saved = errno;
    if (signal(SIGCHLD, sigchld) == SIG_ERR) {
        die("can't install SIGCHLD handler:");
    }
    while (0 < waitpid(-1, nullptr, WNOHANG)) {
    }
    errno = saved;
}

void quit(const Arg *) {
    running = 0;
}

// A grab inside another is part of it: the outer one alone waits and lets go, so that a
// batch of releases costs one wait.
static int grabdepth;

ServerGrab::ServerGrab() {
    if (grabdepth++ == 0) {
        XGrabServer(dpy);
        XSetErrorHandler(xerrordummy);
    }
}

ServerGrab::~ServerGrab() {
    if (--grabdepth == 0) {
        XSync(dpy, False);
        XSetErrorHandler(xerror);
        XUngrabServer(dpy);
        XFlush(dpy);  // let the other clients go on at once, not at kiv's next request
    }
}
