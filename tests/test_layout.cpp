// Tests of arrangement: tile and monocle, showing and hiding, stacking, the layout commands.
#include "harness.h"
// kiv's headers after the harness: Xlib's None must not meet GoogleTest's.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "config.h"
#include "defer.h"
#include "focus.h"
#include "geom.h"
#include "kiv.h"
#include "layout.h"
#include "model.h"
#include "props.h"
#include "stacking.h"
#include "tags.h"

namespace {

// setlayout() compares and stores pointers into layouts, so these Args hold the addresses of its
// elements and the tests below check lt[] against the same addresses. Index 0 is tile, 1 floating
// and 2 monocle.
const Arg tilelayout{.v = &layouts[0]};
const Arg floatinglayout{.v = &layouts[1]};
const Arg monoclelayout{.v = &layouts[2]};
const Arg noarg{};

// kiv's own record of a client, as opposed to rootgeom(), which asks the server. The two differ
// while a client is hidden: the window lies off the screen but the record keeps the place to
// return to.
Rect recorded(const Client *c) {
    return {c->x, c->y, c->w, c->h};
}

// kiv runs inside the test process, so a test calls its functions directly and reads selmon and
// the client records. Such calls go out on dpy while geometry is read on cdpy, hence the flush()
// and XSync(dpy) between a direct call and the check that follows it.
struct LayoutArrange : KivFixture {
    // Maps a window and lets kiv adopt it; new clients head the client list.
    TestWindow &add(WindowSpec spec = {}) {
        TestWindow &w = windows.make(spec);
        w.map();
        drain();
        // EXPECT, because GoogleTest's ASSERT macros return without a value and do not compile in
        // a function that returns something.
        EXPECT_NE(wintoclient(w.win), nullptr);
        return w;
    }
    Client *client(const TestWindow &w) { return wintoclient(w.win); }
    // The server's geometry of the clients of the selected monitor, in client-list order.
    std::vector<Rect> tiles() {
        // The newest window comes first. After add() three times under tile with one master, v[0]
        // is the third window, in the master column, and v[2] the first, at the foot of the stack.
        std::vector<Rect> v;
        for (Client *c = selmon->clients; c; c = c->next) {
            v.push_back(rootgeom(cdpy, c->win));
        }
        return v;
    }
    // The given windows in the server's stacking order, bottom to top.
    std::vector<Window> order(std::initializer_list<const TestWindow *> ws) {
        // Windows the test did not name are skipped, so the result holds relative order: back() is
        // the highest of those given, not necessarily the top of the whole screen.
        std::vector<Window> v;
        for (Window s : stacking(cdpy)) {
            for (const TestWindow *w : ws) {
                if (w->win == s) {
                    v.push_back(s);
                }
            }
        }
        return v;
    }
    // Puts an enter event into kiv's queue, as if the pointer had crossed into w.
    static void queueenter(Window w) {
        XEvent ev{};
        ev.xcrossing.type = EnterNotify;
        ev.xcrossing.display = dpy;
        ev.xcrossing.window = w;
        // NextRequest is the serial the next request will get, so one less is that of the last
        // request issued, the highest an event from the server could carry at this point.
        ev.xcrossing.serial = NextRequest(dpy) - 1;  // as if the server made it now
        // The event goes to the head of the local queue of dpy without passing through the server,
        // so it is there for the very next call that looks at the queue.
        XPutBackEvent(dpy, &ev);
    }
    // An enter event that kiv would serve: one that its own restacking did not cause.
    static bool enterpending() {
        XEvent ev;
        // XCheckTypedEvent does not wait, but it takes the event it finds off the queue. It is put
        // back so that asking changes nothing for a later check or for kiv. The first EnterNotify
        // found decides the answer.
        if (XCheckTypedEvent(dpy, EnterNotify, &ev)) {
            XPutBackEvent(dpy, &ev);
            return !owncrossing(&ev);
        }
        return false;
    }
};

WindowSpec floating(Rect geom) {
    WindowSpec spec;
    spec.geom = geom;
    spec.klass = "Gimp";  // floating by rule
    return spec;
}

// ---------------------------------------------------------------------------------------------
// tile

struct TileCase {
    // The screen is sw by sh, nmaster is the absolute count wanted and n the number of windows
    // added. The first rectangle of expect belongs to the window added last.
    const char *what;
    int sw, sh, nmaster, n;
    std::vector<Rect> expect;  // in client-list order
};

// GoogleTest prints a parameter with this operator; without it a failing case would show as raw
// bytes.
std::ostream &operator<<(std::ostream &os, const TileCase &k) {
    return os << k.what;
}

struct LayoutTile : LayoutArrange, ::testing::WithParamInterface<TileCase> {
    // GoogleTest constructs the fixture before it calls SetUp(), so the screen size of the case is
    // in place when the base fixture sets up.
    LayoutTile() {
        xvfbw = GetParam().sw;
        xvfbh = GetParam().sh;
    }
};

TEST_P(LayoutTile, ColumnsFollowTheTable) {
    const TileCase &k = GetParam();
    // incnmaster() takes a difference, so the count in the table is turned into one: from a start
    // of 1, a case with nmaster 0 passes -1 and one with 3 passes +2.
    const Arg change{.i = k.nmaster - selmon->nmaster};
    incnmaster(&change);
    for (int i = 0; i < k.n; i++) {
        add();
    }
    // A client's height is what is left of the column divided by the clients still to place. For
    // three in 800 pixels: 800/3 = 266, then 534/2 = 267, then 267. The master width is the
    // screen's times mfact, cut to an integer: 999 * 0.55 = 549.45 gives 549 and leaves 450 for
    // the stack.
    EXPECT_EQ(tiles(), k.expect);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Layout, LayoutTile, ::testing::Values(
    TileCase{"master and two stacked", 1000, 800, 1, 3,
             {{0, 0, 550, 800}, {550, 0, 450, 400}, {550, 400, 450, 400}}},
    TileCase{"the last of a column takes the remainder", 1000, 1000, 0, 3,
             {{0, 0, 1000, 333}, {0, 333, 1000, 333}, {0, 666, 1000, 334}}},
    TileCase{"no master column", 1000, 800, 0, 2, {{0, 0, 1000, 400}, {0, 400, 1000, 400}}},
    TileCase{"all fit the master column", 1000, 1000, 3, 3,
             {{0, 0, 1000, 333}, {0, 333, 1000, 333}, {0, 666, 1000, 334}}},
    TileCase{"fewer than nmaster", 1000, 800, 2, 1, {{0, 0, 1000, 800}}},
    TileCase{"the master width is truncated", 999, 800, 1, 2,
             {{0, 0, 549, 800}, {549, 0, 450, 800}}},
    TileCase{"two columns of several", 1000, 800, 2, 5,
             {{0, 0, 550, 400}, {0, 400, 550, 400},
              {550, 0, 450, 266}, {550, 266, 450, 267}, {550, 533, 450, 267}}}),
    [](const ::testing::TestParamInfo<TileCase> &p) {
        // GoogleTest accepts only letters, digits and underscores in the name of a case, so "no
        // master column" becomes "no_master_column". Two descriptions must not become the same
        // name.
        std::string s = p.param.what;
        // The lambda takes unsigned char because isalnum() is undefined for negative values, which
        // a plain char may hold.
        std::replace_if(
            s.begin(), s.end(), [](unsigned char ch) { return !std::isalnum(ch); }, '_');
        return s;
    });
// clang-format on

TEST_F(LayoutArrange, TileGivesWhatIsLeftWhenHintsTookTheColumn) {
    const Arg two{.i = +2};
    incnmaster(&two);  // three master clients, three stack clients
    XSizeHints tall{};
    tall.flags = PMinSize;
    tall.min_height = 900;  // taller than the 800 pixels of the column
    XSizeHints some{};
    some.flags = PMinSize;
    some.min_height = 50;
    WindowSpec plain, talls, somes;
    talls.normalhints = tall;
    somes.normalhints = some;
    // Added from the last place to the first, since a new client heads the list: the list ends up
    // as m1, m2, m3, s1, s2, s3, and with nmaster 3 the first three form the master column.
    TestWindow &s3 = add(somes), &s2 = add(plain), &s1 = add(talls);
    TestWindow &m3 = add(plain), &m2 = add(plain), &m1 = add(talls);
    // nothing is left below a tall client: 1 pixel each, never a wrapped height
    EXPECT_EQ(rootgeom(cdpy, m1.win).h, 900);
    // m1 used 900 of 800 pixels, so the remainder is -100. Passed on as an unsigned window size it
    // would be huge, so the height is held at 1.
    EXPECT_EQ(rootgeom(cdpy, m2.win).h, 1);
    EXPECT_EQ(rootgeom(cdpy, m3.win).h, 1);
    EXPECT_EQ(rootgeom(cdpy, s1.win).h, 900);
    EXPECT_EQ(rootgeom(cdpy, s2.win).h, 1);
    EXPECT_EQ(rootgeom(cdpy, s3.win).h, 50) << "1 pixel, then the client's minimum";
    // 1280 * 0.55 = 704: the heights that ran over leave the split between the columns alone.
    EXPECT_EQ(rootgeom(cdpy, m2.win).w, 704);
    EXPECT_EQ(rootgeom(cdpy, s2.win).x, 704);
}

// ---------------------------------------------------------------------------------------------
// monocle

TEST_F(LayoutArrange, MonocleCountsTheVisibleAndFillsWithTheTiled) {
    setlayout(&monoclelayout);
    EXPECT_STREQ(selmon->layoutsymbol, "[M]") << "no visible client";
    TestWindow &f1 = add(floating({10, 10, 100, 100}));
    TestWindow &t = add();
    TestWindow &f2 = add(floating({20, 20, 200, 100}));
    // The count takes in floating clients, two here besides the tiled one, though the layout
    // resizes the tiled one alone.
    EXPECT_STREQ(selmon->layoutsymbol, "[3]");
    EXPECT_EQ(rootgeom(cdpy, t.win), (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(rootgeom(cdpy, f1.win), (Rect{10, 10, 100, 100}));
    EXPECT_EQ(rootgeom(cdpy, f2.win), (Rect{20, 20, 200, 100}));

    // The ui of an Arg is a mask of tags, not a number: 2 is the bit of the second tag. Nothing is
    // on it, so the symbol falls back to the plain one.
    const Arg tag2{.ui = 2};
    view(&tag2);
    drain();
    EXPECT_STREQ(selmon->layoutsymbol, "[M]");
}

TEST_F(LayoutArrange, MonocleStacksTheSelectedTiledClientOnTop) {
    setlayout(&monoclelayout);
    TestWindow &a = add(), &b = add(), &c = add();
    EXPECT_EQ(rootgeom(cdpy, a.win), (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(rootgeom(cdpy, b.win), (Rect{0, 0, 1280, 800}));
    focus(client(a));
    restack(selmon);
    flush();
    XSync(dpy, False);
    EXPECT_EQ(order({&a, &b, &c}).back(), a.win);
    focus(client(b));
    restack(selmon);
    flush();
    XSync(dpy, False);
    // The focus stack is now b, a, c from its head, and the windows lie in that order from the top
    // down. The client focused before, a, is thus directly below b, and c is at the bottom.
    EXPECT_EQ(order({&a, &b, &c}), (std::vector<Window>{c.win, a.win, b.win}));
}

// ---------------------------------------------------------------------------------------------
// showhide

TEST_F(LayoutArrange, HiddenClientsMoveLeftByTwiceTheirWidthAndComeBack) {
    TestWindow &f = add(floating({100, 50, 800, 300}));
    TestWindow &t = add();
    XWindowChanges wc{};
    wc.border_width = 5;
    XConfigureWindow(cdpy, t.win, CWBorderWidth, &wc);
    drain();
    // The new border does not change the tile until the next arrangement. Then the border comes
    // off the client's size on both sides: 1280 - 2 * 5 = 1270 and 800 - 2 * 5 = 790.
    arrange(selmon);
    flush();
    XSync(dpy, False);
    ASSERT_EQ(rootgeom(cdpy, t.win), (Rect{0, 0, 1270, 790}));

    const Arg tag2{.ui = 2}, tag1{.ui = 1};
    view(&tag2);
    drain();
    // x becomes minus twice the outer width and y stays. For f, without a border, that is -2 * 800
    // = -1600; for t, -2 * (1270 + 2 * 5) = -2560.
    EXPECT_EQ(rootgeom(cdpy, f.win), (Rect{-1600, 50, 800, 300}));
    EXPECT_EQ(rootgeom(cdpy, t.win), (Rect{-2560, 0, 1270, 790})) << "the outer width counts";
    // The records still hold the visible places. Were the hidden x written into them, the view of
    // tag 1 below would have nothing to bring the windows back to.
    EXPECT_EQ(recorded(client(f)), (Rect{100, 50, 800, 300}));
    EXPECT_EQ(recorded(client(t)), (Rect{0, 0, 1270, 790}));

    view(&tag1);
    drain();
    EXPECT_EQ(rootgeom(cdpy, f.win), (Rect{100, 50, 800, 300}));
    EXPECT_EQ(rootgeom(cdpy, t.win), (Rect{0, 0, 1270, 790}));
}

TEST_F(LayoutArrange, OverlayClientIsHiddenButNotBroughtBack) {
    WindowSpec overlay = floating({300, 200, 100, 100});
    overlay.klass = "mirabel-arm";
    TestWindow &o = add(overlay);
    ASSERT_TRUE(client(o)->isoverlay);
    // adoption maps it off the screen and the arrangement leaves it there
    EXPECT_EQ(rootgeom(cdpy, o.win), (Rect{300 + 2 * 1280, 200, 100, 100}));

    const Arg tag2{.ui = 2}, tag1{.ui = 1};
    view(&tag2);
    drain();
    // Hiding treats it as any other client, -2 * 100 = -200. The difference shows on the way back,
    // where the view of its tag leaves it at -200.
    EXPECT_EQ(rootgeom(cdpy, o.win), (Rect{-200, 200, 100, 100}));
    view(&tag1);
    drain();
    EXPECT_EQ(rootgeom(cdpy, o.win), (Rect{-200, 200, 100, 100})) << "it places itself";

    // The client's own configure request is what brings it onto the screen. The mask names x and y
    // alone, so the size stays 100 by 100.
    XWindowChanges wc{};
    wc.x = 40;
    wc.y = 30;
    XConfigureWindow(cdpy, o.win, CWX | CWY, &wc);
    drain();
    EXPECT_EQ(rootgeom(cdpy, o.win), (Rect{40, 30, 100, 100}));
}

TEST_F(LayoutArrange, FloatingLayoutPullsBackButNeverResizesFullscreen) {
    TestWindow &t = add();
    setlayout(&floatinglayout);
    XWindowChanges wc{};
    wc.x = 2000;  // a tiled client under the floating layout goes where it asks
    XConfigureWindow(cdpy, t.win, CWX, &wc);
    drain();
    ASSERT_EQ(rootgeom(cdpy, t.win).x, 2000);
    // The window is 1280 wide, as wide as the area, so once its right edge is back at 1280 its x
    // is 0.
    arrange(selmon);
    flush();
    XSync(dpy, False);
    EXPECT_EQ(rootgeom(cdpy, t.win), (Rect{0, 0, 1280, 800})) << "back to the area's edge";

    // A maximum well below the screen's size: if the arrangement applied the hints to the
    // fullscreen client, it would shrink to 300 by 200.
    XSizeHints small{};
    small.flags = PMaxSize;
    small.max_width = 300;
    small.max_height = 200;
    WindowSpec spec;
    spec.normalhints = small;
    TestWindow &f = add(spec);
    setfullscreen(client(f), 1);
    arrange(selmon);
    flush();
    XSync(dpy, False);
    EXPECT_EQ(rootgeom(cdpy, f.win), (Rect{0, 0, 1280, 800})) << "the hints are not applied";
}

TEST_F(LayoutArrange, ViewMovesEachWindowOnce) {
    TestWindow &a = add(), &b = add(), &c = add();
    // Created after the three adoptions, so that the moves tiling made while the windows were
    // added are not among those it reports.
    Recorder watch(server->display());  // seen from a third connection
    const Arg tag2{.ui = 2}, tag1{.ui = 1};
    auto movedonce = [&] {  // each window moved, once, sorted
        std::vector<Window> v = watch.moved();
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    };
    view(&tag2);
    drain();
    // The windows are compared sorted by id. Xlib hands out rising ids on a connection, so the
    // order of creation a, b, c is the sorted order too.
    EXPECT_EQ(movedonce(), (std::vector<Window>{a.win, b.win, c.win}));
    view(&tag1);
    drain();
    EXPECT_EQ(movedonce(), (std::vector<Window>{a.win, b.win, c.win}));
}

// ---------------------------------------------------------------------------------------------
// restack

TEST_F(LayoutArrange, RestackChainsTheTiledBelowTheSelectedInFocusOrder) {
    TestWindow &a = add(), &b = add(), &c = add();  // focus stack c, b, a
    // scramble the stacking order kiv wants: c at the bottom, b on top
    raisewindow(a.win);
    raisewindow(b.win);
    stackstep({StackStep::Lowering, NextRequest(dpy) - 1, true, c.win, None, {}});
    flush();
    XSync(dpy, False);
    // Checked first, so that the order expected after restack() cannot simply be the one that was
    // there already.
    ASSERT_EQ(order({&a, &b, &c}), (std::vector<Window>{c.win, a.win, b.win}));
    restack(selmon);
    flush();
    XSync(dpy, False);
    // The selected c goes on top and each next client of the focus stack directly below the one
    // before: c, b, a from the top down, which is a, b, c in the order listed here.
    EXPECT_EQ(order({&a, &b, &c}), (std::vector<Window>{a.win, b.win, c.win}));

    focus(client(a));  // focus stack a, c, b
    restack(selmon);
    flush();
    XSync(dpy, False);
    EXPECT_EQ(order({&a, &b, &c}), (std::vector<Window>{b.win, c.win, a.win}));
}

TEST_F(LayoutArrange, RestackRaisesOnlyTheSelectedFloatingClient) {
    TestWindow &f1 = add(floating({0, 0, 100, 100}));
    TestWindow &f2 = add(floating({50, 50, 100, 100}));
    TestWindow &t1 = add(), &t2 = add();  // focus stack t2, t1, f2, f1
    // Puts t1 above t2, the reverse of their focus order, so that restack() has a tiled pair to
    // correct as well as a floating client to raise.
    raisewindow(t2.win);
    raisewindow(t1.win);
    flush();
    XSync(dpy, False);
    ASSERT_EQ(order({&f1, &f2, &t1, &t2}), (std::vector<Window>{f1.win, f2.win, t2.win, t1.win}));
    focus(client(f1));  // focus stack f1, t2, t1, f2
    restack(selmon);
    flush();
    XSync(dpy, False);
    // f1 raised; t2 stays, t1 is put directly below it; f2 is not moved
    EXPECT_EQ(order({&f1, &f2, &t1, &t2}), (std::vector<Window>{f2.win, t1.win, t2.win, f1.win}));
}

TEST_F(LayoutArrange, FloatingLayoutRestackRaisesOnlyTheSelection) {
    TestWindow &a = add(), &b = add(), &c = add();
    setlayout(&floatinglayout);
    raisewindow(a.win);
    raisewindow(c.win);
    flush();
    XSync(dpy, False);
    ASSERT_EQ(order({&a, &b, &c}), (std::vector<Window>{b.win, a.win, c.win}));
    focus(client(b));
    // Queued before the restack, so the check at the end tells whether restack() itself took it
    // away.
    queueenter(a.win);
    restack(selmon);
    flush();
    XSync(dpy, False);
    // b comes from the bottom to the top, while a and c keep the order they had between them.
    EXPECT_EQ(order({&a, &b, &c}), (std::vector<Window>{a.win, c.win, b.win}));
    EXPECT_FALSE(enterpending()) << "restack drops the pending enter events";
}

// With no client selected restack() leaves before it touches the event queue, so the enter event
// stays for kiv to serve.
TEST_F(LayoutArrange, RestackWithoutSelectionKeepsTheEnterEvents) {
    ASSERT_EQ(selmon->sel, nullptr);
    queueenter(root);
    restack(selmon);
    flush();
    XSync(dpy, False);
    EXPECT_TRUE(enterpending());
}

TEST_F(LayoutArrange, ArrangeOfAllMonitorsRestacksNone) {
    TestWindow &a = add(), &b = add();  // b selected, on top
    raisewindow(a.win);
    flush();
    XSync(dpy, False);
    queueenter(a.win);
    // A null monitor means every monitor: the windows are shown, hidden and laid out, but the
    // stacking order and the queue stay as they are. Given one monitor, as below, arrange() also
    // restacks it, which puts the selected b back on top and drops the event.
    arrange(nullptr);
    flush();
    XSync(dpy, False);
    EXPECT_TRUE(enterpending());
    EXPECT_EQ(order({&a, &b}), (std::vector<Window>{b.win, a.win}));
    arrange(selmon);
    flush();
    XSync(dpy, False);
    EXPECT_FALSE(enterpending());
    EXPECT_EQ(order({&a, &b}), (std::vector<Window>{a.win, b.win}));
}

// ---------------------------------------------------------------------------------------------
// layout commands

TEST_F(LayoutArrange, SetlayoutSwapsAndRemembers) {
    TestWindow &w = add();
    // A monitor has two layout slots and sellt picks one. A different layout flips sellt and is
    // written into the slot it now picks, so tile stays in the other one and can be returned to.
    setlayout(&monoclelayout);
    EXPECT_EQ(selmon->lt[selmon->sellt], &layouts[2]);
    EXPECT_EQ(selmon->lt[selmon->sellt ^ 1], &layouts[0]);
    drain();
    EXPECT_STREQ(selmon->layoutsymbol, "[1]") << "arranged";
    // A flip here would put monocle in both slots and lose tile.
    setlayout(&monoclelayout);  // the current one again: no flip
    EXPECT_EQ(selmon->lt[selmon->sellt], &layouts[2]);
    EXPECT_EQ(selmon->lt[selmon->sellt ^ 1], &layouts[0]);
    // Without a layout to set, the slots swap and nothing is written: back to tile, then to
    // monocle and to tile again with the empty Arg below.
    setlayout(nullptr);
    EXPECT_EQ(selmon->lt[selmon->sellt], &layouts[0]);
    EXPECT_STREQ(selmon->layoutsymbol, "[]=");
    setlayout(&noarg);  // an Arg without a layout swaps too
    EXPECT_EQ(selmon->lt[selmon->sellt], &layouts[2]);
    setlayout(&noarg);
    EXPECT_EQ(selmon->lt[selmon->sellt], &layouts[0]);
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{0, 0, 1280, 800}));
}

TEST_F(LayoutArrange, SetlayoutWithoutSelectionArrangesNothing) {
    TestWindow &w = add();
    const Arg tag2{.ui = 2};
    view(&tag2);
    drain();
    ASSERT_EQ(selmon->sel, nullptr);
    // Sent on kiv's own connection: the server does not redirect requests of the client that
    // selected SubstructureRedirect, so the window moves without kiv handling a request for it. An
    // x of 5 at the end then proves that no arrangement ran.
    XMoveWindow(dpy, w.win, 5, 5);  // an arrangement would hide it again
    flush();
    XSync(dpy, False);
    setlayout(&monoclelayout);
    drain();
    EXPECT_EQ(selmon->lt[selmon->sellt], &layouts[2]);
    // The symbol is copied even though nothing is arranged.
    EXPECT_STREQ(selmon->layoutsymbol, "[M]");
    EXPECT_EQ(rootgeom(cdpy, w.win).x, 5);
}

TEST_F(LayoutArrange, IncnmasterStopsAtZeroAndStillArranges) {
    TestWindow &a = add();
    const Arg less{.i = -1}, more{.i = +1};
    incnmaster(&less);
    EXPECT_EQ(selmon->nmaster, 0);
    queueenter(a.win);
    incnmaster(&less);
    EXPECT_EQ(selmon->nmaster, 0);
    EXPECT_FALSE(enterpending()) << "arranged (and so restacked) all the same";
    // From 0 two steps give 2. Had the refused step been stored as -1, they would give 1.
    incnmaster(&more);
    incnmaster(&more);
    EXPECT_EQ(selmon->nmaster, 2);
}

TEST_F(LayoutArrange, TogglebarFlipsTheFlagOnlyAndRearranges) {
    TestWindow &a = add();
    queueenter(a.win);
    togglebar(&noarg);
    EXPECT_EQ(selmon->showbar, 1);
    // The bar has no height, so showing it sits it at the top edge and takes nothing from the
    // window area.
    EXPECT_EQ(selmon->bary, 0);
    EXPECT_EQ((Rect{selmon->wx, selmon->wy, selmon->ww, selmon->wh}), (Rect{0, 0, 1280, 800}));
    EXPECT_FALSE(enterpending());
    // Any nonzero value counts as shown, so 7 turns into 0; flipping just the lowest bit would
    // give 6.
    selmon->showbar = 7;
    togglebar(&noarg);
    EXPECT_EQ(selmon->showbar, 0);
    EXPECT_EQ(rootgeom(cdpy, a.win), (Rect{0, 0, 1280, 800}));
}

// ---------------------------------------------------------------------------------------------
// the layout state on records alone: a monitor without clients needs no server

struct LayoutState : ::testing::Test {
    // The monitor has no clients and no selection, so the functions under test find no window to
    // move or restack. The members set from mfact and nmaster start from the configured defaults.
    Monitor m{};
    LayoutState() {
        m.mfact = mfact;
        m.nmaster = nmaster;
        m.lt[0] = &layouts[0];
        m.lt[1] = &layouts[1];
        m.tagset[0] = m.tagset[1] = 1;
        // An origin away from 0, with x and y different, so that a result that forgot the
        // monitor's offset or mixed the axes would show.
        m.mx = m.wx = 10;
        m.my = m.wy = 20;
        m.mw = m.ww = 1000;
        m.mh = m.wh = 700;
        mons = selmon = &m;
    }
    // m dies with the fixture while mons and selmon are globals, so they must not go on pointing
    // at it when the next test runs.
    ~LayoutState() override { mons = selmon = nullptr; }
    // Steps mfact by f until a step is refused; the accepted values.
    std::vector<float> steps(float f) {
        std::vector<float> v;
        const Arg a{.f = f};
        // -1 is outside the range of mfact, so the loop runs at least once. The exact comparison
        // of floats holds because a refused step leaves the value untouched.
        for (float before = -1; before != m.mfact;) {
            before = m.mfact;
            setmfact(&a);
            if (m.mfact != before) {
                v.push_back(m.mfact);
            }
        }
        return v;
    }
};

TEST_F(LayoutState, MfactStepsStopAtTheBounds) {
    std::vector<float> up = steps(+0.05f);
    ASSERT_EQ(up.size(), 6u) << "0.60 .. 0.85; 0.90000010 is above 0.9";
    EXPECT_NEAR(up.back(), 0.85, 1e-6);
    // The steps up left 0.85; the way down is counted from the default again.
    m.mfact = mfact;
    std::vector<float> down = steps(-0.05f);
    ASSERT_EQ(down.size(), 8u) << "0.50 .. 0.15; 0.09999996 is below 0.1";
    EXPECT_NEAR(down.back(), 0.15, 1e-6);
}

TEST_F(LayoutState, MfactAboveOneSetsAbsolutely) {
    struct Case {
        float arg;
        float expect;
    };
    // An argument above 1 means the new value plus 1, and both 0.1 and 0.9 are still accepted.
    // 1.95 would give 0.95 and is refused. 1.0 changes nothing either: neither 0.0 nor a step to
    // 1.55 is in range.
    const Case cases[] = {
        {1.5f, 0.5f}, {1.05f, 0.55f}, {1.9f, 0.9f}, {1.1f, 0.1f}, {1.0f, 0.55f}, {1.95f, 0.55f},
    };
    for (const Case &k : cases) {
        // Each case starts from 0.55, which is therefore also what a refused argument leaves.
        m.mfact = mfact;
        const Arg a{.f = k.arg};
        setmfact(&a);
        EXPECT_FLOAT_EQ(m.mfact, k.expect) << "argument " << k.arg;
    }
}

TEST_F(LayoutState, MfactNeedsAnArgumentAndATilingLayout) {
    setmfact(nullptr);
    EXPECT_FLOAT_EQ(m.mfact, mfact);
    m.sellt = 1;  // the floating layout
    const Arg a{.f = 0.05f};
    setmfact(&a);
    EXPECT_FLOAT_EQ(m.mfact, mfact);
    // sellt still picks slot 1, but the slot now holds monocle, so the same step of 0.05 that was
    // just ignored is taken: 0.55 + 0.05 = 0.6.
    m.lt[1] = &layouts[2];
    setmfact(&a);
    EXPECT_FLOAT_EQ(m.mfact, 0.6f) << "monocle has an arrange function";
}

TEST_F(LayoutState, BarPositionFollowsShowbarAndTopbar) {
    struct Case {
        int showbar, topbar, bary;
    };
    // The monitor starts at y 20 and is 700 high: a bar at the top is at 20, one at the bottom at
    // 20 + 700 = 720, and a hidden one at 0.
    const Case cases[] = {{0, 1, 0}, {0, 0, 0}, {1, 1, 20}, {1, 0, 720}};
    for (const Case &k : cases) {
        m.showbar = k.showbar;
        m.topbar = k.topbar;
        // Values no monitor here has, so the checks below pass only if updatebarpos() computes
        // both again from my and mh.
        m.wy = m.wh = -1;
        updatebarpos(&m);
        EXPECT_EQ(m.bary, k.bary) << "showbar " << k.showbar << " topbar " << k.topbar;
        EXPECT_EQ(m.wy, 20);
        EXPECT_EQ(m.wh, 700);
    }
}

TEST_F(LayoutState, ArrangemonCopiesTheSymbol) {
    // Fills the whole array so that leftovers would be seen: a copy that stopped at the first NUL
    // would pass the string comparison but leave an x at index 15.
    memset(m.layoutsymbol, 'x', sizeof m.layoutsymbol);
    m.sellt = 1;
    arrangemon(&m);
    EXPECT_STREQ(m.layoutsymbol, "><>");
    EXPECT_EQ(m.layoutsymbol[15], '\0') << "the rest is filled with NULs";
}

}  // namespace
