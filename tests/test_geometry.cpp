// Tests of client geometry: size hints, placement clamps, resize and configure requests.
#include "harness.h"  // first: GoogleTest before Xlib

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <climits>
#include <cmath>
#include <limits>

#include "config.h"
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
    int basew = 0, baseh = 0, incw = 0, inch = 0, maxw = 0, maxh = 0, minw = 0, minh = 0;
    float mina = 0, maxa = 0;
};

struct Bench {
    Monitor m{};
    Client c{};
    Bench() {
        sw = 1280;
        sh = 800;
        m.mx = m.wx = 100;
        m.my = m.wy = 50;
        m.mw = m.ww = 1000;
        m.mh = m.wh = 700;
        m.lt[0] = &layouts[0];
        m.lt[1] = &layouts[1];
        m.tagset[0] = m.tagset[1] = 1;
        c.mon = &m;
        c.tags = 1;
        c.x = 200;
        c.y = 100;
        c.w = 100;
        c.h = 50;
    }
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

struct SizeCase {
    int w, h;    // proposed
    int ew, eh;  // expected
    Hints hints;
    const char *what;
};

constexpr int big = INT_MAX, small = INT_MIN;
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
};
// clang-format on

TEST(GeometryHints, SizeTable) {
    for (const SizeCase &k : sizecases) {
        SCOPED_TRACE(k.what);
        Bench b;
        b.sethints(k.hints);
        int x = 300, y = 200, w = k.w, h = k.h;
        applysizehints(&b.c, &x, &y, &w, &h, 0);
        EXPECT_EQ(w, k.ew);
        EXPECT_EQ(h, k.eh);
        EXPECT_EQ(x, 300);
        EXPECT_EQ(y, 200);
    }
}

struct PlaceCase {
    const char *what;
    int interact;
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
        b.c.bw = k.bw;
        int x = k.x, y = k.y, w = k.w, h = k.h;
        applysizehints(&b.c, &x, &y, &w, &h, k.interact);
        EXPECT_EQ(x, k.ex);
        EXPECT_EQ(y, k.ey);
    }
}

TEST(GeometryHints, ReportsWhetherAnythingChanged) {
    Bench b;
    int x = b.c.x, y = b.c.y, w = b.c.w, h = b.c.h;
    EXPECT_EQ(applysizehints(&b.c, &x, &y, &w, &h, 0), 0);
    // a proposal that the hints bring back to the record is no change either
    b.c.incw = 10;
    b.c.w = 100;
    x = b.c.x, y = b.c.y, w = 105, h = b.c.h;
    EXPECT_EQ(applysizehints(&b.c, &x, &y, &w, &h, 0), 0);
    EXPECT_EQ(w, 100);
    w = 110;
    EXPECT_EQ(applysizehints(&b.c, &x, &y, &w, &h, 0), 1);
}

}  // namespace
