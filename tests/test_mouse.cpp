// Moving and resizing clients with Mod1 and the mouse, driven by real pointer input.
#include "harness.h"
// kiv's headers after the harness: Xlib's None must not meet GoogleTest's.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

#include "config.h"
#include "kiv.h"
#include "layout.h"
#include "model.h"
#include "tags.h"
#include "wm.h"

namespace {

struct MouseTest : KivFixture {
    // Lets kiv handle its queue up to the button press, which runs the drag to its end.
    void runpress() {
        XSync(dpy, False);
        for (;;) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            dispatch(&ev);
            if (ev.type == ButtonPress) {
                return;
            }
        }
    }

    Client *floating(TestWindow &w) {
        Client *c = adopt(w);
        EXPECT_TRUE(c && c->isfloating);
        return c;
    }

    void drag(unsigned int button, Point from, const std::vector<Point> &path) {
        queuedrag(cdpy, button, from, path);
        runpress();
        drain();
    }
};

WindowSpec floatspec(Rect geom) {
    WindowSpec spec;
    spec.geom = geom;
    spec.klass = "Gimp";  // floats by rule
    return spec;
}

struct SnapCase {
    int startx, dx;
    int expectx;
};

TEST_F(MouseTest, MoveSnapsToTheEdgesWithinThirtyTwoPixels) {
    const int area = 1280;
    const SnapCase cases[] = {
        {100, -69, 0},                             // left edge 31 px from the area's edge: snaps
        {100, -68, 32},                            // 32 px: stays
        {100, 1280 - 200 - 31 - 100, area - 200},  // right edge 31 px away: snaps
        {100, 1280 - 200 - 32 - 100, area - 200 - 32},
    };
    for (const SnapCase &k : cases) {
        TestWindow w(cdpy, floatspec({k.startx, 300, 200, 100}));
        Client *c = floating(w);
        ASSERT_EQ(c->x, k.startx);
        drag(Button1, {k.startx + 50, 350},
             {{k.startx + 50 + k.dx / 2, 350}, {k.startx + 50 + k.dx, 350}});
        EXPECT_EQ(c->x, k.expectx) << "moved by " << k.dx;
        EXPECT_EQ(rootgeom(cdpy, w.win).x, k.expectx);
        EXPECT_EQ(c->y, 300);
    }
}

TEST_F(MouseTest, NearBothEdgesTheLeftWins) {
    TestWindow w(cdpy, floatspec({10, 300, 1270, 100}));
    Client *c = floating(w);
    ASSERT_EQ(c->x, 10);
    drag(Button1, {600, 350}, {{595, 350}});
    EXPECT_EQ(c->x, 0);
}

TEST_F(MouseTest, TiledClientFloatsOnlyPastTheThreshold) {
    TestWindow a(cdpy), b(cdpy);
    a.map();
    Client *cb = adopt(b);
    ASSERT_EQ(cb->x, 0);
    drag(Button1, {100, 100}, {{116, 100}, {132, 100}});
    EXPECT_FALSE(cb->isfloating) << "32 pixels: still tiled";
    EXPECT_EQ(rootgeom(cdpy, b.win).x, 0);

    drag(Button1, {100, 100}, {{133, 100}});
    EXPECT_TRUE(cb->isfloating) << "33 pixels: floating";
    EXPECT_EQ(cb->x, 33);
    EXPECT_TRUE(isabove(cdpy, b.win, a.win));
}

TEST_F(MouseTest, InTheFloatingLayoutTheClientFollowsAtOnce) {
    Arg floatlayout = {.v = &layouts[1]};
    setlayout(&floatlayout);
    WindowSpec spec;
    spec.geom = {300, 300, 200, 100};
    TestWindow w(cdpy, spec);
    Client *c = adopt(w);
    ASSERT_FALSE(c->isfloating);
    drag(Button1, {350, 350}, {{355, 357}});
    EXPECT_EQ((Rect{c->x, c->y, c->w, c->h}), (Rect{305, 307, 200, 100}));
    EXPECT_FALSE(c->isfloating);
}

TEST_F(MouseTest, ResizeFollowsTheCornerAndWarpsThePointer) {
    WindowSpec spec = floatspec({100, 100, 200, 100});
    XSizeHints inc{};
    inc.flags = PResizeInc;
    inc.width_inc = inc.height_inc = 10;
    spec.normalhints = inc;
    TestWindow w(cdpy, spec);
    Client *c = floating(w);
    // the pointer asks for 301 x 201; the increments make it 300 x 200
    drag(Button3, {150, 150}, {{400, 300}});
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{100, 100, 300, 200}));
    int x, y, dx, dy;
    unsigned int mask;
    Window r, child;
    XQueryPointer(cdpy, DefaultRootWindow(cdpy), &r, &child, &x, &y, &dx, &dy, &mask);
    EXPECT_EQ(x, 100 + 300 - 1) << "the pointer ends on the client's new corner";
    EXPECT_EQ(y, 100 + 200 - 1);

    drag(Button3, {150, 150}, {{50, 50}});
    EXPECT_EQ(c->w, 1) << "never below 1x1";
    EXPECT_EQ(c->h, 1);
}

TEST_F(MouseTest, TiledClientFloatsByResizeOnlyWhileItFits) {
    TestWindow a(cdpy), b(cdpy);
    a.map();
    Client *cb = adopt(b);
    drag(Button3, {100, 100}, {{400, 300}});
    EXPECT_TRUE(cb->isfloating);
    EXPECT_EQ((Rect{cb->x, cb->y, cb->w, cb->h}), (Rect{0, 0, 401, 301}));
}

// A drag started on a client that is not focused: the press focuses it, and the drag moves or
// resizes it, with no lock on and with Num Lock and Caps Lock on.
TEST_F(MouseTest, DragStartedOnAnUnfocusedClientMovesOrResizesIt) {
    struct Case {
        const char *what;
        unsigned int button;
        Point to;
        Rect expect;
    };
    const Case cases[] = {
        {"move", Button1, {190, 150}, {140, 100, 200, 100}},
        {"resize", Button3, {400, 300}, {100, 100, 301, 201}},
    };
    for (bool locks : {false, true}) {
        if (locks) {
            for (KeySym sym : {XK_Num_Lock, XK_Caps_Lock}) {
                KeyCode code = XKeysymToKeycode(cdpy, sym);
                XTestFakeKeyEvent(cdpy, code, True, CurrentTime);
                XTestFakeKeyEvent(cdpy, code, False, CurrentTime);
            }
            XSync(cdpy, False);
            drain();
            Window r, child;
            int rx, ry, x, y;
            unsigned int mask = 0;
            XQueryPointer(cdpy, DefaultRootWindow(cdpy), &r, &child, &rx, &ry, &x, &y, &mask);
            ASSERT_EQ(mask & (Mod2Mask | LockMask), unsigned(Mod2Mask | LockMask));
        }
        for (const Case &k : cases) {
            SCOPED_TRACE(::testing::Message() << k.what << (locks ? ", both locks on" : ""));
            TestWindow w(cdpy, floatspec({100, 100, 200, 100}));
            TestWindow other(cdpy, floatspec({700, 400, 200, 100}));
            Client *c = floating(w);
            ASSERT_NE(floating(other), nullptr);
            ASSERT_NE(selmon->sel, c);
            drag(k.button, {150, 150}, {{170, 150}, k.to});
            EXPECT_EQ(selmon->sel, c);
            EXPECT_EQ(inputfocus(cdpy), w.win);
            EXPECT_EQ((Rect{c->x, c->y, c->w, c->h}), k.expect);
            EXPECT_EQ(rootgeom(cdpy, w.win), k.expect);
        }
    }
}

TEST_F(MouseTest, AWindowMappedDuringADragIsAdoptedAtOnce) {
    TestWindow w(cdpy, floatspec({100, 100, 200, 100}));
    Client *c = floating(w);
    Display *other = XOpenDisplay(server->display().c_str());
    ASSERT_NE(other, nullptr);
    {
        TestWindow late(other);
        queuedrag(cdpy, Button1, {150, 150}, {{170, 150}, {190, 150}});
        late.map();
        XSync(other, False);  // the map request queues behind the button press
        runpress();
        EXPECT_NE(wintoclient(late.win), nullptr) << "adopted inside the drag's own loop";
        drain();
    }
    XCloseDisplay(other);
    EXPECT_EQ(c->x, 140);
}

// What a client does to its other window while the user drags one: the drag serves the events
// in the order the server sent them, so that a map request is not judged against the report of
// an unmap or destroy that came before it, and it moves the window it started with.
struct DuringDrag {
    const char *what;
    // acts on other (or maps fresh) and names the window that must end up managed and mapped
    Window (*act)(Display *d, TestWindow &other, TestWindow &parent, TestWindow &fresh);
};

constexpr DuringDrag duringdrags[] = {
    {"destroyed, and its id reused by a new window that is mapped",
     [](Display *d, TestWindow &other, TestWindow &, TestWindow &) {
         XDestroyWindow(d, other.win);
         Window w = createwithid(d, other.win);
         XMapWindow(d, w);
         return w;
     }},
    {"unmapped and mapped again",
     [](Display *d, TestWindow &other, TestWindow &, TestWindow &) {
         XUnmapWindow(d, other.win);
         XMapWindow(d, other.win);
         return other.win;
     }},
    {"reparented away and back, and mapped",
     [](Display *d, TestWindow &other, TestWindow &parent, TestWindow &) {
         XReparentWindow(d, other.win, parent.win, 0, 0);
         XReparentWindow(d, other.win, DefaultRootWindow(d), 0, 0);
         XMapWindow(d, other.win);
         return other.win;
     }},
    {"a new window mapped",
     [](Display *d, TestWindow &, TestWindow &, TestWindow &fresh) {
         XMapWindow(d, fresh.win);
         return fresh.win;
     }},
};

// The input of a drag holds the client connection that plays it until the drag's end: the
// windows acted on meanwhile belong to another.
struct MouseDuringTest : MouseTest {
    Display *od = nullptr;
    void SetUp() override {
        MouseTest::SetUp();
        od = XOpenDisplay(server->display().c_str());
        ASSERT_NE(od, nullptr);
    }
    void TearDown() override {
        if (od) {
            XCloseDisplay(od);
        }
        MouseTest::TearDown();
    }
};

TEST_F(MouseDuringTest, EventsDuringADragAreServedInOrderAndTheDragKeepsItsClient) {
    for (const DuringDrag &k : duringdrags) {
        SCOPED_TRACE(k.what);
        TestWindow other(od), parent(od), fresh(od), dragged(od);
        other.map();
        Client *c = adopt(dragged);
        ASSERT_FALSE(c->isfloating);
        ASSERT_EQ(c->x, 0);
        queuedrag(cdpy, Button1, {100, 100}, {{150, 100}, {200, 100}});
        Window expect = k.act(od, other, parent, fresh);
        XSync(od, False);  // behind the button press in kiv's queue, ahead of the motions
        runpress();
        drain();
        Client *e = wintoclient(expect);
        EXPECT_TRUE(isviewable(cdpy, expect));
        std::vector<Window> list = clientlist(cdpy);
        EXPECT_EQ(std::count(list.begin(), list.end(), expect), 1);
        EXPECT_TRUE(e && !e->isfloating) << (e ? "the drag toggled another client" : "lost");
        EXPECT_TRUE(c->isfloating) << "the dragged client stayed tiled";
        EXPECT_EQ(rootgeom(cdpy, dragged.win).x, 100) << "the dragged client did not follow";
    }
}

// Pointer events that another client sends during a drag: a release must not end it, a motion
// must not steer it. The user's own path moves the dragged tiled window by dx.
struct SentDuringDrag {
    const char *what;
    int type;
    int dx;
    bool floats;
};

constexpr SentDuringDrag sentduringdrags[] = {
    {"a client's button release", ButtonRelease, 100, true},
    {"a client's motion far away", MotionNotify, 10, false},
};

TEST_F(MouseDuringTest, PointerEventsAClientSendsDoNotDriveADrag) {
    for (const SentDuringDrag &k : sentduringdrags) {
        SCOPED_TRACE(k.what);
        TestWindow other(od), dragged(od);
        other.map();
        Client *c = adopt(dragged);
        ASSERT_FALSE(c->isfloating);
        queuedrag(cdpy, Button1, {100, 100}, {{100 + k.dx / 2, 100}, {100 + k.dx, 100}});
        XEvent ev{};
        ev.xbutton.type = k.type;  // the pointer fields of both events lie alike
        ev.xbutton.window = ev.xbutton.root = DefaultRootWindow(od);
        ev.xbutton.x_root = ev.xbutton.x = 900;
        ev.xbutton.y_root = ev.xbutton.y = 500;
        ev.xbutton.time = 1000000;  // past the throttle
        ev.xbutton.button = Button1;
        ev.xbutton.state = Mod1Mask | Button1Mask;
        ev.xbutton.same_screen = True;
        XSendEvent(od, DefaultRootWindow(od), False, ButtonPressMask | PointerMotionMask, &ev);
        XSync(od, False);
        runpress();
        drain();
        EXPECT_EQ(c->isfloating, k.floats ? 1 : 0);
        EXPECT_EQ(rootgeom(cdpy, dragged.win).x, k.floats ? k.dx : 0);
    }
}

// The dragged window destroyed during the drag: the drag ends there, before the button is
// released, and acts on no client that is gone.
TEST_F(MouseDuringTest, DragEndsWhenTheDraggedClientGoesAway) {
    TestWindow other(od), dragged(od, floatspec({100, 100, 200, 100}));
    other.map();
    floating(dragged);
    queuedrag(cdpy, Button1, {150, 150}, {{170, 150}, {190, 150}});
    dragged.destroy();
    XSync(od, False);
    runpress();
    Window r, child;
    int rx, ry, x, y;
    unsigned int mask = 0;
    XQueryPointer(od, DefaultRootWindow(od), &r, &child, &rx, &ry, &x, &y, &mask);
    EXPECT_TRUE(mask & Button1Mask) << "the drag went on to the button's release";
    drain();
    EXPECT_EQ(managed(), std::vector<Window>{other.win});
}

TEST_F(MouseTest, WithoutSelectionOrFullscreenNothingHappens) {
    Arg none{};
    movemouse(&none);  // no client: returns without grabbing
    EXPECT_EQ(XGrabPointer(cdpy, DefaultRootWindow(cdpy), False, 0, GrabModeAsync, GrabModeAsync,
                           None, None, CurrentTime),
              GrabSuccess);
    XUngrabPointer(cdpy, CurrentTime);

    WindowSpec spec;
    spec.state = {"_NET_WM_STATE_FULLSCREEN"};
    TestWindow w(cdpy, spec);
    w.map();
    drain();
    ASSERT_TRUE(selmon->sel && selmon->sel->isfullscreen);
    resizemouse(&none);
    movemouse(&none);
    EXPECT_EQ(XGrabPointer(cdpy, DefaultRootWindow(cdpy), False, 0, GrabModeAsync, GrabModeAsync,
                           None, None, CurrentTime),
              GrabSuccess)
        << "kiv holds no grab";
    XUngrabPointer(cdpy, CurrentTime);
}

struct MouseMonitorsTest : MouseTest {
    MouseMonitorsTest() { screens = {{0, 0, 800, 600}, {800, 0, 640, 480}}; }
};

TEST_F(MouseMonitorsTest, DropOnAnotherMonitorHandsTheClientOver) {
    Monitor *left = mons, *right = mons->next;
    selmon = left;
    Arg three = {.ui = 0x4};
    selmon = right;
    view(&three);
    selmon = left;
    TestWindow w(cdpy, floatspec({100, 100, 200, 100}));
    Client *c = floating(w);
    ASSERT_EQ(c->mon, left);
    drag(Button1, {150, 150}, {{500, 150}, {900, 150}});
    EXPECT_EQ(c->mon, right);
    EXPECT_EQ(selmon, right);
    EXPECT_EQ(right->sel, c);
    EXPECT_EQ(c->tags, 0x4u) << "takes the target's tag set";
    EXPECT_EQ(inputfocus(cdpy), w.win);
    EXPECT_EQ(left->sel, nullptr);
}

TEST_F(MouseMonitorsTest, TiledClientLargerThanTheAreaStaysTiled) {
    Monitor *left = mons;
    selmon = left;
    TestWindow a(cdpy), b(cdpy);
    a.map();
    Client *cb = adopt(b);
    ASSERT_EQ(cb->mon, left);
    Rect tiled = rootgeom(cdpy, b.win);
    // wider than the left monitor's window area: the resize is not taken
    drag(Button3, {100, 100}, {{1000, 300}});
    EXPECT_FALSE(cb->isfloating);
    EXPECT_EQ(rootgeom(cdpy, b.win), tiled);
}

TEST_F(MouseMonitorsTest, DropWhereNoMonitorIsLeavesTheClient) {
    Monitor *left = mons;
    selmon = left;
    TestWindow w(cdpy, floatspec({100, 100, 200, 100}));
    Client *c = floating(w);
    // below the right screen, which is shorter: no monitor's area is touched
    drag(Button1, {150, 150}, {{1000, 550}, {1250, 700}});
    EXPECT_EQ(c->mon, left);
    EXPECT_EQ(selmon, left);
}

}  // namespace
