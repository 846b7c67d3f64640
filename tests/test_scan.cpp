// The start-up scan: which existing windows kiv adopts, in which order, and getstate.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "client.h"
#include "config.h"
#include "harness.h"
#include "kiv.h"
#include "model.h"
#include "wm.h"

namespace {

// The windows of each test exist before kiv starts; the test starts it. The pointer rests below
// the only monitor, on the root, so that no crossing event moves the focus.
struct Scan : KivFixture {
    Scan() {
        startinsetup = false;
        xvfbh = 800;
    }
    void SetUp() override {
        KivFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        warppointer(cdpy, 5, 795);
        setfakescreens({{0, 0, 1280, 700}});
    }
};

void setstate(Display *d, Window w, std::vector<long> items, int format = 32,
              const char *type = "WM_STATE") {
    std::vector<unsigned char> bytes(items.begin(), items.end());
    unsigned char *data =
        format == 32 ? reinterpret_cast<unsigned char *>(items.data()) : bytes.data();
    XChangeProperty(d, w, atom(d, "WM_STATE"), atom(d, type), format, PropModeReplace, data,
                    static_cast<int>(items.size()));
    XSync(d, False);
}

TEST_F(Scan, AdoptsViewableAndIconicWindows) {
    struct Case {
        const char *what;
        bool overrideredirect, transient, mapped;
        std::vector<long> state;  // WM_STATE before kiv starts; empty: none
        int format;
        bool adopted;
    };
    const Case cases[] = {
        {"mapped", false, false, true, {}, 32, true},
        {"withdrawn", false, false, false, {}, 32, false},
        {"iconic", false, false, false, {IconicState, None}, 32, true},
        {"unmapped in normal state", false, false, false, {NormalState, None}, 32, false},
        {"iconic in format 8", false, false, false, {IconicState, None}, 8, false},
        {"override-redirect", true, false, true, {}, 32, false},
        {"override-redirect, iconic", true, false, false, {IconicState, None}, 32, false},
        {"transient", false, true, true, {}, 32, true},
        {"transient, override-redirect", true, true, true, {}, 32, true},
        {"transient, iconic", false, true, false, {IconicState, None}, 32, true},
        {"transient, withdrawn", false, true, false, {}, 32, false},
    };
    TestWindow parent(cdpy);
    parent.map();
    for (const Case &k : cases) {
        WindowSpec s;
        s.overrideredirect = k.overrideredirect;
        s.transientfor = k.transient ? parent.win : None;
        TestWindow &w = windows.make(s);
        if (!k.state.empty()) {
            setstate(cdpy, w.win, k.state, k.format);
        }
        if (k.mapped) {
            w.map();
        }
    }
    startkiv();

    ASSERT_NE(wintoclient(parent.win), nullptr);
    std::vector<Window> adopted = {parent.win};
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].what);
        Window w = windows[i].win;
        Client *c = wintoclient(w);
        EXPECT_EQ(c != nullptr, cases[i].adopted);
        if (cases[i].adopted) {
            adopted.push_back(w);
            EXPECT_EQ(wmstate(cdpy, w), NormalState);
            EXPECT_TRUE(isviewable(cdpy, w));
            EXPECT_EQ(c && c->isfloating, cases[i].transient);
        } else {  // left as it was
            std::optional<Prop> p = getprop(cdpy, w, "WM_STATE");
            ASSERT_EQ(p.has_value(), !cases[i].state.empty());
            if (p) {
                EXPECT_EQ(p->format, cases[i].format);
                EXPECT_EQ(p->format == 32 ? p->longs[0] : p->bytes[0], cases[i].state[0]);
            }
        }
    }
    std::vector<Window> listed = clientlist(cdpy);
    std::sort(listed.begin(), listed.end());
    std::sort(adopted.begin(), adopted.end());
    EXPECT_EQ(listed, adopted);
}

// minimize: a window iconic when kiv starts stays so, minimised and unmapped (one that a
// window manager before left mapped is unmapped); a mapped one is shown.
TEST_F(Scan, IconicWindowsStayMinimizedWithMinimize) {
    TestWindow &shown = windows.make();
    shown.map();
    TestWindow &iconic = windows.make();
    setstate(cdpy, iconic.win, {IconicState, None});
    TestWindow &leftmapped = windows.make();
    leftmapped.map();
    setstate(cdpy, leftmapped.win, {IconicState, None});
    minimize = 1;
    startkiv();
    for (TestWindow *w : {&iconic, &leftmapped}) {
        Client *c = wintoclient(w->win);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->isminimized);
        EXPECT_EQ(wmstate(cdpy, w->win), IconicState);
        EXPECT_FALSE(isviewable(cdpy, w->win));
    }
    EXPECT_EQ(selmon->sel, wintoclient(shown.win));
    EXPECT_EQ(wmstate(cdpy, shown.win), NormalState);
    EXPECT_EQ(rootgeom(cdpy, shown.win), (Rect{0, 0, 1280, 700}));
    // its client maps it: shown and focused; the other, withdrawn, goes
    iconic.map();
    drain();
    EXPECT_TRUE(isviewable(cdpy, iconic.win));
    EXPECT_EQ(wmstate(cdpy, iconic.win), NormalState);
    EXPECT_EQ(selmon->sel, wintoclient(iconic.win));
    XWithdrawWindow(cdpy, leftmapped.win, DefaultScreen(cdpy));
    drain();
    EXPECT_EQ(wintoclient(leftmapped.win), nullptr);
    EXPECT_EQ(wmstate(cdpy, leftmapped.win), WithdrawnState);
    minimize = 0;
}

// The first pass takes the non-transient windows bottom to top; the transients follow, so they
// find their parent managed (and take its tags and monitor, skipping the rules) even when they
// lie below it.
TEST_F(Scan, TransientsComeAfterEveryOtherWindow) {
    TestWindow first(cdpy);
    WindowSpec ts;
    ts.klass = "mirabel-arm";  // the rules would make it an overlay
    TestWindow transient(cdpy, ts);
    WindowSpec os;
    os.overrideredirect = true;
    TestWindow oride(cdpy, os);
    WindowSpec ps;
    ps.klass = "Firefox";  // tag 9
    TestWindow parent(cdpy, ps);
    XSetTransientForHint(cdpy, transient.win, parent.win);
    XSetTransientForHint(cdpy, oride.win, parent.win);
    for (TestWindow *w : {&first, &transient, &oride, &parent}) {
        w->map();
    }
    ASSERT_EQ(stacking(cdpy),
              (std::vector<Window>{first.win, transient.win, oride.win, parent.win}));
    startkiv();

    EXPECT_EQ(clientlist(cdpy),
              (std::vector<Window>{first.win, parent.win, transient.win, oride.win}));
    Client *p = wintoclient(parent.win);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->tags, 1u << 8);
    for (TestWindow *w : {&transient, &oride}) {
        Client *c = wintoclient(w->win);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->tags, p->tags);
        EXPECT_EQ(c->mon, p->mon);
        EXPECT_TRUE(c->isfloating);
        EXPECT_FALSE(c->isoverlay);
    }
    EXPECT_EQ(selmon->sel, wintoclient(first.win));
    EXPECT_EQ(inputfocus(cdpy), first.win);
}

// A window mapped after kiv claimed the root but before the scan: its MapRequest waits in the
// queue. An iconic one is adopted by the scan, and its request then changes nothing; a plain one
// is adopted from its request.
TEST_F(Scan, MapRequestsQueuedDuringTheScan) {
    openconnection();
    setup();
    TestWindow iconic(cdpy), plain(cdpy);
    setstate(cdpy, iconic.win, {IconicState, None});
    iconic.map();
    plain.map();
    scan();
    EXPECT_EQ(managed(), std::vector<Window>{iconic.win});
    drain();
    EXPECT_EQ(managed(), (std::vector<Window>{plain.win, iconic.win}));
    EXPECT_EQ(clientlist(cdpy), (std::vector<Window>{iconic.win, plain.win}));
}

TEST_F(Scan, GetState) {
    startkiv();
    struct Case {
        const char *what;
        std::vector<long> items;  // empty with format 0: no property
        int format;
        const char *type;
        long state;
    };
    const Case cases[] = {
        {"no property", {}, 0, "WM_STATE", -1},
        {"iconic", {IconicState, None}, 32, "WM_STATE", IconicState},
        {"normal", {NormalState, None}, 32, "WM_STATE", NormalState},
        {"withdrawn", {WithdrawnState, None}, 32, "WM_STATE", WithdrawnState},
        {"state only", {IconicState}, 32, "WM_STATE", IconicState},
        {"no items", {}, 32, "WM_STATE", -1},
        {"format 8", {IconicState, 0, 0, 0, 0, 0, 0, 0}, 8, "WM_STATE", -1},
        {"another type", {IconicState, None}, 32, "CARDINAL", -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        TestWindow w(cdpy);
        if (k.format) {
            setstate(cdpy, w.win, k.items, k.format, k.type);
        }
        EXPECT_EQ(getstate(w.win), k.state);
    }
}

// More windows than the scan keeps in flight at once: each is adopted with its own properties,
// in the order of the first pass, whatever batch its reads went in.
TEST_F(Scan, ManyWindowsEachWithItsOwnProperties) {
    for (int i = 0; i < 75; i++) {
        WindowSpec s;
        s.name = "window " + std::to_string(i);
        s.klass = i % 3 == 0 ? "Gimp" : "Other";  // Gimp floats by rule
        if (i % 5 == 0) {
            XSizeHints h{};
            h.flags = PMinSize | PMaxSize;
            h.min_width = h.max_width = 100 + i;
            h.min_height = h.max_height = 50 + i;
            s.normalhints = h;
        }
        windows.make(s).map();
    }
    startkiv();
    std::vector<Window> order;
    for (int i = 0; i < 75; i++) {
        SCOPED_TRACE(i);
        Client *c = wintoclient(windows[size_t(i)].win);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(std::string(c->name), "window " + std::to_string(i));
        EXPECT_EQ(c->isfloating, i % 3 == 0 || i % 5 == 0);
        EXPECT_EQ(c->minw, i % 5 == 0 ? 100 + i : 0);
        order.push_back(c->win);
    }
    EXPECT_EQ(clientlist(cdpy), order);  // appended in adoption order: bottom to top
}

}  // namespace
