// Regression tests for faults the stress program found, each reduced to the input that set it
// off; and long lists of hidden clients, which must not exhaust the stack.
#include "harness.h"  // first: GoogleTest before Xlib

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client.h"
#include "commands.h"
#include "config.h"
#include "defer.h"
#include "fetch.h"
#include "focus.h"
#include "kiv.h"
#include "layout.h"
#include "model.h"
#include "tags.h"
#include "util.h"
#include "wm.h"

namespace {

using Regression = KivFixture;

bool ismanaged(Window w) {
    return wintoclient(w) != nullptr;
}

bool listed(Display *d, Window w) {
    std::vector<Window> l = clientlist(d);
    return std::find(l.begin(), l.end(), w) != l.end();
}

// An event as only another client can make it: sent to the root with the masks a window
// manager selects.
void sendtoroot(Display *d, XEvent ev) {
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ev);
    XSync(d, False);
}

WindowSpec bordered(int bw) {
    WindowSpec s;
    s.geom = {30, 40, 300, 200};
    s.borderwidth = bw;
    return s;
}

// ---------------------------------------------------------------------------------------------
// Synthetic events naming windows: the server makes the real ones; a client's copies must not
// take kiv over.

TEST_F(Regression, SyntheticMapRequestForTheRootLeavesRedirectionWithKiv) {
    XEvent ev{};
    ev.xmaprequest.type = MapRequest;
    ev.xmaprequest.parent = DefaultRootWindow(cdpy);
    ev.xmaprequest.window = DefaultRootWindow(cdpy);
    sendtoroot(cdpy, ev);
    drain();
    EXPECT_FALSE(ismanaged(root));
    XWindowAttributes ra;
    XGetWindowAttributes(cdpy, DefaultRootWindow(cdpy), &ra);
    EXPECT_TRUE(ra.all_event_masks & SubstructureRedirectMask) << "nobody redirects any more";

    TestWindow w(cdpy);
    w.map();
    drain();
    EXPECT_TRUE(ismanaged(w.win)) << "a window mapped afterwards is not adopted";
}

TEST_F(Regression, SyntheticMapRequestDoesNotMapAnotherClientsWindow) {
    TestWindow w(cdpy);
    XEvent ev{};
    ev.xmaprequest.type = MapRequest;
    ev.xmaprequest.parent = DefaultRootWindow(cdpy);
    ev.xmaprequest.window = w.win;
    sendtoroot(cdpy, ev);
    drain();
    EXPECT_FALSE(ismanaged(w.win));
    EXPECT_FALSE(isviewable(cdpy, w.win));
}

TEST_F(Regression, SyntheticDestroyNotifyKeepsALiveWindowManaged) {
    TestWindow w(cdpy);
    w.map();
    drain();
    ASSERT_TRUE(ismanaged(w.win));
    XEvent ev{};
    ev.xdestroywindow.type = DestroyNotify;
    ev.xdestroywindow.event = DefaultRootWindow(cdpy);
    ev.xdestroywindow.window = w.win;
    sendtoroot(cdpy, ev);
    drain();
    EXPECT_TRUE(ismanaged(w.win)) << "a mapped window is lost";
    EXPECT_TRUE(listed(cdpy, w.win));
}

// Every way a client can send kiv a key press: to the root with each mask kiv selects there, to
// a client window with a mask kiv selects on it, from a child through propagation, and to the
// input focus. None may run a binding: here the quit binding, Mod1+Shift+q.
struct SentKey {
    const char *what;
    enum { Root, Client, Child, Focus } to;
    long mask;
};

constexpr SentKey sentkeys[] = {
    {"root, SubstructureNotify", SentKey::Root, SubstructureNotifyMask},
    {"root, SubstructureRedirect", SentKey::Root, SubstructureRedirectMask},
    {"root, StructureNotify", SentKey::Root, StructureNotifyMask},
    {"root, PropertyChange", SentKey::Root, PropertyChangeMask},
    {"root, ButtonPress", SentKey::Root, ButtonPressMask},
    {"root, PointerMotion", SentKey::Root, PointerMotionMask},
    {"root, EnterWindow", SentKey::Root, EnterWindowMask},
    {"client window, StructureNotify", SentKey::Client, StructureNotifyMask},
    {"client window, FocusChange", SentKey::Client, FocusChangeMask},
    {"child of a client window, propagated", SentKey::Child, StructureNotifyMask},
    {"input focus, propagated", SentKey::Focus, PropertyChangeMask},
};

TEST_F(Regression, ClientSentKeyPressRunsNoBinding) {
    TestWindow w(cdpy);
    ASSERT_NE(adopt(w), nullptr);
    Window child = XCreateSimpleWindow(cdpy, w.win, 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(cdpy, child);
    drain();
    for (const SentKey &k : sentkeys) {
        SCOPED_TRACE(k.what);
        XEvent ev{};
        ev.xkey.type = KeyPress;
        ev.xkey.root = DefaultRootWindow(cdpy);
        ev.xkey.window = k.to == SentKey::Root ? DefaultRootWindow(cdpy) : w.win;
        ev.xkey.keycode = XKeysymToKeycode(cdpy, XK_q);
        ev.xkey.state = Mod1Mask | ShiftMask;
        ev.xkey.same_screen = True;
        Window dest = k.to == SentKey::Root     ? DefaultRootWindow(cdpy)
                      : k.to == SentKey::Client ? w.win
                      : k.to == SentKey::Child  ? child
                                                : static_cast<Window>(InputFocus);
        XSendEvent(cdpy, dest, k.to == SentKey::Child || k.to == SentKey::Focus, k.mask, &ev);
        drain();
        EXPECT_EQ(running, 1) << "the binding ran";
        running = 1;
    }
}

// A client's copy of a keyboard mapping change: nothing changed, and kiv must not let go of its
// key grabs, which another client could take meanwhile. kiv sends the server nothing.
TEST_F(Regression, ClientSentMappingNotifyRegrabsNothing) {
    XEvent ev{};
    ev.xmapping.type = MappingNotify;
    ev.xmapping.window = DefaultRootWindow(cdpy);
    ev.xmapping.request = MappingKeyboard;
    ev.xmapping.first_keycode = 8;
    ev.xmapping.count = 248;
    sendtoroot(cdpy, ev);
    XSync(dpy, False);
    XEvent got;
    ASSERT_TRUE(XCheckTypedEvent(dpy, MappingNotify, &got));
    unsigned long before = NextRequest(dpy);
    dispatch(&got);
    EXPECT_EQ(NextRequest(dpy), before);
    drain();
    EXPECT_TRUE(keytaken(cdpy, XKeysymToKeycode(cdpy, XK_q), Mod1Mask | ShiftMask));
}

// A client's copy of a pointer crossing names any window: the focus must not follow it.
TEST_F(Regression, ClientSentEnterNotifyMovesNoFocus) {
    TestWindow a(cdpy), b(cdpy);
    a.map();
    ASSERT_NE(adopt(b), nullptr);
    ASSERT_EQ(selmon->sel, wintoclient(b.win));
    XEvent ev{};
    ev.xcrossing.type = EnterNotify;
    ev.xcrossing.window = a.win;
    ev.xcrossing.root = DefaultRootWindow(cdpy);
    ev.xcrossing.mode = NotifyNormal;
    ev.xcrossing.detail = NotifyNonlinear;
    ev.xcrossing.same_screen = True;
    XSendEvent(cdpy, a.win, False, EnterWindowMask, &ev);
    XSync(cdpy, False);
    drain();
    EXPECT_EQ(selmon->sel, wintoclient(b.win));
    EXPECT_EQ(inputfocus(cdpy), b.win);
}

// A configure request forwarded for an unmanaged window carries what the request says; values
// the server refuses in a configure must not end kiv.
struct BadConfigure {
    const char *what;
    unsigned long mask;
    int width, height, stackmode;
};

constexpr BadConfigure badconfigures[] = {
    {"width 0", CWWidth, 0, 10, Above},
    {"height 0", CWHeight | CWX, 10, 0, Above},
    {"stack mode 7", CWStackMode, 10, 10, 7},
    {"unknown mask bits", 0xff80 | CWX, 10, 10, Above},
};

TEST_F(Regression, SyntheticConfigureRequestWithRefusedValuesIsNotFatal) {
    TestWindow w(cdpy);  // unmapped: kiv forwards its requests
    for (const BadConfigure &b : badconfigures) {
        SCOPED_TRACE(b.what);
        XEvent ev{};
        ev.xconfigurerequest.type = ConfigureRequest;
        ev.xconfigurerequest.parent = DefaultRootWindow(cdpy);
        ev.xconfigurerequest.window = w.win;
        ev.xconfigurerequest.width = b.width;
        ev.xconfigurerequest.height = b.height;
        ev.xconfigurerequest.detail = b.stackmode;
        ev.xconfigurerequest.value_mask = b.mask;
        sendtoroot(cdpy, ev);
        drain();  // a fatal X error ends this process here
    }
    TestWindow probe(cdpy);
    probe.map();
    drain();
    EXPECT_TRUE(ismanaged(probe.win));
}

// A real request with width 0 is refused by the server before it reaches kiv.
TEST_F(Regression, ConfigureWithWidthZeroFromAClientIsNotFatal) {
    TestWindow w(cdpy);
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    XWindowChanges wc{};
    XConfigureWindow(cdpy, w.win, CWWidth | CWHeight, &wc);
    XSync(cdpy, False);
    XSetErrorHandler(xerror);
    drain();
    TestWindow probe(cdpy);
    probe.map();
    drain();
    EXPECT_TRUE(ismanaged(probe.win));
}

// ---------------------------------------------------------------------------------------------
// InputOnly windows: no border, nothing shown, no focus. kiv maps one as its client asked and
// leaves it alone; setting its border colour would be refused and end kiv.

Window inputonly(Display *d) {
    XSetWindowAttributes a{};
    return XCreateWindow(d, DefaultRootWindow(d), 10, 10, 100, 100, 0, 0, InputOnly, CopyFromParent,
                         0, &a);
}

TEST_F(Regression, InputOnlyWindowMappedIsMappedAndLeftAlone) {
    Window w = inputonly(cdpy);
    XMapWindow(cdpy, w);
    drain();
    EXPECT_FALSE(ismanaged(w));
    EXPECT_FALSE(listed(cdpy, w));
    EXPECT_TRUE(isviewable(cdpy, w)) << "its map request was not carried out";
    EXPECT_EQ(wmstate(cdpy, w), -1);
}

// A client destroys a managed window and at once gives its id to an InputOnly window; kiv, still
// at a key press that came before, gives the window it knows the focus and its border colour.
TEST_F(Regression, BorderColourForAnIdNowOfAnInputOnlyWindowIsNotFatal) {
    TestWindow a(cdpy), b(cdpy);
    a.map();
    ASSERT_NE(adopt(b), nullptr);
    Window id = b.win;
    b.destroy();
    ASSERT_EQ(createwithid(cdpy, id, InputOnly), id);
    XSync(cdpy, False);
    Arg next{.i = 1};
    focusstack(&next);  // kiv has not read the destroy yet
    XSync(dpy, False);  // a fatal X error ends this process here
    drain();
    EXPECT_FALSE(ismanaged(id));
    EXPECT_EQ(managed(), std::vector<Window>{a.win});
}

// Present before kiv starts: mapped, iconic by WM_STATE, or transient and mapped.
struct RegressionScan : KivFixture {
    RegressionScan() { startinsetup = false; }
};

TEST_F(RegressionScan, InputOnlyWindowsPresentAtStartAreNotAdopted) {
    TestWindow parent(cdpy);
    Window mapped = inputonly(cdpy), iconic = inputonly(cdpy), transient = inputonly(cdpy);
    XMapWindow(cdpy, mapped);
    long state[2] = {IconicState, None};
    Atom wmstateatom = atom(cdpy, "WM_STATE");
    XChangeProperty(cdpy, iconic, wmstateatom, wmstateatom, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(state), 2);
    XSetTransientForHint(cdpy, transient, parent.win);
    XMapWindow(cdpy, transient);
    XSync(cdpy, False);
    startkiv();
    for (Window w : {mapped, iconic, transient}) {
        EXPECT_FALSE(ismanaged(w));
        EXPECT_FALSE(listed(cdpy, w));
    }
    EXPECT_TRUE(isviewable(cdpy, mapped));
    EXPECT_FALSE(isviewable(cdpy, iconic));
}

// ---------------------------------------------------------------------------------------------
// Races a client wins against kiv's event queue

// The events of kiv's own selection on w: the test clients select none but StructureNotifyMask
// and FocusChangeMask.
long kivsmask(Display *d, Window w) {
    XWindowAttributes wa;
    if (!XGetWindowAttributes(d, w, &wa)) {
        return -1;
    }
    return wa.all_event_masks & ~(StructureNotifyMask | FocusChangeMask);
}

// Lets kiv read what the server has sent it so far and serve it up to the first map request,
// which it takes off its queue, to be served once a client has done more.
XEvent readrequest() {
    XSync(dpy, False);
    XEvent ev{};
    while (QLength(dpy)) {
        XNextEvent(dpy, &ev);
        if (ev.type == MapRequest) {
            break;
        }
        dispatch(&ev);
    }
    return ev;
}

// Reparented away once kiv has read its attributes, before kiv's mapping reached the server
// (kiv then maps it inside its new parent), or once mapped, while an arrangement waits: kiv
// lets it go without arranging it first, so that no tile reaches a window inside another
// client's.
TEST_F(Regression, WindowReparentedAwayIsLetGoWithoutAnArrangement) {
    // not kiv's: it stays at the root's corner
    TestWindow parent(cdpy, {.geom = {0, 0, 400, 300}, .overrideredirect = true});
    parent.map();
    drain();
    {
        SCOPED_TRACE("reparented before kiv's mapping");
        TestWindow w(cdpy, {.geom = {20, 30, 100, 80}, .borderwidth = 2});
        Fetch f;
        fetchstart(f, w.win, true, adoptprops);
        XWindowAttributes wa;
        ASSERT_TRUE(fetchattributes(f, &wa));
        XReparentWindow(cdpy, w.win, parent.win, 5, 5);
        XSync(cdpy, False);
        manage(w.win, &wa, f);  // leaves its tiling for the end of the burst
        drain();
        EXPECT_FALSE(ismanaged(w.win));
        EXPECT_EQ(wmstate(cdpy, w.win), WithdrawnState);
        EXPECT_EQ(borderwidth(cdpy, w.win), 2);
        Rect r = rootgeom(cdpy, w.win);
        EXPECT_EQ(r.w, 100) << "not tiled";
        EXPECT_EQ(r.h, 80);
    }
    {
        SCOPED_TRACE("reparented while mapped");
        TestWindow a(cdpy), w(cdpy, {.borderwidth = 2}), next(cdpy);
        ASSERT_NE(adopt(a), nullptr);
        ASSERT_NE(adopt(w), nullptr);
        Rect tile = rootgeom(cdpy, w.win);
        next.map();  // its adoption leaves an arrangement for the end of the burst
        XReparentWindow(cdpy, w.win, parent.win, 5, 5);
        XSync(cdpy, False);
        drain();
        EXPECT_FALSE(ismanaged(w.win));
        EXPECT_EQ(wmstate(cdpy, w.win), WithdrawnState);
        EXPECT_EQ(borderwidth(cdpy, w.win), 2);
        EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{5, 5, tile.w, tile.h}));
    }
}

// The report of an unmapping that the server made before it carried out kiv's mapping of the
// window (its serial is below that request's) is out of date: the window is mapped again since,
// and stays managed. Found by the stress program: a window destroyed and its id given to a new
// one, whose client unmapped it between kiv's two mappings, was left mapped and unmanaged.
TEST_F(Regression, UnmapReportFromBeforeKivMappedTheWindowKeepsItManaged) {
    TestWindow w(cdpy);
    Client *c = adopt(w);
    ASSERT_NE(c, nullptr);
    for (unsigned long back : {1ul, 2ul, 100ul}) {
        XEvent ev{};
        ev.xunmap.type = UnmapNotify;
        ev.xunmap.serial = c->mapserial - back;
        ev.xunmap.event = DefaultRootWindow(cdpy);
        ev.xunmap.window = w.win;
        XPutBackEvent(dpy, &ev);
        drain();
        EXPECT_EQ(wintoclient(w.win), c) << back;
        EXPECT_TRUE(isviewable(cdpy, w.win));
        EXPECT_EQ(wmstate(cdpy, w.win), NormalState);
    }
    w.unmap();  // a real one, after the mapping
    drain();
    EXPECT_EQ(wintoclient(w.win), nullptr);
    EXPECT_EQ(wmstate(cdpy, w.win), WithdrawnState);
}

// The same, with the window back at the root before kiv read its map request: kiv maps it as a
// top-level window, and the report of the reparenting away, now out of date, must not release
// it mapped.
TEST_F(Regression, WindowReparentedAwayAndBackBeforeItsMapRequestStaysManaged) {
    TestWindow parent(cdpy), w(cdpy);
    XMapWindow(cdpy, w.win);
    XReparentWindow(cdpy, w.win, parent.win, 0, 0);
    XReparentWindow(cdpy, w.win, DefaultRootWindow(cdpy), 0, 0);
    XSync(cdpy, False);
    drain();
    ASSERT_TRUE(isviewable(cdpy, w.win));
    EXPECT_TRUE(ismanaged(w.win));
    EXPECT_TRUE(listed(cdpy, w.win));
    EXPECT_EQ(wmstate(cdpy, w.win), NormalState);
}

// Ends the connection gone, which destroys its windows, and connects a new client whose window
// has the id that one of them had: the server hands a closed connection's ids to the next one.
// d is none when it gave other ids.
struct IdReuser {
    Display *d = nullptr;

    IdReuser(const std::string &display, Display *observer, Display *gone, Window id) {
        XCloseDisplay(gone);
        XSync(observer, False);
        for (int tries = 0; tries < 5 && !d; tries++) {
            if (!(d = XOpenDisplay(display.c_str()))) {
                return;
            }
            Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 50, 50, 3, 0, 0);
            XSync(d, False);
            if (w != id) {
                XCloseDisplay(d);
                d = nullptr;
                XSync(observer, False);
            }
        }
    }
    ~IdReuser() {
        if (d) {
            XCloseDisplay(d);
        }
    }
    IdReuser(const IdReuser &) = delete;
    IdReuser &operator=(const IdReuser &) = delete;
};

// A client that exits has its windows unmapped and destroyed; the server hands its resource ids
// to the next client that connects. If that client's new window has the old one's id before kiv
// reads the UnmapNotify, releasing the old client "as still existing" changes the new window:
// its border width and WM_STATE.
TEST_F(Regression, ReleaseOfAWindowWhoseIdWasReusedLeavesTheNewWindowAlone) {
    Display *old = XOpenDisplay(server->display().c_str());
    ASSERT_NE(old, nullptr);
    TestWindow gone(old, bordered(7));
    gone.map();
    drain();
    ASSERT_TRUE(ismanaged(gone.win));
    Window id = gone.win;
    gone.win = None;  // the connection's end destroys it
    IdReuser next(server->display(), cdpy, old, id);
    if (!next.d) {
        GTEST_SKIP() << "the server gave the next client other ids";
    }
    Window reused = id;
    drain();  // kiv reads the old window's UnmapNotify and DestroyNotify only now
    EXPECT_EQ(borderwidth(cdpy, reused), 3);
    EXPECT_EQ(wmstate(cdpy, reused), -1);
}

// The selected client's connection ends, and the next client's window has its id, before kiv
// serves the destroy it has read; a kill bound to a key pressed before must not reach the
// new window's client.
TEST_F(Regression, KillOfAWindowReportedDestroyedSparesTheIdsNewClient) {
    Display *old = XOpenDisplay(server->display().c_str());
    ASSERT_NE(old, nullptr);
    TestWindow gone(old);  // no WM_DELETE_WINDOW: killclient would kill its client
    ASSERT_NE(adopt(gone), nullptr);
    ASSERT_EQ(selmon->sel, wintoclient(gone.win));
    Window id = gone.win;
    gone.win = None;  // the connection's end destroys it
    IdReuser next(server->display(), cdpy, old, id);
    if (!next.d) {
        GTEST_SKIP() << "the server gave the next client other ids";
    }
    XSync(dpy, False);  // kiv reads the destroy and has not served it yet
    Arg none{};
    killclient(&none);
    XSync(dpy, False);
    XWindowAttributes wa;
    EXPECT_TRUE(XGetWindowAttributes(cdpy, id, &wa)) << "the new window's client was killed";
    drain();
    EXPECT_FALSE(ismanaged(id));
}

// kiv connected through a gate, so that a test can keep the server's events from it.
struct RegressionGated : KivFixture {
    std::optional<Gate> gate;
    RegressionGated() { startinsetup = false; }
    void SetUp() override {
        KivFixture::SetUp();
        gate.emplace(server->display());
        setenv("DISPLAY", gate->display.c_str(), 1);
        startkiv();
        setenv("DISPLAY", server->display().c_str(), 1);
    }
    // Lets kiv handle the events it has read, reading nothing more.
    static void dispatchqueued() {
        while (XQLength(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            dispatch(&ev);
        }
    }
};

// The same race with the DestroyNotify late: kiv has read the UnmapNotify of a window whose
// client then exits, and the next client's window has the id, but the server's report of the
// destruction has not reached kiv yet. Releasing the window as still existing would change the
// new window.
TEST_F(RegressionGated, ReleaseOfAnUnmappedWindowWaitsForTheNewsOfItsDestruction) {
    Display *old = XOpenDisplay(server->display().c_str());
    ASSERT_NE(old, nullptr);
    TestWindow gone(old, bordered(7));
    gone.map();
    drain();
    ASSERT_TRUE(ismanaged(gone.win));
    gone.unmap();
    XSync(old, False);
    XSync(dpy, False);  // kiv reads the UnmapNotify, and does not handle it yet
    gate->hold();
    Window id = gone.win;
    gone.win = None;  // the connection's end destroys it
    IdReuser next(server->display(), cdpy, old, id);
    if (!next.d) {
        GTEST_SKIP() << "the server gave the next client other ids";
    }
    Window reused = id;
    dispatchqueued();
    drain();
    EXPECT_FALSE(ismanaged(reused));
    EXPECT_EQ(borderwidth(cdpy, reused), 3);
    EXPECT_EQ(wmstate(cdpy, reused), -1);
}

// The same race one step earlier: the window is destroyed with its client before kiv reads its
// map request, and a new client's window already has its id. The request names a window that is
// gone; the new window, which nobody mapped, must be left alone.
TEST_F(Regression, MapRequestOfADestroyedWindowLeavesTheIdsNewWindowAlone) {
    Display *old = XOpenDisplay(server->display().c_str());
    ASSERT_NE(old, nullptr);
    Window id = XCreateSimpleWindow(old, DefaultRootWindow(old), 0, 0, 80, 80, 7, 0, 0);
    XMapWindow(old, id);
    IdReuser next(server->display(), cdpy, old, id);  // destroys the window after its request
    if (!next.d) {
        GTEST_SKIP() << "the server gave the next client other ids";
    }
    Window reused = id;
    drain();  // kiv reads the old window's map request only now
    EXPECT_FALSE(ismanaged(reused));
    EXPECT_FALSE(isviewable(cdpy, reused)) << "mapped for a client that never asked";
    EXPECT_EQ(borderwidth(cdpy, reused), 3);
}

// Mapped, then reparented into another window before kiv served the map request (as an embedder
// does): the window is no longer a top-level one, and kiv leaves the request alone: no adoption,
// no mapping, no change of its place or state, none of kiv's events selected. The reparenting
// reaches kiv either before it serves the request or with the reply of its read (the gate holds
// it back until kiv sends that read).
TEST_F(RegressionGated, WindowReparentedAwayBeforeItsMapRequestIsLeftAlone) {
    for (bool withreply : {false, true}) {
        SCOPED_TRACE(withreply ? "the reparenting comes with the reply" : "read before");
        TestWindow parent(cdpy, {.geom = {0, 0, 400, 300}});
        parent.map();
        drain();
        TestWindow w(cdpy, {.geom = {20, 30, 100, 80}, .borderwidth = 2});
        XMapWindow(cdpy, w.win);
        XEvent request{};
        if (withreply) {
            XSync(cdpy, False);
            request = readrequest();
            ASSERT_EQ(request.type, MapRequest);
            gate->hold();
        }
        XReparentWindow(cdpy, w.win, parent.win, 5, 5);
        XSync(cdpy, False);
        if (withreply) {
            dispatch(&request);
        }
        drain();
        EXPECT_FALSE(ismanaged(w.win));
        EXPECT_FALSE(listed(cdpy, w.win));
        EXPECT_FALSE(isviewable(cdpy, w.win));
        EXPECT_EQ(wmstate(cdpy, w.win), -1);
        EXPECT_EQ(borderwidth(cdpy, w.win), 2);
        EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{5, 5, 100, 80})) << "where its client put it";
        EXPECT_EQ(kivsmask(cdpy, w.win), 0);
    }
}

// Mapped, reparented away and back before kiv served the map request: the way away waits in
// kiv's queue, the way back comes only with the reply of kiv's read. The window is a top-level
// one again, and kiv adopts it.
TEST_F(RegressionGated, WindowReparentedAwayAndBackWithTheReplyIsAdopted) {
    TestWindow parent(cdpy, {.geom = {0, 0, 400, 300}});
    parent.map();
    drain();
    TestWindow w(cdpy, {.geom = {20, 30, 100, 80}});
    XMapWindow(cdpy, w.win);
    XReparentWindow(cdpy, w.win, parent.win, 5, 5);
    XSync(cdpy, False);
    XEvent request = readrequest();
    ASSERT_EQ(request.type, MapRequest);
    ASSERT_GT(QLength(dpy), 0) << "the way away, read and not served";
    gate->hold();
    XReparentWindow(cdpy, w.win, DefaultRootWindow(cdpy), 5, 5);
    XSync(cdpy, False);
    dispatch(&request);
    drain();
    EXPECT_TRUE(ismanaged(w.win));
    EXPECT_TRUE(isviewable(cdpy, w.win));
    EXPECT_EQ(wmstate(cdpy, w.win), NormalState);
}

// A window destroyed after kiv read its map request, and its id at once given to a new window
// of its client, before kiv read the window's attributes (or after it sent that read ahead,
// while it served another map request): the reply is the new window's, which nobody mapped.
// It is left alone, with none of kiv's events selected.
TEST_F(RegressionGated, MapRequestOfAWindowDestroyedBeforeItsReadLeavesTheIdsNewWindowAlone) {
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "read ahead" : "read at its turn");
        TestWindow other(cdpy);
        Window id = XCreateSimpleWindow(cdpy, DefaultRootWindow(cdpy), 0, 0, 80, 80, 0, 0, 0);
        if (ahead) {
            other.map();
        }
        XMapWindow(cdpy, id);
        XSync(cdpy, False);
        XEvent request = readrequest();
        ASSERT_EQ(request.xmaprequest.window, ahead ? other.win : id);
        gate->hold();  // the news of the destruction comes with the reply of kiv's next read
        XDestroyWindow(cdpy, id);
        ASSERT_EQ(createwithid(cdpy, id), id);
        XSync(cdpy, False);
        dispatch(&request);
        drain();
        EXPECT_FALSE(ismanaged(id));
        EXPECT_FALSE(listed(cdpy, id));
        EXPECT_FALSE(isviewable(cdpy, id)) << "mapped for a client that never asked";
        EXPECT_EQ(wmstate(cdpy, id), -1);
        EXPECT_EQ(rootgeom(cdpy, id), (Rect{0, 0, 200, 100}));
        EXPECT_EQ(kivsmask(cdpy, id), 0);
        XDestroyWindow(cdpy, id);
        drain();
    }
}

// ---------------------------------------------------------------------------------------------
// Released intact

// Fullscreen keeps the border width to restore on leaving it; the border width a window had
// before adoption is what it gets back when kiv lets it go.
TEST_F(Regression, WindowReleasedAfterFullscreenGetsItsOwnBorderWidthBack) {
    for (bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "fullscreen entered and left" : "fullscreen entered");
        TestWindow w(cdpy, bordered(5));
        w.map();
        drain();
        askfullscreen(cdpy, w.win, 1);
        if (leave) {
            askfullscreen(cdpy, w.win, 0);
        }
        drain();
        w.unmap();
        drain();
        EXPECT_EQ(borderwidth(cdpy, w.win), 5);
        EXPECT_EQ(wmstate(cdpy, w.win), WithdrawnState);
    }
}

// ---------------------------------------------------------------------------------------------
// Fullscreen where it belongs

// A window on a tag that is not shown asks for fullscreen, or to leave it: kiv records it, and
// keeps the window where it is hidden, at its new size, until its tag is shown. Put on the
// screen, even for a moment, it would cover every visible window.
TEST_F(Regression, HiddenWindowEnteringOrLeavingFullscreenStaysHidden) {
    const Rect screen{0, 0, 1280, 800}, own{100, 100, 300, 200};
    for (bool enter : {true, false}) {
        SCOPED_TRACE(enter ? "entering fullscreen" : "leaving fullscreen");
        WindowSpec s;
        s.geom = own;
        s.klass = "Gimp";  // floating by rule: it keeps its own geometry
        TestWindow w(cdpy, s);
        Client *c = adopt(w);
        ASSERT_NE(c, nullptr);
        if (!enter) {
            askfullscreen(cdpy, w.win, 1);
            drain();
        }
        Arg other{.ui = 1u << 3}, back{.ui = 1};
        view(&other);
        drain();
        size_t before = w.configures().size();
        askfullscreen(cdpy, w.win, enter ? 1 : 0);
        drain();
        EXPECT_EQ(c->isfullscreen, enter ? 1 : 0);
        std::vector<XConfigureEvent> seen = w.configures();
        for (size_t i = before; i < seen.size(); i++) {
            const XConfigureEvent &e = seen[i];
            EXPECT_TRUE(e.send_event || e.x + e.width + 2 * e.border_width <= 0)
                << "on the screen at " << e.x << "," << e.y << " " << e.width << "x" << e.height;
        }
        Rect hidden = rootgeom(cdpy, w.win);
        EXPECT_LE(hidden.x + hidden.w, 0) << hidden;
        EXPECT_EQ(hidden.w, enter ? screen.w : own.w);
        view(&back);
        drain();
        EXPECT_EQ(rootgeom(cdpy, w.win), enter ? screen : own);
    }
}

// A fullscreen window sent to another monitor covers that monitor's screen area, not the one
// it left.
using RegressionXephyr = KivXephyrFixture;

// A client's copy of a pointer motion on the root, on the other monitor: the selected monitor
// must stay where the pointer is.
TEST_F(RegressionXephyr, ClientSentMotionSelectsNoMonitor) {
    warppointer(cdpy, 100, 100);
    warppointer(cdpy, 110, 100);  // kiv learns the pointer's monitor
    drain();
    ASSERT_EQ(selmon, mons);
    XEvent ev{};
    ev.xmotion.type = MotionNotify;
    ev.xmotion.window = ev.xmotion.root = DefaultRootWindow(cdpy);
    ev.xmotion.x_root = ev.xmotion.x = 900;
    ev.xmotion.y_root = ev.xmotion.y = 100;
    ev.xmotion.same_screen = True;
    XSendEvent(cdpy, DefaultRootWindow(cdpy), False, PointerMotionMask, &ev);
    XSync(cdpy, False);
    drain();
    EXPECT_EQ(selmon, mons);
}

TEST_F(RegressionXephyr, FullscreenWindowSentToAnotherMonitorCoversThatOne) {
    TestWindow w(cdpy);
    Client *c = adopt(w);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->mon, mons);
    askfullscreen(cdpy, w.win, 1);
    drain();
    ASSERT_EQ(rootgeom(cdpy, w.win), (Rect{0, 0, 800, 600}));
    Arg next{.i = 1};
    tagmon(&next);
    drain();
    EXPECT_EQ(c->mon, mons->next);
    EXPECT_TRUE(c->isfullscreen);
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{800, 0, 640, 480}));
    EXPECT_TRUE(isviewable(cdpy, w.win));
}

// A hidden floating client that asks to be narrower is recorded narrower but keeps its width on
// the server until it is shown; hiding it by the recorded width would leave part of it on
// screen.
TEST_F(Regression, HiddenClientThatShrankStaysOffScreen) {
    WindowSpec s;
    s.geom = {100, 100, 400, 300};
    s.klass = "Gimp";  // floating by rule
    TestWindow w(cdpy, s);
    w.map();
    drain();
    Arg other{.ui = 1u << 3};
    view(&other);
    drain();
    XResizeWindow(cdpy, w.win, 50, 300);
    XSync(cdpy, False);
    drain();
    arrange(selmon);
    drain();
    Rect g = rootgeom(cdpy, w.win);
    EXPECT_LE(g.x + g.w + 2 * borderwidth(cdpy, w.win), 0) << g;
}

// A window wider than the protocol's positions reach to the left covers the screen from the
// leftmost position there is; kiv hides it right of the screen instead, and brings it back.
TEST_F(Regression, HiddenWindowTooWideForTheLeftGoesRight) {
    WindowSpec s;
    s.geom = {100, 100, 400, 300};
    s.klass = "Gimp";  // floating by rule: its requests are honoured
    TestWindow w(cdpy, s);
    w.map();
    drain();
    XResizeWindow(cdpy, w.win, 65535, 300);
    drain();
    Rect shown = rootgeom(cdpy, w.win);
    ASSERT_EQ(shown.w, 65535);
    Arg other{.ui = 1u << 3};
    view(&other);
    drain();
    Rect g = rootgeom(cdpy, w.win);
    EXPECT_GE(g.x, DisplayWidth(cdpy, DefaultScreen(cdpy))) << g;
    Arg back{.ui = 1};
    view(&back);
    drain();
    EXPECT_EQ(rootgeom(cdpy, w.win), shown);
}

// A press on a client's window freezes the pointer and keyboard until kiv replays it. When the
// client reparents the window away (it stays viewable) before kiv reads the press, kiv has let
// go of the window by then; the press must be released all the same, or input stays frozen.
TEST_F(Regression, PressOnAWindowReparentedAwayDoesNotFreezeInput) {
    TestWindow a(cdpy), b(cdpy);
    a.map();
    b.map();
    drain();
    ASSERT_EQ(selmon->sel, wintoclient(b.win));  // a is unfocused: every button is grabbed
    WindowSpec ps;
    ps.geom = {100, 100, 300, 300};
    ps.overrideredirect = true;
    TestWindow parent(cdpy, ps);
    parent.map();
    XReparentWindow(cdpy, a.win, parent.win, 0, 0);
    XSync(cdpy, False);
    warppointer(cdpy, 150, 150);
    clickbutton(cdpy, 0, Button1);
    drain();
    EXPECT_FALSE(ismanaged(a.win));
    int status = XGrabKeyboard(cdpy, DefaultRootWindow(cdpy), False, GrabModeAsync, GrabModeAsync,
                               CurrentTime);
    EXPECT_EQ(status, GrabSuccess) << "the keyboard is still frozen";
    XUngrabKeyboard(cdpy, CurrentTime);
}

// ---------------------------------------------------------------------------------------------
// Many windows at once

// Each release rewrites _NET_CLIENT_LIST. Written one window at a time, that is one request and
// one PropertyNotify per remaining client for every release: destroying n windows at once
// floods kiv's own queue with n * n / 2 events, which every restack then scans. Two thousand
// windows destroyed together kept kiv from answering for minutes.
TEST_F(Regression, ReleasingManyClientsWritesTheClientListOnceEach) {
    constexpr int n = 60;
    WindowSpec s;
    s.klass = "Firefox";  // on a tag not in view: no tiling work
    for (int i = 0; i < n; i++) {
        windows.make(s).map();
    }
    drain();
    Recorder rootwatch(server->display(), PropertyChangeMask);
    for (auto &w : windows) {
        w->destroy();
    }
    drain();
    EXPECT_LE(rootwatch.changes(root, "_NET_CLIENT_LIST"), 2 * n);
    EXPECT_TRUE(clientlist(cdpy).empty());
}

// ---------------------------------------------------------------------------------------------
// Deep lists: tens of thousands of hidden clients

constexpr int deepcount = 30000;

struct DeepStack {
    std::vector<Window> wins;
    std::vector<Client *> clients;  // focus-stack order, head first
};

// Client records attached straight to the selected monitor's lists, every hundredth of them
// visible; each has its own real window so that the server reports the order of the moves.
DeepStack linkclients(Display *d, int n) {
    DeepStack s;
    XSetWindowAttributes a{};
    a.event_mask = StructureNotifyMask;
    for (int i = 0; i < n; i++) {
        Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWEventMask, &a);
        auto *c = static_cast<Client *>(ecalloc(1, sizeof(Client)));
        c->win = w;
        c->mon = selmon;
        c->tags = i % 100 == 0 ? selmon->tagset[selmon->seltags] : 1u << 8;
        c->x = 5;
        c->y = 1 + i % 500;
        c->w = c->h = 10;
        s.wins.push_back(w);
        s.clients.push_back(c);
    }
    for (auto c = s.clients.rbegin(); c != s.clients.rend(); ++c) {
        attach(*c);
        attachstack(*c);
    }
    XSync(d, False);
    return s;
}

void unlinkclients(DeepStack &s) {
    for (Client *c : s.clients) {
        detach(c);
        detachstack(c);
        free(c);
    }
    selmon->sel = nullptr;
}

void *runshowhide(void *) {
    showhide(selmon->stack);
    return nullptr;
}

// On a thread whose stack is far smaller than a recursion as deep as the list would need.
void showhideonsmallstack() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, runshowhide, nullptr), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

TEST_F(Regression, ShowhideOfThirtyThousandHiddenClientsMovesEachOnce) {
    DeepStack s = linkclients(cdpy, deepcount);
    showhideonsmallstack();
    flush();
    XSync(dpy, False);
    std::vector<Window> got = Recorder(cdpy).moved();
    std::sort(got.begin(), got.end());
    std::vector<Window> want = s.wins;
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(got == want) << got.size() << " moves for " << want.size() << " windows";
    EXPECT_EQ(rootgeom(cdpy, s.wins[0]).x, 5);
    EXPECT_EQ(rootgeom(cdpy, s.wins[1]).x, -20);
    unlinkclients(s);
}

TEST_F(Regression, ArrangeOfThirtyThousandHiddenClientsReturns) {
    DeepStack s = linkclients(cdpy, deepcount);
    arrange(selmon);
    flush();
    XSync(dpy, False);
    EXPECT_EQ(rootgeom(cdpy, s.wins.back()).x, -20);
    unlinkclients(s);
}

// ---------------------------------------------------------------------------------------------
// The binary

struct KivRun {
    XServer server = XServer::xvfb();
    Display *d = XOpenDisplay(server.display().c_str());
    std::unique_ptr<KivProcess> kiv;
    KivRun() {
        std::vector<std::string> env = {"LSAN_OPTIONS=suppressions=" +
                                        sourcepath("tests/stress/lsan.supp")};
        kiv = std::make_unique<KivProcess>(server.display(), std::vector<std::string>{}, env, d);
    }
    ~KivRun() {
        kiv.reset();
        XCloseDisplay(d);
    }
};

// A real button press is never synthetic. Taking a client's copy of Mod1+Button1 for one puts
// kiv into its drag loop, where windows that go away are not released and keys do nothing until
// the user happens to release a button.
TEST(RegressionProcess, SyntheticButtonPressStartsNoDrag) {
    KivRun run;
    ASSERT_TRUE(run.kiv->ready());
    TestWindow a(run.d), b(run.d);
    a.map();
    b.map();
    ASSERT_TRUE(barrier(run.d));
    XEvent ev{};
    ev.xbutton.type = ButtonPress;
    ev.xbutton.window = a.win;
    ev.xbutton.root = DefaultRootWindow(run.d);
    ev.xbutton.state = Mod1Mask;
    ev.xbutton.button = Button1;
    ev.xbutton.x_root = ev.xbutton.y_root = 50;
    ev.xbutton.same_screen = True;
    XSendEvent(run.d, DefaultRootWindow(run.d), False, ButtonPressMask, &ev);
    ASSERT_TRUE(barrier(run.d));
    b.unmap();
    ASSERT_TRUE(barrier(run.d));
    EXPECT_EQ(wmstate(run.d, b.win), WithdrawnState) << "the unmap was not handled";
}

// kiv's own allocations are all released or still reachable at exit; libraries' caches are
// matched by library name only.
TEST(RegressionProcess, QuitLeavesNoLeakReport) {
    KivRun run;
    ASSERT_TRUE(run.kiv->ready());
    TestWindow w(run.d);
    w.map();
    ASSERT_TRUE(barrier(run.d));
    presskey(run.d, Mod1Mask | ShiftMask, XK_q);
    std::optional<int> status = run.kiv->wait();
    ASSERT_TRUE(status.has_value()) << run.kiv->err();
    EXPECT_EQ(*status, 0) << run.kiv->err();
    EXPECT_EQ(run.kiv->err().find("LeakSanitizer"), std::string::npos) << run.kiv->err();
}

}  // namespace
