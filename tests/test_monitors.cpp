// Monitor geometry: monitors from Xinerama's screens or the root, and their updates.
#include "harness.h"  // first: GoogleTest before Xlib

#include "config.h"
#include "kiv.h"
#include "model.h"
#include "monitor.h"
#include "wm.h"

namespace {

std::vector<Monitor *> monitors() {
    std::vector<Monitor *> v;
    for (Monitor *m = mons; m; m = m->next) {
        v.push_back(m);
    }
    return v;
}

Rect screenarea(const Monitor *m) {
    return {m->mx, m->my, m->mw, m->mh};
}
Rect windowarea(const Monitor *m) {
    return {m->wx, m->wy, m->ww, m->wh};
}
Rect clientrect(const Client *c) {
    return {c->x, c->y, c->w, c->h};
}

// The monitor list holds exactly these screen areas, numbered in order, window area alike.
void expectmonitors(const std::vector<Rect> &areas) {
    std::vector<Monitor *> ms = monitors();
    ASSERT_EQ(ms.size(), areas.size());
    for (size_t i = 0; i < ms.size(); i++) {
        SCOPED_TRACE("monitor " + std::to_string(i));
        EXPECT_EQ(ms[i]->num, static_cast<int>(i));
        EXPECT_EQ(screenarea(ms[i]), areas[i]);
        EXPECT_EQ(windowarea(ms[i]), areas[i]);
    }
}

std::vector<Client *> clientsof(const Monitor *m) {
    std::vector<Client *> v;
    for (Client *c = m->clients; c; c = c->next) {
        v.push_back(c);
    }
    return v;
}

bool instack(const Monitor *m, const Client *c) {
    for (Client *s = m->stack; s; s = s->snext) {
        if (s == c) {
            return true;
        }
    }
    return false;
}

void rootconfigure(int w, int h) {
    XEvent ev = configurenotifyevent(root, w, h);
    dispatch(&ev);
}

bool isrootconfigure(const XEvent &e) {
    return e.type == ConfigureNotify && e.xconfigure.window == root;
}

// Screens of the 1280x800 Xvfb for the seam: three columns, and two halves.
constexpr Rect colA{0, 0, 400, 800}, colB{400, 0, 400, 800}, colC{800, 0, 480, 800};
constexpr Rect halfA{0, 0, 640, 800}, halfB{640, 0, 640, 800};
constexpr Rect wholeroot{0, 0, 1280, 800};

// kiv started by the test on the Xvfb, after it has chosen the screens the seam reports.
struct SeamFixture : KivFixture {
    SeamFixture() { startinsetup = false; }
    void startwith(std::vector<Rect> fake, int px = 1, int py = 1) {
        setfakescreens(std::move(fake));
        warppointer(cdpy, px, py);
        startkiv();
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Start-up

struct XephyrStartup : KivXephyrFixture, testing::WithParamInterface<int> {
    XephyrStartup() { startinsetup = false; }
};

// Two side-by-side Xephyr screens: monitors 0 and 1 in Xinerama's order; selmon follows the
// pointer (parameter: the pointer's x).
TEST_P(XephyrStartup, OneMonitorPerScreenAndSelmonUnderPointer) {
    warppointer(cdpy, GetParam(), 100);
    startkiv();
    expectmonitors({{0, 0, 800, 600}, {800, 0, 640, 480}});
    EXPECT_EQ(selmon, GetParam() < 800 ? mons : mons->next);
    EXPECT_EQ(sw, 1440);
    EXPECT_EQ(sh, 600);
}
INSTANTIATE_TEST_SUITE_P(Pointer, XephyrStartup, testing::Values(100, 900));

struct NoXinerama : KivFixture {
    NoXinerama() { xinerama = false; }
};

TEST_F(NoXinerama, OneMonitorCoversTheRoot) {
    expectmonitors({wholeroot});
    EXPECT_EQ(selmon, mons);
}

struct SeamStartupCase {
    const char *name;
    std::vector<Rect> screens;
    std::vector<Rect> monitors;
};

struct SeamStartup : SeamFixture, testing::WithParamInterface<SeamStartupCase> {};

TEST_P(SeamStartup, DistinctScreensGiveMonitorsInOrder) {
    startwith(GetParam().screens);
    expectmonitors(GetParam().monitors);
    EXPECT_EQ(selmon, mons);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, SeamStartup,
    testing::Values(SeamStartupCase{"mirrored", {halfA, halfA}, {halfA}},
                    SeamStartupCase{"aba", {colA, colB, colA}, {colA, colB}},
                    SeamStartupCase{"three", {colA, colB, colC}, {colA, colB, colC}},
                    // same rectangle, another position in the list: still one
                    SeamStartupCase{"abb", {colA, colB, colB}, {colA, colB}},
                    // an active Xinerama reporting nothing still leaves one monitor
                    SeamStartupCase{"none", {}, {wholeroot}}),
    [](const testing::TestParamInfo<SeamStartupCase> &i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// Changes at run time, through the seam and a root ConfigureNotify

TEST_F(SeamFixture, AddedScreenAppendsAFreshMonitorAndSelmonFollowsPointer) {
    startwith({halfA}, 900, 100);
    ASSERT_EQ(selmon, mons);

    setfakescreens({halfA, halfB});
    rootconfigure(sw, sh);
    drain();

    expectmonitors({halfA, halfB});
    Monitor *m = mons->next;
    EXPECT_EQ(m->tagset[0], 1u);
    EXPECT_EQ(m->tagset[1], 1u);
    EXPECT_EQ(m->lt[0], &layouts[0]);
    EXPECT_EQ(m->lt[1], &layouts[1]);
    EXPECT_EQ(m->clients, nullptr);
    EXPECT_EQ(selmon, m) << "the pointer is on the new monitor";
}

TEST_F(SeamFixture, RemovedScreenMovesItsClientsToTheFirstMonitor) {
    startwith({colA, colB, colC}, 1000, 100);
    Monitor *third = mons->next->next;
    ASSERT_EQ(selmon, third);
    TestWindow w1(cdpy), w2(cdpy);
    Client *c1 = adopt(w1), *c2 = adopt(w2);
    ASSERT_EQ(c1->mon, third);
    ASSERT_EQ(c2->mon, third);
    c2->tags = 1 << 4;  // a tag the first monitor does not show
    ASSERT_EQ(clientsof(third), (std::vector<Client *>{c2, c1}));

    setfakescreens({colA, colB});
    rootconfigure(sw, sh);
    drain();

    expectmonitors({colA, colB});
    EXPECT_EQ(clientsof(mons), (std::vector<Client *>{c1, c2})) << "heads, reversed";
    EXPECT_EQ(c1->mon, mons);
    EXPECT_EQ(c2->mon, mons);
    EXPECT_EQ(c1->tags, 1u);
    EXPECT_EQ(c2->tags, 1u << 4);
    EXPECT_TRUE(instack(mons, c1));
    EXPECT_TRUE(instack(mons, c2));
    // selmon named the removed monitor, and the pointer is on no monitor now.
    EXPECT_EQ(selmon, mons);

    // Re-arranged: the visible one tiles the first monitor, the other is hidden off-screen.
    EXPECT_EQ(rootgeom(cdpy, w1.win), colA);
    Rect hidden = rootgeom(cdpy, w2.win);
    EXPECT_LE(hidden.x + hidden.w, 0);
}

TEST_F(SeamFixture, RemovedEmptyScreenLeavesTheRestAlone) {
    startwith({colA, colB}, 500, 100);
    ASSERT_EQ(selmon, mons->next);

    // The remaining monitor keeps its rectangle even though the screen now reports another.
    setfakescreens({wholeroot});
    EXPECT_EQ(updategeom(), 0);
    expectmonitors({colA});
    EXPECT_EQ(selmon, mons);
}

TEST_F(SeamFixture, UnchangedScreensAndSizeChangeNothing) {
    startwith({colA, colB}, 100, 100);
    TestWindow w(cdpy);
    Client *c = adopt(w);
    ASSERT_EQ(c->mon, mons);
    // Records that a re-arrangement or a new selection would overwrite.
    selmon = mons->next;
    c->x = 7;

    rootconfigure(sw, sh);
    drain();

    expectmonitors({colA, colB});
    EXPECT_EQ(selmon, mons->next);
    EXPECT_EQ(c->x, 7);
}

TEST_F(SeamFixture, ConfigureNotifyOfOtherWindowsIsIgnored) {
    startwith({halfA});
    TestWindow w(cdpy);
    setfakescreens({halfA, halfB});

    XEvent ev = configurenotifyevent(w.win, 999, 555);
    dispatch(&ev);
    drain();
    EXPECT_EQ(sw, 1280);
    EXPECT_EQ(sh, 800);
    expectmonitors({halfA});

    rootconfigure(sw, sh);  // the same for the root is not ignored
    expectmonitors({halfA, halfB});
}

// A client can send the root a ConfigureNotify of its own; only the server's tells its size.
TEST_F(SeamFixture, SyntheticRootConfigureNotifyIsIgnored) {
    startwith({halfA, halfB});
    XEvent ev{};
    ev.xconfigure.type = ConfigureNotify;
    ev.xconfigure.event = ev.xconfigure.window = DefaultRootWindow(cdpy);
    ev.xconfigure.width = 1;
    ev.xconfigure.height = 1;
    setfakescreens({halfA});
    XSendEvent(cdpy, DefaultRootWindow(cdpy), False, StructureNotifyMask, &ev);
    drain();
    EXPECT_EQ(sw, 1280);
    EXPECT_EQ(sh, 800);
    expectmonitors({halfA, halfB});
}

// When Xinerama stops reporting screens, one monitor at the root's origin is left, and the
// clients of the others move to it.
TEST_F(SeamFixture, NoScreensAtRunTimeLeaveOneMonitorCoveringTheRoot) {
    startwith({halfB, halfA}, 100, 100);
    ASSERT_EQ(selmon, mons->next);
    TestWindow w(cdpy);
    Client *c = adopt(w);
    setfakescreens({});
    rootconfigure(sw, sh);
    drain();
    expectmonitors({wholeroot});
    EXPECT_EQ(c->mon, mons);
    EXPECT_EQ(rootgeom(cdpy, w.win), wholeroot);
}

// ---------------------------------------------------------------------------------------------
// Real root reconfigurations (resizeable Xephyr)

// One screen changes its rectangle: its monitor is rewritten with the same number and clients,
// a fullscreen client on it is fitted to the new area, the other monitor is untouched.
TEST_F(KivXephyrFixture, ScreenChangingSizeRewritesItsMonitor) {
    warppointer(cdpy, 100, 100);
    drain();
    TestWindow full(cdpy, {.state = {"_NET_WM_STATE_FULLSCREEN"}});
    Client *c = adopt(full);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->mon, mons);
    ASSERT_TRUE(c->isfullscreen);
    ASSERT_EQ(rootgeom(cdpy, full.win), (Rect{0, 0, 800, 600}));

    server->resizescreen(0, 900, 650);
    ASSERT_TRUE(drainuntil(isrootconfigure)) << "Xephyr sent no root ConfigureNotify";

    expectmonitors({{0, 0, 900, 650}, {800, 0, 640, 480}});
    EXPECT_EQ(c->mon, mons);
    EXPECT_EQ(clientsof(mons), std::vector<Client *>{c});
    EXPECT_EQ(clientrect(c), (Rect{0, 0, 900, 650}));
    EXPECT_EQ(rootgeom(cdpy, full.win), (Rect{0, 0, 900, 650}));
}

struct ResizeableNoXinerama : KivFixture {
    ResizeableNoXinerama() {
        screens = {{0, 0, 800, 600}};
        xinerama = false;
    }
};

// Without Xinerama a root resize rewrites the single monitor and re-arranges its clients.
TEST_F(ResizeableNoXinerama, RootResizeRewritesTheMonitor) {
    expectmonitors({{0, 0, 800, 600}});
    TestWindow w(cdpy);
    w.map();
    drain();
    ASSERT_EQ(rootgeom(cdpy, w.win), (Rect{0, 0, 800, 600}));

    server->resizescreen(0, 1000, 700);
    ASSERT_TRUE(drainuntil(isrootconfigure)) << "Xephyr sent no root ConfigureNotify";

    EXPECT_EQ(sw, 1000);
    EXPECT_EQ(sh, 700);
    expectmonitors({{0, 0, 1000, 700}});
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{0, 0, 1000, 700}));
}
