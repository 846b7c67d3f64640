// Tests of client geometry: size hints, placement clamps, resize and configure requests.
#include "harness.h"  // first: GoogleTest before Xlib

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <array>
#include <climits>
#include <cmath>
#include <limits>

#include "config.h"
#include "defer.h"
#include "geom.h"
#include "kiv.h"
#include "layout.h"
#include "model.h"
#include "props.h"
#include "wm.h"

namespace {

// ---------------------------------------------------------------------------------------------
// applysizehints on records alone: a Client on a Monitor, no server.

struct Hints {
    // Zero switches a hint off: the size table's rows without hints keep a 3000x900 proposal as it
    // is. Positional rows follow this order, so {5, 5, 10, 10, 0, 0, 5, 5} is base 5, increment
    // 10, no maximum and minimum 5.
    int basew = 0, baseh = 0, incw = 0, inch = 0, maxw = 0, maxh = 0, minw = 0, minh = 0;
    // The two ratios run in opposite directions: mina bounds height over width, maxa bounds width
    // over height. With mina 2 and maxa 1, 200x100 is cut to 100x100 (2 > 1) and 100x300 to
    // 100x200 (3 > 2). Both must be nonzero to take effect.
    float mina = 0, maxa = 0;
};

// A monitor and a client record wired together by hand. The monitor's area differs from the
// display on all four sides, so a clamp against the wrong rectangle gives a different number. The
// client points into the same object, so a copied Bench would still refer to the monitor of its
// source.
struct Bench {
    Monitor m{};
    Client c{};
    Bench() {
        // These are the program's own globals, not members; the interactive clamps measure against
        // them, so they have to be set before applysizehints runs.
        sw = 1280;
        sh = 800;
        m.mx = m.wx = 100;
        m.my = m.wy = 50;
        m.mw = m.ww = 1000;
        m.mh = m.wh = 700;
        m.lt[0] = &layouts[0];
        m.lt[1] = &layouts[1];
        // The client's tag is in both tag sets, so it counts as visible whichever set is selected.
        m.tagset[0] = m.tagset[1] = 1;
        c.mon = &m;
        c.tags = 1;
        c.x = 200;
        c.y = 100;
        c.w = 100;
        c.h = 50;
    }
    // Writes the hints straight into the record, past the parsing of window properties. That lets
    // a test use values such as NaN ratios, which integer aspect hints do not spell out directly.
    void sethints(const Hints &h) {
        c.basew = h.basew;
        c.baseh = h.baseh;
        c.incw = h.incw;
        c.inch = h.inch;
        c.maxw = h.maxw;
        c.maxh = h.maxh;
        c.minw = h.minw;
        c.minh = h.minh;
        c.mina = h.mina;
        c.maxa = h.maxa;
    }
};

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// One proposal and the size expected back. For the row with base 5 and increment 10, 57 - 5 = 52,
// the remainder 2 is dropped, and 50 + 5 gives 55; with base 4 the same steps give 50 + 4 = 54.
struct SizeCase {
    int w, h;    // proposed
    int ew, eh;  // expected
    Hints hints;
    const char *what;
};

constexpr int big = INT_MAX, small = INT_MIN;
// A float has 24 significant bits, so this literal is stored as 2147483648, and tiny is its exact
// reciprocal. As maxa, tiny turns a height of 100 into a width that rounds to 0, which is then
// raised to 1.
constexpr float huge = 2147483647.0f, tiny = 1 / 2147483647.0f;

// clang-format off
const SizeCase sizecases[] = {
    {0,    -5,   1,     1,     {},                                 "a size of 0 or less becomes 1"},
    {3000, 900,  3000,  900,   {},                                 "no hints keep the proposal"},
    {57,   57,   55,    55,    {5, 5, 10, 10, 0, 0, 5, 5},         "base 5 is the minimum, inc 10"},
    {57,   57,   54,    54,    {4, 4, 10, 10, 0, 0, 10, 10},       "base 4, minimum 10, inc 10"},
    {200,  100,  100,   100,   {.mina = 2, .maxa = 1},             "aspect caps the width"},
    {100,  300,  100,   200,   {.mina = 2, .maxa = 1},             "aspect caps the height"},
    {100,  150,  100,   150,   {.mina = 2, .maxa = 1},             "aspect inside the limits"},
    {200,  100,  200,   100,   {.mina = 0, .maxa = 1},             "one aspect limit is no limit"},
    {3000, 3000, 3000,  3000,  {.maxw = 0, .maxh = 0},             "maximum 0 is no maximum"},
    {3000, 3000, 300,   200,   {.maxw = 300, .maxh = 200},         "maximum bounds"},
    {10,   10,   300,   200,   {.minw = 300, .minh = 200},         "minimum bounds"},
    {10,   10,   300,   200,   {0, 0, 0, 0, 300, 200, 300, 200},   "fixed size from below"},
    {900,  900,  300,   200,   {0, 0, 0, 0, 300, 200, 300, 200},   "fixed size from above"},
    // base 10 is not the minimum: 5 - 10 = -5, -5 % 3 = -2 (truncating), -3 + 10 = 7
    {5,    5,    7,     7,     {10, 10, 3, 3},                  "signed remainder"},
    {57,   57,   50,    50,    {.incw = -10, .inch = -10},"negative increment"},
    // hostile hints: the result stays within 1..65535
    {100,  100,  65535, 65535, {.minw = 65536, .minh = 65536},     "minimum 65536"},
    {100,  100,  65535, 65535, {.minw = big, .minh = big},         "minimum INT_MAX"},
    {100,  100,  100,   100,   {.basew = -99999, .baseh = -99999}, "negative base"},
    {100,  100,  96,    96,    {small, small, 7, 7, 0, 0, small, small}, "base and min INT_MIN"},
    {100,  100,  100,   100,   {.basew = big, .baseh = big},       "base INT_MAX"},
    {100,  100,  1,     1,     {.maxw = -5, .maxh = -5},           "negative maximum"},
    {100,  100,  1,     1,     {.maxw = small, .maxh = small},     "maximum INT_MIN"},
    {57,   57,   1,     1,     {.incw = 100, .inch = 100},         "increment above the size"},
    {57,   57,   1,     1,     {.incw = small, .inch = small},     "increment INT_MIN"},
    {big,  big,  65535, 65535, {},                                 "a huge proposal"},
    {200,  100,  200,   100,   {.mina = huge, .maxa = huge},       "huge aspect ratios"},
    {200,  100,  1,     100,   {.mina = tiny, .maxa = tiny},       "tiny aspect ratios"},
    {200,  100,  200,   100,   {.mina = inf, .maxa = inf},         "infinite aspect ratios"},
    {200,  100,  200,   100,   {.mina = nan, .maxa = nan},         "aspect not a number"},
    {100,  100,  65535, 65535, {big, big, 0, 0, 0, 0, big, big, 0.5f, 0.5f}, "aspect, huge base"},
    // the base taken off leaves a side of 0: the ratios are those of IEEE division
    {100,  100,  100,   50,    {.basew = 100, .baseh = 50, .mina = 1, .maxa = 1}, "aspect, width 0"},
    {100,  50,   1,     50,    {.baseh = 50, .mina = 1, .maxa = 1}, "aspect, height 0"},
    {100,  50,   100,   50,    {.basew = 100, .baseh = 50, .mina = 1, .maxa = 1}, "aspect, 0 by 0"},
    {50,   50,   50,    50,    {.basew = 100, .baseh = 50, .mina = 1, .maxa = 1}, "aspect, -50 by 0"},
};
// clang-format on

TEST(GeometryHints, SizeTable) {
    for (const SizeCase &k : sizecases) {
        SCOPED_TRACE(k.what);
        // A fresh record for each row keeps hints and border from carrying over into the next one.
        Bench b;
        b.sethints(k.hints);
        // The position lies well inside the monitor's area (100..1100 by 50..750), so even a width
        // of 1 or 65535 triggers no placement clamp. x and y must therefore come back untouched,
        // which separates size errors from placement errors.
        int x = 300, y = 200, w = k.w, h = k.h;
        applysizehints(&b.c, &x, &y, &w, &h, 0);
        EXPECT_EQ(w, k.ew);
        EXPECT_EQ(h, k.eh);
        EXPECT_EQ(x, 300);
        EXPECT_EQ(y, 200);
    }
}

// A proposed rectangle and the position expected back. The size plays two parts: whether the
// window lies wholly off the left or top is judged by the proposed size, while pulling it back
// from the right or bottom uses the recorded size.
struct PlaceCase {
    const char *what;
    // Nonzero clamps against the whole display and lets a window rest exactly on an edge: x 1280
    // stays. Zero clamps against the monitor's window area and treats touching as outside: x 1100
    // is already pulled back to 1100 - 100 = 1000.
    int interact;
    // The border counts on both sides. With 5, a 100 wide window is 110 outside, so a drag to x
    // -111 ends at -1, wholly off the display, and is put at 0.
    int bw;
    int x, y, w, h;  // proposed
    int ex, ey;      // expected
};

// The display is 1280x800; the monitor's window area is 1000x700 at (100,50); the record is
// 100x50, so its outer size is 100x50 plus the border.
// clang-format off
const PlaceCase placecases[] = {
    {"drag past the right edge",               1, 0, 1281, 10,  100, 50,  1180, 10},
    {"drag to the right edge exactly",         1, 0, 1280, 10,  100, 50,  1280, 10},
    {"past the right edge: record width",      1, 0, 1300, 10,  300, 50,  1180, 10},
    {"drag past the bottom edge",              1, 0, 10,   801, 100, 50,  10,   750},
    {"drag to the bottom edge exactly",        1, 0, 10,   800, 100, 50,  10,   800},
    {"drag wholly off the left edge",          1, 0, -101, 10,  100, 50,  0,    10},
    {"outer right edge on 0 stays",            1, 0, -100, 10,  100, 50,  -100, 10},
    {"left edge test: proposed width",         1, 0, -101, 10,  200, 50,  -101, 10},
    {"drag wholly off the top edge",           1, 0, 10,   -51, 100, 50,  10,   0},
    {"outer bottom edge on 0 stays",           1, 0, 10,   -50, 100, 50,  10,   -50},
    {"drag with a border",                     1, 5, -111, -61, 100, 50,  0,    0},
    {"interactive ignores the monitor",        1, 0, 1150, 760, 100, 50,  1150, 760},
    {"at the area's right edge",               0, 0, 1100, 60,  100, 50,  1000, 60},
    {"just inside the right edge",             0, 0, 1099, 60,  100, 50,  1099, 60},
    {"at the area's bottom edge",              0, 0, 200,  750, 100, 50,  200,  700},
    {"just inside the bottom edge",            0, 0, 200,  749, 100, 50,  200,  749},
    {"ends on the area's left edge",           0, 0, 0,    60,  100, 50,  100,  60},
    {"ends just right of the left edge",       0, 0, 1,    60,  100, 50,  1,    60},
    {"ends on the area's top edge",            0, 0, 200,  0,   100, 50,  200,  50},
    {"ends just below the top edge",           0, 0, 200,  1,   100, 50,  200,  1},
    {"right edge with a border",               0, 5, 1100, 60,  100, 50,  990,  60},
    {"left edge with a border",                0, 5, -10,  60,  100, 50,  100,  60},
    // positions beyond the protocol's signed 16 bits
    {"far left, tall enough to stay",          0, 0, -40000, -40000, 65535, 65535, -32768, -32768},
    {"interactive far left, wide enough",      1, 0, -40000, -40000, 65535, 65535, -32768, -32768},
};
// clang-format on

TEST(GeometryHints, PlacementTable) {
    for (const PlaceCase &k : placecases) {
        SCOPED_TRACE(k.what);
        Bench b;
        // The border belongs to the record, not to the arguments, so it must be set before the
        // call.
        b.c.bw = k.bw;
        int x = k.x, y = k.y, w = k.w, h = k.h;
        applysizehints(&b.c, &x, &y, &w, &h, k.interact);
        EXPECT_EQ(x, k.ex);
        EXPECT_EQ(y, k.ey);
    }
}

// The return value compares the adjusted proposal with the record, not with the raw proposal. A
// caller can thus skip the server when nothing would really move.
TEST(GeometryHints, ReportsWhetherAnythingChanged) {
    Bench b;
    int x = b.c.x, y = b.c.y, w = b.c.w, h = b.c.h;
    EXPECT_EQ(applysizehints(&b.c, &x, &y, &w, &h, 0), 0);
    // a proposal that the hints bring back to the record is no change either
    b.c.incw = 10;
    b.c.w = 100;
    // 105 leaves a remainder of 5 against the increment of 10 and falls back to 100, the recorded
    // width, so the call below has to report 0.
    x = b.c.x, y = b.c.y, w = 105, h = b.c.h;
    EXPECT_EQ(applysizehints(&b.c, &x, &y, &w, &h, 0), 0);
    EXPECT_EQ(w, 100);
    // 110 is a multiple of 10 and survives the increment; it differs from the recorded 100, which
    // makes the result 1.
    w = 110;
    EXPECT_EQ(applysizehints(&b.c, &x, &y, &w, &h, 0), 1);
}

// ---------------------------------------------------------------------------------------------
// resize, resizeclient and configure against a real server, with windows adopted by kiv.

struct Geometry : KivFixture {
    const Arg noarg{};
    const Arg floatinglayout{.v = &layouts[1]};
    const Arg tilelayout{.v = &layouts[0]};

    // forgets what the window has received so far
    static void forget(TestWindow &w) {
        // events() comes before the clear: in the other order, whatever it picks up would stay in
        // the list and be counted by the next check.
        w.events();
        w.received.clear();
    }
    // Picks out the configure events that were sent with XSendEvent. The server sets send_event on
    // those and leaves it unset on the ones it generates for a real change, so this tells an
    // explicit answer from a side effect of moving the window.
    static std::vector<XConfigureEvent> synthetic(TestWindow &w) {
        std::vector<XConfigureEvent> v;
        for (const XConfigureEvent &e : w.configures()) {
            if (e.send_event) {
                v.push_back(e);
            }
        }
        return v;
    }
    // Asks as a client would, over cdpy, and then drains, so that callers can check records and
    // screen at once. Fields of wc whose bit is missing from mask are ignored by the server,
    // whatever they hold.
    void request(TestWindow &w, unsigned int mask, XWindowChanges wc) {
        XConfigureWindow(cdpy, w.win, mask, &wc);
        drain();
    }
};

// The inner size, without the border, which is also what rootgeom reports; the two can be compared
// directly even when the border is not 0.
Rect recorded(const Client *c) {
    return {c->x, c->y, c->w, c->h};
}

TEST_F(Geometry, ResizeOfTheRecordedGeometrySendsNothing) {
    TestWindow w(cdpy);
    Client *c = adopt(w);
    ASSERT_EQ(recorded(c), (Rect{0, 0, 1280, 800}));
    // Adoption itself sends configure events, so they are dropped here; otherwise the emptiness
    // check below would fail on them.
    forget(w);
    resize(c, c->x, c->y, c->w, c->h, 0);
    flush();
    // The round trip on dpy guarantees that the server has processed what was sent there before
    // the client's side looks for events. An empty list then means that nothing was sent, not that
    // it is still on its way.
    XSync(dpy, False);
    EXPECT_TRUE(w.events().empty()) << "neither a configure nor a synthetic event";

    resize(c, 10, 20, 300, 200, 0);
    flush();
    XSync(dpy, False);
    EXPECT_EQ(recorded(c), (Rect{10, 20, 300, 200}));
    // The previous geometry moves into the old fields before the new one is stored.
    EXPECT_EQ((Rect{c->oldx, c->oldy, c->oldw, c->oldh}), (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{10, 20, 300, 200}));
    std::vector<XConfigureEvent> told = synthetic(w);
    ASSERT_EQ(told.size(), 1u);
    // A synthetic configure event carries root coordinates, so it must equal the recorded
    // rectangle.
    EXPECT_EQ((Rect{told[0].x, told[0].y, told[0].width, told[0].height}),
              (Rect{10, 20, 300, 200}));
    EXPECT_EQ(told[0].border_width, 0);
    EXPECT_EQ(told[0].above, None);
    EXPECT_FALSE(told[0].override_redirect);
    EXPECT_EQ(told[0].window, w.win);
    EXPECT_EQ(told[0].event, w.win);
}

TEST_F(Geometry, AdoptionTellsTheClientItsGeometry) {
    WindowSpec spec;
    spec.geom = {100, 100, 300, 200};
    spec.klass = "Gimp";  // floating by rule: kiv keeps the window's own geometry
    TestWindow w(cdpy, spec);
    Client *c = adopt(w);
    ASSERT_TRUE(c->isfloating);
    std::vector<XConfigureEvent> told = synthetic(w);
    // Adoption may tell the geometry more than once, so the test asks for at least one event and
    // checks the first.
    ASSERT_FALSE(told.empty());
    EXPECT_EQ((Rect{told[0].x, told[0].y, told[0].width, told[0].height}),
              (Rect{100, 100, 300, 200}));
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{100, 100, 300, 200}));
}

// ---------------------------------------------------------------------------------------------
// configure requests

TEST_F(Geometry, UnmanagedRequestIsForwardedWithItsOwnMask) {
    TestWindow a(cdpy), b(cdpy);  // never mapped, so never managed
    // New windows are stacked on top, so b starts above a. Without this start, the restacking
    // checked below could pass with no change at all.
    ASSERT_TRUE(isabove(cdpy, b.win, a.win));
    XWindowChanges wc{};
    wc.x = 10;
    wc.y = 20;
    wc.width = 30;
    wc.height = 40;
    wc.border_width = 3;
    wc.sibling = b.win;
    wc.stack_mode = Above;
    // The protocol accepts a sibling only together with a stack mode, so both bits go in the mask
    // here and in the second request.
    XConfigureWindow(cdpy, a.win,
                     CWX | CWY | CWWidth | CWHeight | CWBorderWidth | CWSibling | CWStackMode, &wc);
    drain();
    EXPECT_EQ(rootgeom(cdpy, a.win), (Rect{10, 20, 30, 40}));
    EXPECT_EQ(borderwidth(cdpy, a.win), 3);
    EXPECT_TRUE(isabove(cdpy, a.win, b.win));

    // The 500 would show up as the window's x if the whole structure were forwarded without regard
    // to the mask. The expected rectangle keeps x 10, y 20 and height 40 and changes just the
    // width.
    wc.x = 500;  // not in the mask
    wc.width = 70;
    wc.stack_mode = Below;
    XConfigureWindow(cdpy, a.win, CWWidth | CWSibling | CWStackMode, &wc);
    drain();
    EXPECT_EQ(rootgeom(cdpy, a.win), (Rect{10, 20, 70, 40}));
    EXPECT_TRUE(isabove(cdpy, b.win, a.win));
}

TEST_F(Geometry, TiledClientIsAnsweredWithItsGeometry) {
    TestWindow w(cdpy), v(cdpy);
    // A second client makes w share the screen, so its tile differs from the plain full-screen
    // rectangle.
    adopt(v);
    Client *c = adopt(w);
    Rect before = rootgeom(cdpy, w.win);
    ASSERT_EQ(before, recorded(c));
    forget(w);
    XWindowChanges wc{};
    wc.x = 5;
    wc.y = 6;
    wc.width = 50;
    wc.height = 60;
    request(w, CWX | CWY | CWWidth | CWHeight, wc);
    EXPECT_EQ(rootgeom(cdpy, w.win), before);
    EXPECT_EQ(recorded(c), before);
    std::vector<XConfigureEvent> all = w.configures();
    // A single event that is also synthetic proves two things: the client got its answer, and the
    // window was not really configured, since the server would then have added an event of its
    // own.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].send_event);
    EXPECT_EQ((Rect{all[0].x, all[0].y, all[0].width, all[0].height}), before);
}

TEST_F(Geometry, BorderWidthRequestOnlyChangesTheBorder) {
    TestWindow w(cdpy);
    Client *c = adopt(w);
    forget(w);
    XWindowChanges wc{};
    wc.x = 40;
    wc.width = 100;
    wc.border_width = 4;
    // Position and width are in the mask as well, yet the border bit takes precedence: just the
    // border is recorded, and the other fields are dropped without an answer.
    request(w, CWX | CWWidth | CWBorderWidth, wc);
    EXPECT_EQ(c->bw, 4);
    EXPECT_EQ(recorded(c), (Rect{0, 0, 1280, 800}));
    EXPECT_TRUE(w.configures().empty()) << "no answer, no change on the screen";
    EXPECT_EQ(borderwidth(cdpy, w.win), 0);

    arrange(selmon);  // the next resize carries the new border
    flush();
    XSync(dpy, False);
    EXPECT_EQ(borderwidth(cdpy, w.win), 4);
    // The tile's outer size stays 1280x800, so a border of 4 on both sides leaves 1280 - 8 = 1272
    // by 800 - 8 = 792 inside.
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{0, 0, 1272, 792}));
}

TEST_F(Geometry, TiledClientUnderTheFloatingLayoutIsMovedButNotCentred) {
    TestWindow w(cdpy);
    Client *c = adopt(w);
    setlayout(&floatinglayout);
    drain();
    ASSERT_FALSE(c->isfloating);
    XWindowChanges wc{};
    wc.x = 1200;
    wc.y = 700;
    wc.width = 300;
    wc.height = 200;
    request(w, CWX | CWY | CWWidth | CWHeight, wc);
    // The window reaches to 1500 by 900 on a 1280x800 screen and still keeps its place. Centring
    // depends on the client's own floating flag, not on the layout.
    EXPECT_EQ(recorded(c), (Rect{1200, 700, 300, 200}));
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{1200, 700, 300, 200}));
}

TEST_F(Geometry, HiddenFloatingClientIsRecordedButNotMoved) {
    WindowSpec spec;
    spec.geom = {100, 100, 300, 200};
    spec.klass = "Gimp";
    TestWindow w(cdpy, spec);
    Client *c = adopt(w);
    // The value is a bit mask, so 2 selects the second tag and 1 the first.
    const Arg tag2{.ui = 2};
    view(&tag2);
    drain();
    Rect hidden = rootgeom(cdpy, w.win);
    // Hidden windows stay mapped and are parked to the left of the screen at minus twice their
    // outer width, -2 * 300 = -600; y is kept.
    ASSERT_EQ(hidden, (Rect{-600, 100, 300, 200}));
    XWindowChanges wc{};
    wc.x = 50;
    wc.y = 60;
    request(w, CWX | CWY, wc);
    // The record takes the request at once while the window stays parked. Moving it here would
    // bring a window of another tag onto the screen; showing its tag again applies the record.
    EXPECT_EQ(recorded(c), (Rect{50, 60, 300, 200}));
    EXPECT_EQ(rootgeom(cdpy, w.win), hidden);
    const Arg tag1{.ui = 1};
    view(&tag1);
    drain();
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{50, 60, 300, 200}));
}

TEST_F(Geometry, OverlayClientIsRaisedOnEveryRequest) {
    WindowSpec overlay;
    overlay.geom = {10, 10, 100, 100};
    overlay.klass = "mirabel-arm";  // floating overlay by rule
    TestWindow o(cdpy, overlay);
    Client *c = adopt(o);
    ASSERT_TRUE(c->isoverlay && c->isfloating);
    WindowSpec floating;
    floating.geom = {0, 0, 300, 300};
    floating.klass = "Gimp";
    TestWindow f(cdpy, floating);
    adopt(f);
    // The later window starts on top, so the raise checked after the request cannot be there by
    // accident.
    ASSERT_TRUE(isabove(cdpy, f.win, o.win));

    XWindowChanges wc{};
    wc.x = 20;
    // One position bit is enough for the raise; the request says nothing about stacking.
    request(o, CWX, wc);
    EXPECT_TRUE(isabove(cdpy, o.win, f.win));

    // The raise goes over dpy, the connection kiv itself uses. A window manager's own requests are
    // not redirected to it, whereas the same call on cdpy would come back to kiv as a configure
    // request and might not be carried out.
    XRaiseWindow(dpy, f.win);
    flush();
    XSync(dpy, False);
    const Arg tag2{.ui = 2};
    view(&tag2);
    drain();
    ASSERT_TRUE(isabove(cdpy, f.win, o.win));
    wc.x = 30;
    request(o, CWX, wc);
    EXPECT_TRUE(isabove(cdpy, o.win, f.win)) << "raised also while hidden";
    EXPECT_EQ(c->x, 30);

    // a border-width request is no placement: no raise
    XRaiseWindow(dpy, f.win);
    flush();
    XSync(dpy, False);
    ASSERT_TRUE(isabove(cdpy, f.win, o.win));
    wc.border_width = 2;
    request(o, CWX | CWBorderWidth, wc);
    EXPECT_TRUE(isabove(cdpy, f.win, o.win));

    // not floating, under a tiling layout: an ordinary tiled client
    c->isfloating = 0;
    request(o, CWX, wc);
    EXPECT_TRUE(isabove(cdpy, f.win, o.win));
    EXPECT_EQ(c->x, 30);
}

// A floating client on the second of two monitors: requested positions are relative to it.
struct GeometryTwoMonitors : Geometry {
    // GoogleTest runs the constructor before SetUp, so the screen list is in place by then. The
    // monitors differ in size and origin, which makes a mix-up of the two visible in the numbers.
    GeometryTwoMonitors() { screens = {{0, 0, 800, 600}, {800, 0, 640, 480}}; }

    // Selects the second monitor first, because a new client goes to the selected one. The checks
    // are EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    Client *floatingonsecond(TestWindow &w) {
        const Arg next{.i = +1};
        focusmon(&next);
        Client *c = adopt(w);
        EXPECT_EQ(c->mon, mons->next);
        EXPECT_TRUE(c->isfloating);
        return c;
    }
};

WindowSpec floatingspec() {
    WindowSpec spec;
    // In root coordinates this lies wholly inside the second monitor, which spans 800..1440 by
    // 0..480, so adoption has no reason to shift it.
    spec.geom = {900, 100, 200, 100};
    spec.klass = "Gimp";
    return spec;
}

TEST_F(GeometryTwoMonitors, MoveIsRelativeToTheMonitorAndAnswered) {
    TestWindow w(cdpy, floatingspec());
    Client *c = floatingonsecond(w);
    ASSERT_EQ(recorded(c), (Rect{900, 100, 200, 100}));
    forget(w);
    XWindowChanges wc{};
    wc.x = 10;
    wc.y = 20;
    request(w, CWX | CWY, wc);
    // The monitor's origin is added to the request: 800 + 10 = 810 and 0 + 20 = 20.
    EXPECT_EQ(recorded(c), (Rect{810, 20, 200, 100}));
    EXPECT_EQ(c->oldx, 900);
    EXPECT_EQ(c->oldy, 100);
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{810, 20, 200, 100}));
    std::vector<XConfigureEvent> told = synthetic(w);
    // The size did not change, so kiv answers with a synthetic event carrying root coordinates, in
    // addition to moving the window.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ((Rect{told[0].x, told[0].y, told[0].width, told[0].height}),
              (Rect{810, 20, 200, 100}));
}

TEST_F(GeometryTwoMonitors, ResizeGetsNoSyntheticAnswer) {
    TestWindow w(cdpy, floatingspec());
    Client *c = floatingonsecond(w);
    forget(w);
    XWindowChanges wc{};
    wc.x = 10;
    wc.width = 150;
    wc.height = 120;
    request(w, CWX | CWWidth | CWHeight, wc);
    // y is not in the mask and keeps its 100, although wc.y is 0.
    EXPECT_EQ(recorded(c), (Rect{810, 100, 150, 120}));
    EXPECT_EQ(c->oldw, 200);
    EXPECT_EQ(c->oldh, 100);
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{810, 100, 150, 120}));
    // A real size change makes the server send its own configure event, and kiv adds none.
    EXPECT_TRUE(synthetic(w).empty());
}

// Each axis is centred on its own, and just when the far edge lies strictly beyond the monitor's.
// The new position is the monitor's middle less half the window, so a window larger than the
// monitor starts before its origin: 800 + 320 - 350 = 770.
TEST_F(GeometryTwoMonitors, ReachingPastTheMonitorCentres) {
    struct Case {
        // Relative to the monitor, as a client's request is read; the expected rectangle is in
        // root coordinates.
        int x, y, w, h;
        Rect expect;
    };
    // the monitor is 640x480 at (800,0)
    const Case cases[] = {
        {600, 10, 100, 50, {800 + 320 - 50, 10, 100, 50}},  // right edge at 1500 > 1440
        {540, 10, 100, 50, {1340, 10, 100, 50}},            // right edge on the monitor's
        {10, 450, 100, 100, {810, 240 - 50, 100, 100}},     // bottom edge at 550 > 480
        {10, 0, 700, 50, {800 + 320 - 350, 0, 700, 50}},    // wider than the monitor
        {10, 0, 100, 500, {810, 240 - 250, 100, 500}},      // taller than the monitor
    };
    TestWindow w(cdpy, floatingspec());
    Client *c = floatingonsecond(w);
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.expect);
        XWindowChanges wc{};
        wc.x = k.x;
        wc.y = k.y;
        wc.width = k.w;
        wc.height = k.h;
        request(w, CWX | CWY | CWWidth | CWHeight, wc);
        EXPECT_EQ(recorded(c), k.expect);
        EXPECT_EQ(rootgeom(cdpy, w.win), k.expect);
    }
}

// Whether a request from a non-floating client is honoured depends on the layout of the selected
// monitor, not of the monitor the client is on. The test sets the two layouts apart in both
// directions.
TEST_F(GeometryTwoMonitors, TheSelectedMonitorsLayoutDecides) {
    TestWindow w(cdpy);
    Client *c = adopt(w);
    const Arg next{.i = +1};
    tagmon(&next);  // c tiles alone on the second monitor
    drain();
    ASSERT_EQ(rootgeom(cdpy, w.win), (Rect{800, 0, 640, 480}));
    ASSERT_EQ(selmon, mons);
    setlayout(&floatinglayout);  // on the first monitor only
    drain();
    XWindowChanges wc{};
    wc.x = 10;
    wc.y = 20;
    request(w, CWX | CWY, wc);
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{810, 20, 640, 480})) << "honoured";

    setlayout(&tilelayout);
    focusmon(&next);
    setlayout(&floatinglayout);  // the client's own monitor floats, the selected one tiles
    // With two monitors the step forward from the second wraps round to the first, so the same
    // argument leads there and back.
    focusmon(&next);
    drain();
    ASSERT_EQ(selmon, mons);
    Rect before = rootgeom(cdpy, w.win);
    // If it were honoured, the window would land at 800 + 100 = 900, clearly apart from its
    // present place.
    wc.x = 100;
    request(w, CWX | CWY, wc);
    EXPECT_EQ(rootgeom(cdpy, w.win), before) << "answered as a tiled client";
    EXPECT_EQ(c->x, before.x);
}

// ---------------------------------------------------------------------------------------------
// hostile clients: kiv keeps running and never sends what the protocol cannot carry

TEST_F(GeometryTwoMonitors, ExtremeMoveIsClampedOnTheScreenAndInTheAnswer) {
    TestWindow w(cdpy);
    Client *c = adopt(w);  // tiled, under the floating layout below: moved, never centred
    ASSERT_EQ(c->mon, mons);
    const Arg next{.i = +1};
    tagmon(&next);
    drain();
    ASSERT_EQ(c->mon, mons->next);
    focusmon(&next);
    setlayout(&floatinglayout);
    drain();
    forget(w);
    XWindowChanges wc{};
    wc.x = 32767;  // 800 + 32767 on the second monitor
    wc.y = 32767;
    request(w, CWX | CWY, wc);
    // The record keeps the full sum 33567; the limit to signed 16 bits applies where values leave
    // for the server or the client.
    EXPECT_EQ(c->x, 800 + 32767);
    Rect g = rootgeom(cdpy, w.win);
    EXPECT_EQ(g.x, 32767);
    EXPECT_EQ(g.y, 32767);
    std::vector<XConfigureEvent> told = synthetic(w);
    ASSERT_EQ(told.size(), 1u);
    // Cut to 16 bits, 33567 would arrive as 33567 - 65536 = -31969, a window far to the left
    // instead of far to the right.
    EXPECT_EQ(told[0].x, 32767) << "the answer is not wrapped to 16 bits";
    EXPECT_EQ(told[0].y, 32767);

    wc.x = -32768;
    wc.y = -32768;
    wc.width = 65535;
    wc.height = 65535;
    request(w, CWX | CWY | CWWidth | CWHeight, wc);
    g = rootgeom(cdpy, w.win);
    // Adding the monitor's origin brings x to -31968, back within range, while y sits exactly on
    // the lower limit. 65535 is the largest size the protocol can carry.
    EXPECT_EQ(g, (Rect{800 - 32768, -32768, 65535, 65535}));

    setlayout(&tilelayout);
    drain();
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{800, 0, 640, 480}));
}

TEST_F(Geometry, HugeBorderRequestKeepsKivRunning) {
    TestWindow w(cdpy);
    Client *c = adopt(w);
    XWindowChanges wc{};
    // The largest border an unsigned 16-bit field can hold. Both sides together take 131070
    // pixels, so the inner width comes out as 1280 - 131070, far below 0, and must be raised to 1,
    // as the server refuses a size of 0.
    wc.border_width = 65535;
    request(w, CWBorderWidth, wc);
    arrange(selmon);  // the tile column is narrower than the border: 1 pixel inside
    drain();
    EXPECT_EQ(c->bw, 65535);
    EXPECT_EQ(recorded(c).w, 1);
    EXPECT_EQ(recorded(c).h, 1);
    Window r;
    int x, y;
    unsigned int width, height, bw, depth;
    ASSERT_TRUE(XGetGeometry(cdpy, w.win, &r, &x, &y, &width, &height, &bw, &depth));
    EXPECT_EQ(width, 1u);
    EXPECT_EQ(height, 1u);
    EXPECT_EQ(bw, 65535u);

    // Taking the border back restores the full tile, so the collapsed 1x1 size leaves nothing
    // behind in the record.
    wc.border_width = 0;
    request(w, CWBorderWidth, wc);
    arrange(selmon);
    flush();
    XSync(dpy, False);
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{0, 0, 1280, 800}));
}

// Fills the hints in the order minimum, maximum, base, increment, aspect. A shorter list leaves
// the remaining values 0, and flags tells which fields count at all.
XSizeHints sizehints(long flags, std::array<int, 10> v) {
    XSizeHints h{};
    h.flags = flags;
    h.min_width = v[0];
    h.min_height = v[1];
    h.max_width = v[2];
    h.max_height = v[3];
    h.base_width = v[4];
    h.base_height = v[5];
    h.width_inc = v[6];
    h.height_inc = v[7];
    // The last two values serve crosswise: the smallest ratio is v[8]:v[9] and the largest
    // v[9]:v[8]. So {1, big} allows nearly all shapes, while {big, 1} asks for a width far below
    // the height and squeezes 1280x800 to 1x800.
    h.min_aspect.x = h.max_aspect.y = v[8];
    h.min_aspect.y = h.max_aspect.x = v[9];
    return h;
}

TEST_F(Geometry, HostileSizeHintsGiveASaneWindow) {
    struct Case {
        const char *what;
        XSizeHints hints;
        // With base INT_MIN and increment 7, the distance to the base is 1280 + 2147483648, which
        // leaves a remainder of 1, hence 1279; for the height the remainder is 4, hence 796.
        Rect tiled;  // where the tile layout puts the only window of the 1280x800 screen
    };
    // clang-format off
    const Case cases[] = {
        {"minimum 65536",    sizehints(PMinSize, {65536, 65536}),              {0, 0, 65535, 65535}},
        {"minimum INT_MAX",  sizehints(PMinSize, {big, big}),                  {0, 0, 65535, 65535}},
        {"negative base",    sizehints(PBaseSize, {0, 0, 0, 0, -100, -100}),   {0, 0, 1280, 800}},
        {"base INT_MIN",     sizehints(PBaseSize | PResizeInc,
                                       {0, 0, 0, 0, small, small, 7, 7}),      {0, 0, 1279, 796}},
        {"maximum 0",        sizehints(PMaxSize, {}),                          {0, 0, 1280, 800}},
        {"negative maximum", sizehints(PMaxSize, {0, 0, -1, -1}),              {0, 0, 1, 1}},
        {"maximum INT_MIN",  sizehints(PMaxSize, {0, 0, small, small}),        {0, 0, 1, 1}},
        {"increment INT_MIN", sizehints(PResizeInc, {0, 0, 0, 0, 0, 0, small, small}),
                                                                               {0, 0, 1, 1}},
        {"huge aspect ratios", sizehints(PAspect, {0, 0, 0, 0, 0, 0, 0, 0, 1, big}),
                                                                               {0, 0, 1280, 800}},
        {"tiny aspect ratios", sizehints(PAspect, {0, 0, 0, 0, 0, 0, 0, 0, big, 1}),
                                                                               {0, 0, 1, 800}},
        {"aspect 0:0",       sizehints(PAspect, {}),                           {0, 0, 1280, 800}},
        {"everything at once", sizehints(PMinSize | PMaxSize | PBaseSize | PResizeInc | PAspect,
                                         {big, small, small, big, small, big, small, big, 0, big}),
                                                                               {0, 0, 1, 65535}},
    };
    // clang-format on
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        WindowSpec spec;
        spec.normalhints = k.hints;
        {
            // The inner scope ends this window before the floating one is made, and the drain
            // after it lets kiv take note, so that the two never share the screen.
            TestWindow w(cdpy, spec);
            Client *c = adopt(w);
            ASSERT_NE(c, nullptr);
            Rect g = rootgeom(cdpy, w.win);
            // The record must match what the server holds; a value that was cut on the way to the
            // server would show up here.
            EXPECT_EQ(g, recorded(c));
            // The tile layout does not place a client that kiv has made floating, so the expected
            // tile applies to the others alone.
            if (!c->isfloating) {
                EXPECT_EQ(g, k.tiled);
            }
        }
        drain();
        spec.klass = "Gimp";  // floating: the hints meet the window's own size
        TestWindow w(cdpy, spec);
        Client *c = adopt(w);
        ASSERT_NE(c, nullptr);
        Rect g = rootgeom(cdpy, w.win);
        EXPECT_EQ(g, recorded(c));
        // The bounds are those of the protocol: a size is an unsigned 16-bit number, and 0 is an
        // error.
        EXPECT_GE(g.w, 1);
        EXPECT_LE(g.w, 65535);
        EXPECT_GE(g.h, 1);
        EXPECT_LE(g.h, 65535);
    }
}

// The real binary with a session of badly behaved clients: it must outlive them all.
TEST(GeometryProcess, HostileClientsDoNotEndKiv) {
    XServer server = XServer::xvfb();
    // The test's own connection. The windows and the kiv process live in the inner block because
    // they use it, so they are gone before it is closed at the end.
    Display *d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    {
        KivProcess kiv(server.display(), {}, {}, d);
        ASSERT_TRUE(kiv.ready());
        std::vector<WindowSpec> specs(5);
        specs[0].normalhints = sizehints(PMinSize, {65536, 65536});
        specs[1].normalhints = sizehints(PMaxSize, {0, 0, -1, -1});
        specs[2].normalhints = sizehints(PBaseSize | PResizeInc, {0, 0, 0, 0, small, small, 7, 7});
        specs[3].normalhints = sizehints(PAspect, {0, 0, 0, 0, 0, 0, 0, 0, big, 1});
        specs[4].klass = "Gimp";
        WindowPool windows(d);
        for (const WindowSpec &spec : specs) {
            windows.make(spec).map();
        }
        ASSERT_TRUE(barrier(d));
        XWindowChanges wc{};
        // The largest position and the largest size a request can carry, sent to all the windows,
        // whatever their hints.
        wc.x = wc.y = 32767;
        wc.width = wc.height = 65535;
        for (auto &w : windows) {
            XConfigureWindow(d, w->win, CWX | CWY | CWWidth | CWHeight, &wc);
        }
        wc.border_width = 65535;
        // The first window also has the oversized minimum, so a huge border and a huge size meet
        // in one client.
        XConfigureWindow(d, windows[0].win, CWBorderWidth, &wc);
        TestWindow late(d);  // a new window re-tiles everything, the huge border included
        late.map();
        ASSERT_TRUE(barrier(d));
        EXPECT_TRUE(kiv.running()) << kiv.err();
        for (auto &w : windows) {
            EXPECT_TRUE(isviewable(d, w->win));
            XWindowAttributes wa;
            ASSERT_TRUE(XGetWindowAttributes(d, w->win, &wa));
            // A lower bound is enough here: the exact sizes are checked in the tests that can read
            // kiv's records.
            EXPECT_GE(wa.width, 1);
            EXPECT_GE(wa.height, 1);
        }
        // Removing the windows makes kiv lay out again with the extreme clients dropping out, so
        // it is checked a second time after they are gone.
        windows.clear();
        late.destroy();
        ASSERT_TRUE(barrier(d));
        EXPECT_TRUE(kiv.running()) << kiv.err();
    }
    XCloseDisplay(d);
}

}  // namespace
