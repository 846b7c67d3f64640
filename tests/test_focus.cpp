// Tests of the input focus: selection, the focus stack, monitors, the pointer and overruling.
// gtest first: Xlib's None and Bool macros break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <optional>
#include <vector>

#include "defer.h"
#include "drw.h"
#include "focus.h"
#include "geom.h"
#include "harness.h"
#include "kiv.h"
#include "layout.h"
#include "model.h"
#include "props.h"
#include "tags.h"
#include "wm.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

WindowSpec floating(Rect geom, std::vector<std::string> protocols = {}) {
    WindowSpec s;
    s.geom = geom;
    s.klass = "Gimp";  // floating by rule: placed where it asks, away from the pointer
    s.protocols = std::move(protocols);
    return s;
}

XWMHints inputhint(bool input) {
    XWMHints h{};
    h.flags = InputHint;
    h.input = input;
    return h;
}

int revertto(Display *d) {
    Window w;
    int revert;
    XGetInputFocus(d, &w, &revert);
    return revert;
}

unsigned long pixelat(Display *d, int x, int y) {
    XImage *img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return p;
}

unsigned long selectedborder() {
    return scheme[SchemeSelected][ColorBorder].pixel;
}
unsigned long normalborder() {
    return scheme[SchemeNormal][ColorBorder].pixel;
}

struct Focus : KivFixture {
    // Parks the pointer on the root, away from every window the tests place.
    virtual Rect park() { return {xvfbw - 1, xvfbh - 1, 1, 1}; }
    bool parked = true;  // false: the pointer stays where the server put it
    void SetUp() override {
        KivFixture::SetUp();
        if (parked) {
            Rect p = park();
            warppointer(cdpy, p.x, p.y);
            drain();
        }
    }
    Client *client(const TestWindow &w) { return wintoclient(w.win); }
    Monitor *mon(int n) {
        Monitor *m = mons;
        for (; m && n > 0; n--) {
            m = m->next;
        }
        return m;
    }
    // kiv's border width is 0: a client asks for a border, which kiv records and applies with
    // the client's next geometry change, so that the border colour can be read off the screen.
    void giveborder(TestWindow &w, int bw = 3) {
        XSetWindowBorderWidth(cdpy, w.win, static_cast<unsigned>(bw));
        drain();
        Client *c = client(w);
        ASSERT_EQ(c->bw, bw);
        resizeclient(c, c->x, c->y, c->w, c->h);
        drain();
        ASSERT_EQ(borderwidth(cdpy, w.win), bw);
    }
    unsigned long borderpixel(const TestWindow &w) {
        Rect g = rootgeom(cdpy, w.win);
        return pixelat(cdpy, g.x, g.y);
    }
    // The focus invariants with a client selected, on both sides.
    void expectfocused(const TestWindow &w) {
        Client *c = client(w);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(selmon, c->mon);
        EXPECT_EQ(selmon->sel, c);
        EXPECT_EQ(c->mon->stack, c);
        EXPECT_EQ(inputfocus(cdpy), w.win);
        EXPECT_EQ(activewindow(cdpy), w.win);
    }
    void expectrootfocus() {
        EXPECT_EQ(selmon->sel, nullptr);
        EXPECT_EQ(inputfocus(cdpy), DefaultRootWindow(cdpy));
        EXPECT_EQ(revertto(cdpy), RevertToPointerRoot);
        EXPECT_FALSE(getprop(cdpy, DefaultRootWindow(cdpy), "_NET_ACTIVE_WINDOW").has_value());
    }
};

// ---------------------------------------------------------------------------------------------
// focus and unfocus

TEST_F(Focus, NothingVisibleSendsTheFocusToTheRoot) {
    expectrootfocus();  // start-up focuses nothing
    TestWindow a(cdpy, floating({0, 0, 200, 100}));
    a.map();
    drain();
    expectfocused(a);

    Arg two{.ui = 1 << 1};
    view(&two);  // tag 2 has no client
    drain();
    expectrootfocus();
    EXPECT_EQ(mon(0)->stack, client(a));

    focus(nullptr);
    drain();
    expectrootfocus();
}

TEST_F(Focus, BordersFollowTheFocus) {
    TestWindow a(cdpy, floating({0, 0, 200, 100})), b(cdpy, floating({300, 0, 200, 100}));
    a.map();
    b.map();
    drain();
    giveborder(a);
    giveborder(b);
    ASSERT_NE(selectedborder(), normalborder());
    EXPECT_EQ(borderpixel(b), selectedborder());
    EXPECT_EQ(borderpixel(a), normalborder());

    focus(client(a));
    drain();
    expectfocused(a);
    EXPECT_EQ(borderpixel(a), selectedborder());
    EXPECT_EQ(borderpixel(b), normalborder());
}

TEST_F(Focus, FocusClearsUrgency) {
    TestWindow a(cdpy, floating({0, 0, 200, 100})), b(cdpy, floating({300, 0, 200, 100}));
    a.map();
    b.map();
    drain();
    XWMHints urgent{};
    urgent.flags = XUrgencyHint;
    XSetWMHints(cdpy, a.win, &urgent);  // a is not focused: kiv marks it urgent
    drain();
    ASSERT_TRUE(client(a)->isurgent);

    focus(client(a));
    drain();
    expectfocused(a);
    EXPECT_FALSE(client(a)->isurgent);
    XWMHints *h = XGetWMHints(cdpy, a.win);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(h->flags & XUrgencyHint);
    XFree(h);
}

TEST_F(Focus, HiddenClientAskedForFocusesTheFirstVisible) {
    TestWindow a(cdpy, floating({0, 0, 200, 100})), b(cdpy, floating({300, 0, 200, 100}));
    a.map();
    b.map();
    drain();
    Arg two{.ui = 1 << 1};
    tag(&two);  // b leaves the view
    drain();
    ASSERT_FALSE(ISVISIBLE(client(b)));
    expectfocused(a);

    focus(client(b));
    drain();
    expectfocused(a);
    EXPECT_EQ(client(b)->snext, nullptr);  // b stays behind a in the focus stack
}

// A new window is focused when it is mapped; with its input hint and protocols set as given.
struct FocusModelCase {
    bool input, takefocus;
};

TEST_F(Focus, NeverfocusAndTakeFocus) {
    constexpr FocusModelCase cases[] = {
        {true, false},
        {true, true},
        {false, false},
        {false, true},
    };
    TestWindow a(cdpy, floating({0, 0, 200, 100}));
    a.map();
    drain();
    for (const FocusModelCase &m : cases) {
        SCOPED_TRACE(::testing::Message() << "input " << m.input << " take focus " << m.takefocus);
        focus(client(a));
        drain();
        WindowSpec s = floating({300, 0, 200, 100});
        s.wmhints = inputhint(m.input);
        if (m.takefocus) {
            s.protocols = {"WM_TAKE_FOCUS", "WM_DELETE_WINDOW"};
        }
        TestWindow n(cdpy, s);
        n.map();
        drain();
        Client *c = client(n);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->neverfocus, !m.input);
        EXPECT_EQ(selmon->sel, c);
        EXPECT_EQ(selmon->stack, c);
        Window holder = m.input ? n.win : a.win;  // a keeps the focus it had
        EXPECT_EQ(inputfocus(cdpy), holder);
        EXPECT_EQ(activewindow(cdpy), holder);

        std::vector<XClientMessageEvent> msgs = n.messages();
        ASSERT_EQ(msgs.size(), m.takefocus ? 1u : 0u);
        if (m.takefocus) {
            const XClientMessageEvent &e = msgs[0];
            EXPECT_EQ(e.window, n.win);
            EXPECT_EQ(e.message_type, atom(cdpy, "WM_PROTOCOLS"));
            EXPECT_EQ(e.format, 32);
            EXPECT_EQ(static_cast<Atom>(e.data.l[0]), atom(cdpy, "WM_TAKE_FOCUS"));
            for (int i = 1; i < 5; i++) {
                EXPECT_EQ(e.data.l[i], 0) << "data.l[" << i << "]";
            }
        }
        // Focusing the selected client again offers the focus again.
        focus(c);
        drain();
        EXPECT_EQ(n.protocolcount("WM_TAKE_FOCUS"), m.takefocus ? 2 : 0);
        EXPECT_EQ(inputfocus(cdpy), holder);
        // From a back to n: a's focus is not passed through the root on the way.
        focus(client(a));
        focus(c);
        drain();
        EXPECT_EQ(inputfocus(cdpy), holder);
        EXPECT_EQ(activewindow(cdpy), holder);
    }
}

TEST_F(Focus, SendClientMessageOnlyForListedProtocols) {
    TestWindow none(cdpy, floating({0, 0, 200, 100}));
    TestWindow del(cdpy, floating({300, 0, 200, 100}, {"WM_DELETE_WINDOW"}));
    none.map();
    del.map();
    drain();
    EXPECT_EQ(send_clientmessage(client(none), wmatom[WMDelete]), 0);
    EXPECT_EQ(send_clientmessage(client(del), wmatom[WMTakeFocus]), 0);
    EXPECT_EQ(send_clientmessage(client(del), wmatom[WMDelete]), 1);
    drain();
    EXPECT_EQ(none.messages().size(), 0u);
    EXPECT_EQ(del.protocolcount("WM_DELETE_WINDOW"), 1);
    EXPECT_EQ(del.protocolcount("WM_TAKE_FOCUS"), 0);
}

// kiv keeps what a client's WM_PROTOCOLS lists from its adoption and follows every change of the
// property, a deletion too: the focus and the close command see the property as it is now.
TEST_F(Focus, ProtocolsFollowTheProperty) {
    struct Case {
        std::vector<std::string> before;
        std::optional<std::vector<std::string>> after;  // none: the property is deleted
        bool takefocus, del;
    };
    const Case cases[] = {
        {{}, std::vector<std::string>{"WM_TAKE_FOCUS"}, true, false},
        {{"WM_TAKE_FOCUS"}, std::vector<std::string>{"WM_DELETE_WINDOW"}, false, true},
        {{"WM_TAKE_FOCUS", "WM_DELETE_WINDOW"}, std::nullopt, false, false},
        {{"WM_DELETE_WINDOW"}, std::vector<std::string>{}, false, false},
        {{}, std::vector<std::string>{"WM_DELETE_WINDOW", "WM_TAKE_FOCUS"}, true, true},
    };
    for (const Case &k : cases) {
        TestWindow w(cdpy, floating({0, 0, 200, 100}, k.before));
        Client *c = adopt(w);
        ASSERT_NE(c, nullptr);
        if (k.after) {
            std::vector<Atom> atoms;
            for (const std::string &name : *k.after) {
                atoms.push_back(atom(cdpy, name.c_str()));
            }
            XSetWMProtocols(cdpy, w.win, atoms.data(), static_cast<int>(atoms.size()));
        } else {
            XDeleteProperty(cdpy, w.win, atom(cdpy, "WM_PROTOCOLS"));
        }
        drain();
        w.events();
        w.received.clear();
        focus(c);
        drain();
        EXPECT_EQ(w.protocolcount("WM_TAKE_FOCUS"), k.takefocus ? 1 : 0);
        EXPECT_EQ(send_clientmessage(c, wmatom[WMDelete]), k.del ? 1 : 0);
        drain();
        EXPECT_EQ(w.protocolcount("WM_DELETE_WINDOW"), k.del ? 1 : 0);
    }
}

TEST_F(Focus, OverlayIsSelectedWithoutTheKeyboardFocus) {
    TestWindow a(cdpy, floating({0, 0, 200, 100})), b(cdpy, floating({300, 0, 200, 100}));
    a.map();
    b.map();
    drain();
    giveborder(b);
    WindowSpec s = floating({600, 0, 200, 100}, {"WM_TAKE_FOCUS"});
    s.klass = "mirabel-arm";
    TestWindow o(cdpy, s);
    o.map();
    drain();
    giveborder(o);
    Client *c = client(o);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->isoverlay);
    EXPECT_EQ(selmon->sel, c);
    EXPECT_EQ(selmon->stack, c);
    EXPECT_EQ(inputfocus(cdpy), b.win);
    EXPECT_EQ(activewindow(cdpy), b.win);
    EXPECT_EQ(o.protocolcount("WM_TAKE_FOCUS"), 0);
    EXPECT_EQ(borderpixel(o), selectedborder());
    EXPECT_EQ(borderpixel(b), normalborder());
    // The overlay keeps the grabs of an unfocused client: a click on it reaches kiv first.
    EXPECT_TRUE(buttontaken(cdpy, o.win, Button1, 0));

    // Selecting the overlay again from b leaves the keyboard focus with b.
    focus(client(b));
    focus(c);
    drain();
    EXPECT_EQ(selmon->sel, c);
    EXPECT_EQ(inputfocus(cdpy), b.win);
    EXPECT_EQ(activewindow(cdpy), b.win);

    // Another managed window taking the focus hands it to the selected overlay.
    XSetInputFocus(cdpy, a.win, RevertToPointerRoot, CurrentTime);
    drain();
    EXPECT_EQ(inputfocus(cdpy), o.win);
    EXPECT_EQ(activewindow(cdpy), o.win);
    EXPECT_EQ(selmon->sel, c);
}

TEST_F(Focus, FocusStealingIsOverruled) {
    TestWindow a(cdpy, floating({0, 0, 200, 100})), b(cdpy, floating({300, 0, 200, 100}));
    a.map();
    b.map();
    drain();
    expectfocused(b);
    XSetInputFocus(cdpy, a.win, RevertToParent, CurrentTime);
    drain();
    expectfocused(b);
}

// The release of a bound key that the server serves before kiv's request gives the new
// client the focus reports the old one focused again: kiv's request came after it and stands,
// so the report sends nothing (no second offer). A client that takes the focus after kiv's
// request is overruled as ever.
TEST_F(Focus, ReportMadeBeforeKivsFocusRequestSendsNothing) {
    TestWindow a(cdpy, floating({0, 0, 200, 100}, {"WM_TAKE_FOCUS"}));
    TestWindow b(cdpy, floating({300, 0, 200, 100}));
    a.map();
    b.map();
    drain();
    expectfocused(b);
    int offers = a.protocolcount("WM_TAKE_FOCUS");
    presskey(cdpy, Mod1Mask, XK_j);  // press and release, both served before kiv's request
    XSync(dpy, False);
    int reports = 0;  // of b focused again, after the key's press
    for (bool pressed = false; QLength(dpy);) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        reports += pressed && ev.type == FocusIn && ev.xfocus.window == b.win;
        dispatch(&ev);
        if (ev.type == KeyPress) {
            pressed = true;
            flush();  // as if kiv had gone idle before the release came
        }
    }
    ASSERT_EQ(reports, 1);
    drain();
    expectfocused(a);
    EXPECT_EQ(a.protocolcount("WM_TAKE_FOCUS"), offers + 1);

    XSetInputFocus(cdpy, b.win, RevertToPointerRoot, CurrentTime);
    drain();
    expectfocused(a);
    EXPECT_EQ(a.protocolcount("WM_TAKE_FOCUS"), offers + 2);
}

// ---------------------------------------------------------------------------------------------
// focusstack

struct StackStep {
    int dir;
    char expect;  // 'a', 'b' or 'c'
};

struct FocusStackTest : Focus {
    void SetUp() override {
        Focus::SetUp();
        for (int x : {0, 300, 600}) {  // a, b, c
            windows.make(floating({x, 0, 200, 100})).map();
            drain();
        }
    }
    TestWindow &w(char name) { return windows[static_cast<size_t>(name - 'a')]; }
    void run(const std::vector<StackStep> &steps) {
        for (size_t i = 0; i < steps.size(); i++) {
            SCOPED_TRACE(::testing::Message() << "step " << i << " dir " << steps[i].dir);
            Arg arg{.i = steps[i].dir};
            focusstack(&arg);
            drain();
            TestWindow &t = w(steps[i].expect);
            expectfocused(t);
            EXPECT_EQ(stacking(cdpy).back(), t.win) << "the focused floating client is on top";
        }
    }
};

TEST_F(FocusStackTest, WrapsInBothDirectionsAlongTheClientList) {
    // The focus stack is a, c, b here; focusstack follows the client list c, b, a.
    focus(client(w('b')));
    focus(client(w('c')));
    focus(client(w('a')));
    focus(client(w('c')));
    drain();
    run({{+1, 'b'}, {+1, 'a'}, {+1, 'c'}, {-1, 'a'}, {-1, 'b'}, {-1, 'c'}, {-1, 'a'}});
}

TEST_F(FocusStackTest, SkipsHiddenClients) {
    focus(client(w('b')));
    Arg two{.ui = 1 << 1};
    tag(&two);  // b leaves the view
    drain();
    expectfocused(w('c'));
    run({{+1, 'a'}, {+1, 'c'}, {-1, 'a'}, {-1, 'c'}, {0, 'a'}});
}

TEST_F(Focus, FocusStackWithOneOrNoVisibleClient) {
    Arg fwd{.i = +1}, back{.i = -1};
    focusstack(&fwd);  // nothing selected: nothing happens
    drain();
    expectrootfocus();

    TestWindow a(cdpy, floating({0, 0, 200, 100}, {"WM_TAKE_FOCUS"}));
    TestWindow b(cdpy, floating({300, 0, 200, 100}));
    b.map();
    a.map();
    drain();
    Arg two{.ui = 1 << 1};
    focus(client(b));
    tag(&two);
    drain();
    expectfocused(a);
    int offers = a.protocolcount("WM_TAKE_FOCUS");
    focusstack(&fwd);
    focusstack(&back);
    drain();
    expectfocused(a);  // the same client, focused again each time
    EXPECT_EQ(a.protocolcount("WM_TAKE_FOCUS"), offers + 2);
}

// ---------------------------------------------------------------------------------------------
// FocusIn overruling, pointer crossings on one monitor

struct CrossingCase {
    char window;  // 'a' (unselected), 'b' (selected)
    int mode, detail;
    char expect;
};

XEvent crossing(Window w, int mode, int detail) {
    XEvent ev{};
    ev.xcrossing.type = EnterNotify;
    ev.xcrossing.display = dpy;
    ev.xcrossing.window = w;
    ev.xcrossing.root = root;
    ev.xcrossing.mode = mode;
    ev.xcrossing.detail = detail;
    ev.xcrossing.same_screen = True;
    // where the pointer is, as the server tells
    Window r, child;
    int wx, wy;
    unsigned int state;
    XQueryPointer(dpy, root, &r, &child, &ev.xcrossing.x_root, &ev.xcrossing.y_root, &wx, &wy,
                  &state);
    return ev;
}

TEST_F(Focus, EnterFocusesOnlyOnOrdinaryEntries) {
    constexpr CrossingCase cases[] = {
        {'a', NotifyNormal, NotifyNonlinear, 'a'}, {'a', NotifyNormal, NotifyAncestor, 'a'},
        {'a', NotifyNormal, NotifyInferior, 'b'},  // back from a child window
        {'a', NotifyGrab, NotifyNonlinear, 'b'},   {'a', NotifyUngrab, NotifyNonlinear, 'b'},
        {'b', NotifyNormal, NotifyNonlinear, 'b'},
    };
    TestWindow a(cdpy, floating({0, 0, 200, 100}));
    TestWindow b(cdpy, floating({300, 0, 200, 100}, {"WM_TAKE_FOCUS"}));
    a.map();
    b.map();
    drain();
    for (const CrossingCase &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.window << " mode " << c.mode << " detail " << c.detail);
        focus(client(b));
        drain();
        int offers = b.protocolcount("WM_TAKE_FOCUS");
        XEvent ev = crossing(c.window == 'a' ? a.win : b.win, c.mode, c.detail);
        enternotify(&ev);
        drain();
        expectfocused(c.expect == 'a' ? a : b);
        if (c.window == 'b') {
            // Entering the selected client does nothing: no new focus offer.
            EXPECT_EQ(b.protocolcount("WM_TAKE_FOCUS"), offers);
        }
    }
}

TEST_F(Focus, RealPointerEntryFocuses) {
    TestWindow a(cdpy, floating({0, 0, 200, 100})), b(cdpy, floating({300, 0, 200, 100}));
    a.map();
    b.map();
    drain();
    expectfocused(b);
    warppointer(cdpy, 50, 50);
    drain();
    expectfocused(a);
    warppointer(cdpy, 700, 400);  // the bare root of the selected monitor: nothing changes
    drain();
    expectfocused(a);
}

TEST_F(Focus, FocusMonWithOneMonitorDoesNothing) {
    TestWindow a(cdpy, floating({0, 0, 200, 100}));
    a.map();
    drain();
    for (int dir : {+1, -1}) {
        Arg arg{.i = dir};
        focusmon(&arg);
        drain();
        EXPECT_EQ(selmon, mons);
        expectfocused(a);
    }
}

// ---------------------------------------------------------------------------------------------
// Two monitors: an Xephyr with +xinerama, 800x600 at 0,0 and 640x480 at 800,0

struct FocusXephyr : Focus {
    FocusXephyr() { screens = {{0, 0, 800, 600}, {800, 0, 640, 480}}; }
    Rect park() override { return {1400, 590, 1, 1}; }  // on the root, outside both screens
    // a on monitor 0, b on monitor 1; monitor 0 selected with a focused.
    TestWindow *a = nullptr, *b = nullptr;  // of the fixture's pool
    void twoclients(WindowSpec bspec = floating({900, 50, 200, 100})) {
        ASSERT_NE(mon(1), nullptr);
        a = &windows.make(floating({50, 50, 200, 100}));
        a->map();
        drain();
        Arg next{.i = +1}, prev{.i = -1};
        focusmon(&next);
        b = &windows.make(bspec);
        b->map();
        drain();
        focusmon(&prev);
        drain();
        ASSERT_EQ(client(*a)->mon, mon(0));
        ASSERT_EQ(client(*b)->mon, mon(1));
        expectfocused(*a);
    }
};

TEST_F(FocusXephyr, ClientOnAnotherMonitor) {
    twoclients();
    giveborder(*a);
    giveborder(*b);
    focus(client(*b));
    drain();
    expectfocused(*b);
    EXPECT_EQ(selmon, mon(1));
    EXPECT_EQ(mon(0)->sel, client(*a));  // the old monitor remembers its selection
    EXPECT_EQ(borderpixel(*b), selectedborder());
    EXPECT_EQ(borderpixel(*a), normalborder());
}

TEST_F(FocusXephyr, HiddenClientOnAnotherMonitorIsNotFocused) {
    twoclients();
    client(*b)->tags = 1 << 1;  // not on monitor 1's view
    arrange(mon(1));
    drain();
    focus(client(*b));
    drain();
    expectfocused(*a);
    EXPECT_EQ(selmon, mon(0));
}

TEST_F(FocusXephyr, FocusMonReachesTheOtherMonitorBothWays) {
    twoclients();
    struct Step {
        int dir, monitor;
    };
    for (Step s : {Step{+1, 1}, Step{+1, 0}, Step{-1, 1}, Step{-1, 0}}) {
        SCOPED_TRACE(::testing::Message() << "dir " << s.dir);
        Arg arg{.i = s.dir};
        focusmon(&arg);
        drain();
        EXPECT_EQ(selmon, mon(s.monitor));
        expectfocused(s.monitor == 0 ? *a : *b);
        EXPECT_EQ(mon(1 - s.monitor)->sel, client(s.monitor == 0 ? *b : *a));
    }
}

TEST_F(FocusXephyr, FocusMonToANeverfocusClientKeepsTheKeyboardFocus) {
    WindowSpec s = floating({900, 50, 200, 100});
    s.wmhints = inputhint(false);
    twoclients(s);
    Arg next{.i = +1};
    focusmon(&next);
    drain();
    EXPECT_EQ(selmon, mon(1));
    EXPECT_EQ(selmon->sel, client(*b));
    EXPECT_EQ(inputfocus(cdpy), a->win);  // not sent to the root on the way
    EXPECT_EQ(activewindow(cdpy), a->win);
}

TEST_F(FocusXephyr, FocusMonToAnEmptyMonitorFocusesTheRoot) {
    TestWindow only(cdpy, floating({50, 50, 200, 100}));
    only.map();
    drain();
    Arg next{.i = +1};
    focusmon(&next);
    drain();
    EXPECT_EQ(selmon, mon(1));
    expectrootfocus();
    EXPECT_EQ(mon(0)->sel, client(only));
}

TEST_F(FocusXephyr, PointerAcrossMonitors) {
    twoclients();
    // Entering a client of the other monitor selects that monitor and client.
    warppointer(cdpy, 1000, 100);
    drain();
    expectfocused(*b);
    EXPECT_EQ(mon(0)->sel, client(*a));
    warppointer(cdpy, 100, 100);
    drain();
    expectfocused(*a);
    // Onto the bare root of the same monitor: nothing changes.
    warppointer(cdpy, 400, 400);
    drain();
    expectfocused(*a);
    // Over the bare root into the other monitor: its first visible client.
    warppointer(cdpy, 1300, 400);
    drain();
    expectfocused(*b);
    EXPECT_EQ(selmon, mon(1));
    // Motion within one monitor does nothing, whatever monitor is selected.
    focus(client(*a));
    drain();
    warppointer(cdpy, 1310, 410);
    drain();
    expectfocused(*a);
    EXPECT_EQ(selmon, mon(0));
    // Back over the root into monitor 0 from monitor 1: monitor 0 again, unchanged.
    warppointer(cdpy, 500, 500);
    drain();
    expectfocused(*a);
}

struct FocusXephyrUnparked : FocusXephyr {
    FocusXephyrUnparked() { parked = false; }
};

TEST_F(FocusXephyrUnparked, FirstMotionOnlyRecordsTheMonitor) {
    Arg next{.i = +1};
    focusmon(&next);
    drain();
    ASSERT_EQ(selmon, mon(1));
    warppointer(cdpy, 400, 400);  // the first motion on the root since start-up, on monitor 0
    drain();
    EXPECT_EQ(selmon, mon(1));
    warppointer(cdpy, 1300, 400);
    warppointer(cdpy, 400, 400);  // crossing now counts
    drain();
    EXPECT_EQ(selmon, mon(0));
}

TEST_F(FocusXephyr, EmptyMonitorUnderThePointerTakesTheFocus) {
    TestWindow only(cdpy, floating({50, 50, 200, 100}));
    only.map();
    drain();
    warppointer(cdpy, 400, 400);
    drain();
    warppointer(cdpy, 1300, 400);  // over the root into monitor 1, which has no client
    drain();
    EXPECT_EQ(selmon, mon(1));
    expectrootfocus();
    EXPECT_EQ(mon(0)->sel, client(only));
}

TEST_F(FocusXephyr, RootEnterIsHonouredInEveryMode) {
    twoclients();
    warppointer(cdpy, 1300, 400);  // monitor 1, on the root
    drain();
    for (int mode : {NotifyNormal, NotifyGrab, NotifyUngrab}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        focus(client(*a));
        drain();
        ASSERT_EQ(selmon, mon(0));
        XEvent ev = crossing(root, mode, NotifyInferior);
        enternotify(&ev);
        drain();
        EXPECT_EQ(selmon, mon(1));
        expectfocused(*b);
    }
}

}  // namespace
