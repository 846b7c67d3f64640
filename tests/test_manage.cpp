// Adopting and releasing windows: rules, transients, placement, WM_STATE, _NET_CLIENT_LIST and
// the release of every client at shutdown.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client.h"
#include "config.h"
#include "focus.h"
#include "harness.h"
#include "kiv.h"
#include "layout.h"
#include "model.h"
#include "tags.h"
#include "wm.h"

namespace {

constexpr unsigned int tag9 = 1u << 8;

// The withdrawal notice of ICCCM 4.1.4: a synthetic UnmapNotify sent to the root.
void sendwithdrawal(Display *d, Window w) {
    XEvent ev{};
    ev.xunmap.type = UnmapNotify;
    ev.xunmap.event = DefaultRootWindow(d);
    ev.xunmap.window = w;
    ev.xunmap.from_configure = False;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ev);
    XSync(d, False);
}

WindowSpec classed(const char *klass, Rect geom = {10, 10, 200, 100}) {
    WindowSpec s;
    s.geom = geom;
    s.klass = klass;
    s.instance = "kivtest";
    return s;
}

XSizeHints fixedsize(int w, int h) {
    XSizeHints sh{};
    sh.flags = PMinSize | PMaxSize;
    sh.min_width = sh.max_width = w;
    sh.min_height = sh.max_height = h;
    return sh;
}

bool offscreen(Display *d, Window w) {
    Rect r = rootgeom(d, w);
    return r.x + r.w <= 0 || r.x >= DisplayWidth(d, DefaultScreen(d));
}

// kiv on monitors reported through the screen-query seam. They leave a strip at the bottom of
// the screen uncovered, where the pointer rests on the root: no window appears under it, so no
// crossing event moves the focus behind a test's back.
struct ManageFixture : KivFixture {
    std::vector<Rect> monitors = {{0, 0, 1440, 700}};
    ManageFixture() {
        startinsetup = false;
        xvfbw = 1440;
        xvfbh = 800;
    }
    void SetUp() override {
        KivFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        warppointer(cdpy, 5, 795);
        setfakescreens(monitors);
        startkiv();
    }
};

// The second monitor is 800x600 at 640,0.
struct ManageTwoMonitors : ManageFixture {
    ManageTwoMonitors() { monitors = {{0, 0, 640, 480}, {640, 0, 800, 600}}; }
    void SetUp() override {
        ManageFixture::SetUp();
        ASSERT_NE(mons->next, nullptr);
    }
};

using Manage = ManageFixture;

// ---------------------------------------------------------------------------------------------
// Rules

struct RuleCase {
    const char *klass;  // nullptr: the window has no WM_CLASS
    const char *instance;
    const char *title;
    int floating, overlay;
    unsigned int tags;  // 0: the monitor's selected tag set
    int monitor;        // the num of the monitor the window goes to
};

// Runs applyrules with table on a window of each case and compares the outcome.
void checkrules(Display *d, std::span<const Rule> table, const std::vector<RuleCase> &cases) {
    for (const RuleCase &rc : cases) {
        SCOPED_TRACE(std::string("class ") + (rc.klass ? rc.klass : "(none)") + ", instance " +
                     (rc.instance ? rc.instance : "(none)") + ", title " +
                     (rc.title ? rc.title : "(none)"));
        WindowSpec s;
        if (rc.klass) {
            s.klass = rc.klass;
            s.instance = rc.instance ? rc.instance : "";
        }
        TestWindow tw(d, s);
        Client c{};
        c.win = tw.win;
        strncpy(c.name, rc.title ? rc.title : "broken", sizeof c.name - 1);
        applyrules(&c, table);
        EXPECT_EQ(c.isfloating, rc.floating);
        EXPECT_EQ(c.isoverlay, rc.overlay);
        ASSERT_NE(c.mon, nullptr);
        EXPECT_EQ(c.mon->num, rc.monitor);
        EXPECT_EQ(c.tags, rc.tags ? rc.tags : c.mon->tagset[c.mon->seltags]);
    }
}

using ManageRules = ManageTwoMonitors;

TEST_F(ManageRules, ShippedTable) {
    // A selected tag set other than the first tag shows where untagged windows go; the
    // second slot of the pair is the one in use.
    selmon->seltags = 1;
    selmon->tagset[1] = 0x6;
    checkrules(cdpy, rules,
               {
                   {"Gimp", "gimp", nullptr, 1, 0, 0, 0},
                   {"TheGimpEditor", "gimp", nullptr, 1, 0, 0, 0},  // a substring suffices
                   {"gimp", "Gimp", "Gimp", 0, 0, 0, 0},            // class only, case matters
                   {"Firefox", "Navigator", nullptr, 0, 0, tag9, 0},
                   {"xterm", "xterm", nullptr, 0, 0, 0, 0},
                   {"XTerm", "xterm", nullptr, 0, 0, 0, 0},        // the instance is not the class
                   {"Gimp-xterm", "x", nullptr, 0, 0, 0, 0},       // xterm undoes Gimp's floating
                   {"Gimp Firefox", "x", nullptr, 0, 0, tag9, 0},  // later flags, its tags
                   {"mirabel-arm", "m", nullptr, 1, 1, 0, 0},
                   {"Firefox mirabel-arm", "m", nullptr, 1, 1, tag9, 0},  // tags stay
                   // table order decides, not the order within the class
                   {"mirabel-arm xterm", "m", nullptr, 1, 1, 0, 0},
                   {"run.py", "r", nullptr, 1, 0, 0, 0},
                   {"Tavrolin", "t", nullptr, 1, 0, 0, 0},
                   {"Other", "o", nullptr, 0, 0, 0, 0},
                   {nullptr, nullptr, nullptr, 0, 0, 0, 0},  // "broken" matches no shipped rule
               });
}

// What the shipped table cannot show: rules naming instances, titles and monitors, tags of two
// rules together, tags outside the nine bits, and a rule that matches "broken".
TEST_F(ManageRules, MatchingLogic) {
    Monitor *second = mons->next;
    second->tagset[second->seltags] = 0x10;
    // clang-format off
    static constexpr Rule table[] = {
        // class      instance  title     tags          float  overlay  monitor
        {"TwoTags",   nullptr,  nullptr,  1 << 0,       1,     0,       -1},
        {"TwoTags",   nullptr,  nullptr,  1 << 2,       0,     1,       -1},
        {"Outside",   nullptr,  nullptr,  1 << 9,       1,     0,       -1},
        {"Partly",    nullptr,  nullptr,  (1 << 9) | 2, 0,     0,       -1},
        {"OnSecond",  nullptr,  nullptr,  0,            0,     0,       1},
        {"Back",      nullptr,  nullptr,  0,            0,     0,       1},
        {"Back",      nullptr,  nullptr,  0,            0,     0,       0},
        {"Stay",      nullptr,  nullptr,  0,            0,     0,       1},
        {"Stay",      nullptr,  nullptr,  0,            1,     0,       -1},
        {"Stay",      nullptr,  nullptr,  0,            1,     0,       7},
        {nullptr,     "inst",   nullptr,  1 << 3,       1,     0,       -1},
        {nullptr,     nullptr,  "Title",  1 << 4,       0,     1,       -1},
        {"All",       "i",      "T",      1 << 5,       1,     1,       -1},
        {"rok",       nullptr,  nullptr,  1 << 6,       1,     0,       -1},
        {nullptr,     "oke",    nullptr,  1 << 7,       0,     0,       -1},
    };
    // clang-format on
    checkrules(cdpy, table,
               {
                   {"TwoTags", "x", nullptr, 0, 1, 0x5, 0},
                   {"Outside", "x", nullptr, 1, 0, 0, 0},  // counts as no tag
                   {"Partly", "x", nullptr, 0, 0, 0x2, 0},
                   // the rule's monitor, and that monitor's tag set for an untagged window
                   {"OnSecond", "x", nullptr, 0, 0, 0x10, 1},
                   {"Back", "x", nullptr, 0, 0, 0, 0},  // a later monitor wins
                   {"Stay", "x", nullptr, 1, 0, 0, 1},  // -1 and a missing monitor keep it
                   {"Other", "myinstance", nullptr, 1, 0, 1 << 3, 0},
                   {"Other", "x", "A Title here", 0, 1, 1 << 4, 0},
                   {"All", "i", "T", 1, 1, 1 << 5, 0},
                   {"All", "i", "t", 0, 0, 0, 0},  // every string must match
                   {"All", "j", "T", 0, 0, 0, 0},
                   // no WM_CLASS: class and instance are "broken"
                   {nullptr, nullptr, "broken", 0, 0, 0xc0, 0},
                   // an empty instance is present, not "broken"
                   {"Other", nullptr, nullptr, 0, 0, 0, 0},
               });
}

// The rules through a real adoption: floating windows are raised above the tiled ones, and a
// window for a tag not in view is mapped out of sight without the focus.
TEST_F(Manage, AdoptionFollowsTheRules) {
    TestWindow tiled(cdpy, classed("Plain"));
    tiled.map();
    drain();
    TestWindow gimp(cdpy, classed("Gimp", {30, 40, 200, 100}));
    Client *g = adopt(gimp);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->isfloating);
    EXPECT_EQ(rootgeom(cdpy, gimp.win), (Rect{30, 40, 200, 100}));
    EXPECT_TRUE(isabove(cdpy, gimp.win, tiled.win));

    TestWindow fox(cdpy, classed("Firefox"));
    Client *f = adopt(fox);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->tags, tag9);
    EXPECT_FALSE(f->isfloating);
    EXPECT_TRUE(isviewable(cdpy, fox.win));
    EXPECT_TRUE(offscreen(cdpy, fox.win));
    EXPECT_EQ(selmon->sel, g);
    EXPECT_EQ(inputfocus(cdpy), gimp.win);
    EXPECT_EQ(activewindow(cdpy), gimp.win);
}

// ---------------------------------------------------------------------------------------------
// Transients, dialogs, fixed sizes, placement

using ManageTransient = ManageTwoMonitors;

TEST_F(ManageTransient, OfManagedParentTakesItsMonitorAndTags) {
    Monitor *first = mons, *second = mons->next;
    second->tagset[second->seltags] = 0x4;
    selmon = second;
    TestWindow parent(cdpy, classed("Plain", {700, 10, 300, 200}));
    Client *p = adopt(parent);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->mon, second);
    ASSERT_EQ(p->tags, 0x4u);

    selmon = first;
    WindowSpec s = classed("mirabel-arm", {720, 30, 100, 50});  // rules would make it an overlay
    s.transientfor = parent.win;
    TestWindow dialog(cdpy, s);
    Client *d = adopt(dialog);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->mon, second);
    EXPECT_EQ(d->tags, 0x4u);
    EXPECT_TRUE(d->isfloating);
    EXPECT_EQ(d->oldstate, 1);
    EXPECT_FALSE(d->isoverlay);
    EXPECT_EQ(rootgeom(cdpy, dialog.win), (Rect{720, 30, 100, 50}));
    EXPECT_TRUE(isabove(cdpy, dialog.win, parent.win));
}

TEST_F(ManageTransient, OfUnmanagedParentGoesThroughTheRulesAndFloats) {
    TestWindow parent(cdpy, classed("Plain"));  // never mapped
    WindowSpec s = classed("Firefox");          // tag 9, and a rule that says "not floating"
    s.transientfor = parent.win;
    TestWindow dialog(cdpy, s);
    Client *d = adopt(dialog);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->tags, tag9);
    EXPECT_TRUE(d->isfloating);
    EXPECT_EQ(wintoclient(parent.win), nullptr);
}

TEST_F(Manage, DialogsAndFixedSizesFloatAndAreRaised) {
    struct Case {
        const char *what;
        WindowSpec spec;
        bool floating;
    };
    WindowSpec dialog = classed("Plain", {50, 60, 120, 80});
    dialog.windowtype = {"_NET_WM_WINDOW_TYPE_DIALOG"};
    WindowSpec fixed = classed("Plain", {50, 60, 120, 80});
    fixed.normalhints = fixedsize(120, 80);
    WindowSpec minonly = classed("Plain", {50, 60, 120, 80});  // min < max: resizable
    minonly.normalhints = fixedsize(120, 80);
    minonly.normalhints->max_width = 500;
    WindowSpec othertype = classed("Plain", {50, 60, 120, 80});
    othertype.windowtype = {"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG"};
    std::vector<Case> cases = {
        {"dialog type", dialog, true},
        {"fixed size", fixed, true},
        {"resizable", minonly, false},
        {"dialog only as second type", othertype, false},
    };
    TestWindow tiled(cdpy, classed("Plain"));
    tiled.map();
    drain();
    for (Case &k : cases) {
        SCOPED_TRACE(k.what);
        TestWindow w(cdpy, k.spec);
        Client *c = adopt(w);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->isfloating, k.floating);
        if (k.floating) {
            EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{50, 60, 120, 80}));
            EXPECT_TRUE(isabove(cdpy, w.win, tiled.win));
        }
        w.destroy();
        drain();
    }
}

TEST_F(ManageTwoMonitors, NewWindowsAreKeptInsideTheirMonitor) {
    struct Case {
        Rect asked, placed;
    };
    // The second monitor is 800x600 at 640,0; floating windows keep the placed geometry.
    const Case cases[] = {
        {{700, 50, 1000, 700}, {640, 0, 1000, 700}},     // larger than the monitor: its corner
        {{1300, 500, 200, 200}, {1240, 400, 200, 200}},  // sticks out right and bottom
        {{10, 10, 200, 100}, {640, 10, 200, 100}},       // left of the monitor
        {{900, 100, 200, 100}, {900, 100, 200, 100}},    // inside: unchanged
    };
    selmon = mons->next;
    for (const Case &k : cases) {
        SCOPED_TRACE(::testing::Message() << "asked " << k.asked);
        TestWindow w(cdpy, classed("Gimp", k.asked));
        Client *c = adopt(w);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->mon, mons->next);
        EXPECT_EQ((Rect{c->x, c->y, c->w, c->h}), k.placed);
        EXPECT_EQ(rootgeom(cdpy, w.win), k.placed);
        w.destroy();
        drain();
    }
}

// ---------------------------------------------------------------------------------------------
// What adoption does to the window

// The client learns its geometry by a synthetic ConfigureNotify, is placed before it is
// mapped, so that it never shows anywhere else, and takes the focus.
TEST_F(Manage, AdoptionConfiguresPlacesMapsAndFocuses) {
    WindowSpec s = classed("Gimp", {30, 40, 200, 100});
    s.borderwidth = 4;
    TestWindow w(cdpy, s);
    w.map();
    drain();
    ASSERT_NE(wintoclient(w.win), nullptr);
    EXPECT_EQ(borderwidth(cdpy, w.win), 0);
    std::vector<XEvent> evs = w.events();
    int firstmap = -1, synthetic = -1, lastplace = -1;
    for (int i = 0; i < static_cast<int>(evs.size()); i++) {
        const XEvent &e = evs[i];
        if (e.type == MapNotify && firstmap < 0) {
            firstmap = i;
        } else if (e.type == ConfigureNotify && e.xconfigure.send_event && synthetic < 0) {
            synthetic = i;
            EXPECT_EQ(e.xconfigure.x, 30);
            EXPECT_EQ(e.xconfigure.y, 40);
            EXPECT_EQ(e.xconfigure.width, 200);
            EXPECT_EQ(e.xconfigure.height, 100);
            EXPECT_EQ(e.xconfigure.border_width, 0);
        } else if (e.type == ConfigureNotify && !e.xconfigure.send_event) {
            lastplace = i;
        }
    }
    EXPECT_GE(synthetic, 0);
    EXPECT_GT(firstmap, synthetic);
    EXPECT_LT(lastplace, firstmap) << "not moved once it is mapped";
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{30, 40, 200, 100}));
    XWindowAttributes wa;
    ASSERT_TRUE(XGetWindowAttributes(cdpy, w.win, &wa));
    constexpr long mask =
        EnterWindowMask | FocusChangeMask | PropertyChangeMask | StructureNotifyMask;
    EXPECT_EQ(wa.all_event_masks & mask, mask);
    EXPECT_EQ(inputfocus(cdpy), w.win);
}

TEST_F(ManageTwoMonitors, ClientListOrder) {
    Monitor *first = mons, *second = mons->next;
    TestWindow a(cdpy), b(cdpy), c(cdpy), d(cdpy);
    a.map();
    drain();
    selmon = second;
    b.map();
    drain();
    selmon = first;
    c.map();
    d.map();
    drain();
    EXPECT_EQ(clientlist(cdpy), (std::vector<Window>{a.win, b.win, c.win, d.win}));
    ASSERT_EQ(wintoclient(b.win)->mon, second);

    focus(wintoclient(a.win));  // the focus stack now differs from the client list
    d.unmap();
    drain();
    // rebuilt monitor by monitor, newest first within a monitor
    EXPECT_EQ(clientlist(cdpy), (std::vector<Window>{c.win, a.win, b.win}));
    EXPECT_EQ(clientlist(cdpy), managed());

    TestWindow e(cdpy);
    e.map();
    drain();
    EXPECT_EQ(clientlist(cdpy), (std::vector<Window>{c.win, a.win, b.win, e.win}));
    a.destroy();
    drain();
    EXPECT_EQ(clientlist(cdpy), (std::vector<Window>{e.win, c.win, b.win}));
}

TEST_F(Manage, WmStateThroughItsLife) {
    WindowSpec s;
    s.borderwidth = 3;
    TestWindow w(cdpy, s);
    EXPECT_EQ(wmstate(cdpy, w.win), -1);
    w.map();
    drain();
    ASSERT_NE(wintoclient(w.win), nullptr);
    EXPECT_EQ(wmstate(cdpy, w.win), NormalState);
    std::optional<Prop> p = getprop(cdpy, w.win, "WM_STATE");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type, atom(cdpy, "WM_STATE"));
    EXPECT_EQ(p->longs, (std::vector<long>{NormalState, None}));
    EXPECT_EQ(borderwidth(cdpy, w.win), 0);
    EXPECT_TRUE(buttontaken(cdpy, w.win, Button1, Mod1Mask));

    sendwithdrawal(cdpy, w.win);
    drain();
    EXPECT_EQ(wmstate(cdpy, w.win), WithdrawnState);
    EXPECT_NE(wintoclient(w.win), nullptr);
    EXPECT_EQ(clientlist(cdpy), std::vector<Window>{w.win});

    w.unmap();
    drain();
    EXPECT_EQ(wintoclient(w.win), nullptr);
    EXPECT_EQ(wmstate(cdpy, w.win), WithdrawnState);
    EXPECT_EQ(borderwidth(cdpy, w.win), 3);
    EXPECT_FALSE(buttontaken(cdpy, w.win, Button1, Mod1Mask));
    EXPECT_TRUE(clientlist(cdpy).empty());
    EXPECT_EQ(selmon->sel, nullptr);
}

// The server reports an unmap and a destruction to kiv twice (on the window and on the root),
// and a client may map twice before kiv answers: the repeats change nothing.
TEST_F(Manage, RepeatedEventsChangeNothing) {
    TestWindow a(cdpy), b(cdpy);
    a.map();
    a.map();  // still unmapped: a second MapRequest
    drain();
    ASSERT_NE(wintoclient(a.win), nullptr);
    EXPECT_EQ(managed(), std::vector<Window>{a.win});
    EXPECT_EQ(clientlist(cdpy), std::vector<Window>{a.win});

    Client *cb = adopt(b);
    ASSERT_NE(cb, nullptr);
    XEvent again{};
    again.xmaprequest.type = MapRequest;
    again.xmaprequest.parent = root;
    again.xmaprequest.window = b.win;
    dispatch(&again);
    EXPECT_EQ(wintoclient(b.win), cb);
    EXPECT_EQ(managed(), (std::vector<Window>{b.win, a.win}));

    a.unmap();
    drain();
    EXPECT_EQ(managed(), std::vector<Window>{b.win});
    XEvent unmap{};
    unmap.xunmap.type = UnmapNotify;
    unmap.xunmap.event = root;
    unmap.xunmap.window = a.win;
    dispatch(&unmap);
    XEvent destroyed{};
    destroyed.xdestroywindow.type = DestroyNotify;
    destroyed.xdestroywindow.event = root;
    destroyed.xdestroywindow.window = a.win;
    dispatch(&destroyed);
    a.destroy();
    drain();
    EXPECT_EQ(managed(), std::vector<Window>{b.win});
    EXPECT_EQ(clientlist(cdpy), std::vector<Window>{b.win});
    EXPECT_EQ(selmon->sel, cb);
    EXPECT_EQ(inputfocus(cdpy), b.win);

    b.destroy();
    drain();
    EXPECT_TRUE(managed().empty());
    EXPECT_TRUE(clientlist(cdpy).empty());
}

// Override-redirect windows bypass kiv, but a client can set the flag between its map request
// and kiv's answer: kiv reads the attributes when it answers and leaves the window alone.
TEST_F(Manage, OverrideRedirectSetAfterTheMapRequestIsNotAdopted) {
    TestWindow w(cdpy);
    w.map();
    XSetWindowAttributes wa{};
    wa.override_redirect = True;
    XChangeWindowAttributes(cdpy, w.win, CWOverrideRedirect, &wa);
    drain();
    EXPECT_EQ(wintoclient(w.win), nullptr);
    EXPECT_TRUE(clientlist(cdpy).empty());
    EXPECT_EQ(wmstate(cdpy, w.win), -1);
    EXPECT_FALSE(isviewable(cdpy, w.win));
}

// A DestroyNotify releases the client without a request for its window: told so while the
// window still lives, kiv leaves its state and border as they are.
TEST_F(Manage, DestroyedWindowGetsNoRequest) {
    WindowSpec s;
    s.borderwidth = 3;
    TestWindow w(cdpy, s);
    w.map();
    drain();
    ASSERT_NE(wintoclient(w.win), nullptr);
    XEvent ev{};
    ev.xdestroywindow.type = DestroyNotify;
    ev.xdestroywindow.event = w.win;
    ev.xdestroywindow.window = w.win;
    dispatch(&ev);
    drain();
    EXPECT_EQ(wintoclient(w.win), nullptr);
    EXPECT_TRUE(clientlist(cdpy).empty());
    EXPECT_EQ(wmstate(cdpy, w.win), NormalState);
    EXPECT_EQ(borderwidth(cdpy, w.win), 0);
    EXPECT_TRUE(buttontaken(cdpy, w.win, Button1, Mod1Mask));
}

// A window unmapped by its destruction is released as destroyed; a client's copy of a
// DestroyNotify queued behind a real unmap does not make a live window count as destroyed.
TEST_F(Manage, UnmapWithItsDestroyQueuedIsReleasedAsDestroyed) {
    for (bool really : {true, false}) {
        SCOPED_TRACE(really ? "destroyed" : "a client's copy of the destroy");
        WindowSpec s;
        s.borderwidth = 3;
        auto w = std::make_unique<TestWindow>(cdpy, s);
        w->map();
        drain();
        Window id = w->win;
        if (really) {
            w.reset();
        } else {
            XUnmapWindow(cdpy, id);
            XEvent ev{};
            ev.xdestroywindow.type = DestroyNotify;
            ev.xdestroywindow.event = ev.xdestroywindow.window = id;
            XSendEvent(cdpy, id, False, StructureNotifyMask, &ev);
        }
        drain();
        EXPECT_EQ(wintoclient(id), nullptr);
        EXPECT_TRUE(clientlist(cdpy).empty());
        if (!really) {
            EXPECT_EQ(borderwidth(cdpy, id), 3) << "released as a live window";
            EXPECT_EQ(wmstate(cdpy, id), WithdrawnState);
        }
    }
}

TEST_F(Manage, ReleasingTheSelectionPassesItDownTheFocusStack) {
    TestWindow a(cdpy), b(cdpy), c(cdpy);
    for (TestWindow *w : {&a, &b, &c}) {
        w->map();
        drain();
    }
    Client *ca = wintoclient(a.win), *cb = wintoclient(b.win);
    ASSERT_EQ(selmon->sel, wintoclient(c.win));
    cb->tags = 0x2;  // out of view: skipped
    c.unmap();
    drain();
    EXPECT_EQ(selmon->sel, ca);
    EXPECT_EQ(inputfocus(cdpy), a.win);
    EXPECT_EQ(activewindow(cdpy), a.win);
}

// ---------------------------------------------------------------------------------------------
// Shutdown

using ManageShutdown = ManageTwoMonitors;

TEST_F(ManageShutdown, ReleasesEveryClient) {
    WindowSpec s;
    s.borderwidth = 2;
    TestWindow a(cdpy, s), hidden(cdpy, s), b(cdpy, s), elsewhere(cdpy, s);
    a.map();
    hidden.map();
    drain();
    selmon = mons->next;
    b.map();
    elsewhere.map();
    drain();
    wintoclient(hidden.win)->tags = 0x2;
    wintoclient(elsewhere.win)->tags = 0x4;
    selmon = mons;
    arrange(nullptr);
    drain();
    ASSERT_TRUE(offscreen(cdpy, hidden.win));
    ASSERT_TRUE(offscreen(cdpy, elsewhere.win));
    ASSERT_EQ(managed().size(), 4u);
    ASSERT_TRUE(keytaken(cdpy, XKeysymToKeycode(cdpy, XK_q), Mod1Mask | ShiftMask));

    cleanup();
    XSync(cdpy, False);
    for (TestWindow *w : {&a, &hidden, &b, &elsewhere}) {
        EXPECT_EQ(wmstate(cdpy, w->win), WithdrawnState);
        EXPECT_EQ(borderwidth(cdpy, w->win), 2);
        EXPECT_FALSE(buttontaken(cdpy, w->win, Button1, Mod1Mask));
        EXPECT_TRUE(isviewable(cdpy, w->win));
    }
    // every tag of every monitor was shown and tiled once more, and the windows then stayed in
    // their tiles: none is released off the screen, where a user could not reach it
    EXPECT_EQ(rootgeom(cdpy, hidden.win), (Rect{0, 0, 352, 480}));
    EXPECT_EQ(rootgeom(cdpy, a.win), (Rect{352, 0, 288, 480}));
    EXPECT_EQ(rootgeom(cdpy, elsewhere.win), (Rect{640, 0, 440, 600}));
    EXPECT_EQ(rootgeom(cdpy, b.win), (Rect{1080, 0, 360, 600}));
    EXPECT_EQ(inputfocus(cdpy), static_cast<Window>(PointerRoot));
    EXPECT_FALSE(getprop(cdpy, DefaultRootWindow(cdpy), "_NET_ACTIVE_WINDOW"));
    EXPECT_TRUE(clientlist(cdpy).empty());
    EXPECT_FALSE(keytaken(cdpy, XKeysymToKeycode(cdpy, XK_q), Mod1Mask | ShiftMask));
    EXPECT_EQ(mons, nullptr);
}

// Overlays place themselves, and kiv never shows one: at quit each is let go at its own recorded
// place, moved into its monitor, not where kiv parked it at adoption or hid it since.
TEST_F(ManageShutdown, ReleasesOverlaysOnTheirMonitors) {
    TestWindow parked(cdpy, classed("mirabel-arm", {100, 50, 200, 100}));
    parked.map();
    drain();
    selmon = mons->next;
    TestWindow hidden(cdpy, classed("mirabel-arm", {700, 100, 200, 100}));
    TestWindow away(cdpy, classed("mirabel-arm", {700, 300, 200, 100}));
    hidden.map();
    away.map();
    drain();
    XMoveWindow(cdpy, hidden.win, 50, 60);  // relative to its monitor
    XMoveWindow(cdpy, away.win, -3000, -500);
    drain();
    ASSERT_TRUE(wintoclient(hidden.win)->isoverlay);
    ASSERT_EQ(rootgeom(cdpy, hidden.win), (Rect{690, 60, 200, 100}));
    wintoclient(hidden.win)->tags = 0x2;
    arrange(nullptr);
    drain();
    for (TestWindow *w : {&parked, &hidden, &away}) {
        ASSERT_TRUE(offscreen(cdpy, w->win));
    }

    cleanup();
    XSync(cdpy, False);
    EXPECT_EQ(rootgeom(cdpy, parked.win), (Rect{100, 50, 200, 100}));
    EXPECT_EQ(rootgeom(cdpy, hidden.win), (Rect{690, 60, 200, 100}));
    EXPECT_EQ(rootgeom(cdpy, away.win), (Rect{640, 0, 200, 100})) << "moved into its monitor";
    for (TestWindow *w : {&parked, &hidden, &away}) {
        EXPECT_EQ(wmstate(cdpy, w->win), WithdrawnState);
        EXPECT_TRUE(isviewable(cdpy, w->win));
    }
}

// A fullscreen client that moved itself off its monitor is shown there by kiv, which places
// no fullscreen window: at quit it is let go inside its monitor.
TEST_F(ManageShutdown, ReleasesFullscreenWindowsOnTheirMonitors) {
    TestWindow w(cdpy);
    Client *c = adopt(w);
    ASSERT_NE(c, nullptr);
    askfullscreen(cdpy, w.win, 1);
    drain();
    ASSERT_TRUE(c->isfullscreen);
    XMoveWindow(cdpy, w.win, -5000, -1);
    drain();
    ASSERT_EQ(rootgeom(cdpy, w.win), (Rect{-5000, -1, 640, 480}));

    cleanup();
    XSync(cdpy, False);
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{0, 0, 640, 480}));
    EXPECT_EQ(wmstate(cdpy, w.win), WithdrawnState);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Letting go of many live windows at once: one grab of the server, not one or two each.

struct ReleaseCase {
    const char *what;
    bool quit;  // all released by kiv's quit, not unmapped by their client
};

std::ostream &operator<<(std::ostream &os, const ReleaseCase &k) {
    return os << k.what;
}

struct ManageRelease : ManageFixture, ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ManageRelease, ManyWindowsGoInOneGrab) {
    constexpr int n = 40;
    for (int i = 0; i < n; i++) {
        windows.make({.borderwidth = 2}).map();
    }
    drain();
    ASSERT_EQ(clientlist(cdpy).size(), static_cast<size_t>(n));
    servergrabs = 0;
    if (GetParam().quit) {
        cleanup();
        XSync(cdpy, False);
    } else {
        for (auto &w : windows) {
            w->unmap();
        }
        drain();
        EXPECT_TRUE(managed().empty());
        EXPECT_TRUE(clientlist(cdpy).empty());
    }
    EXPECT_LE(servergrabs, 2);
    for (auto &w : windows) {
        EXPECT_EQ(wmstate(cdpy, w->win), WithdrawnState);
        EXPECT_EQ(borderwidth(cdpy, w->win), 2) << "its own border width back";
    }
}

const ReleaseCase releasecases[] = {
    {"unmapped by their client", false},
    {"released at quit", true},
};

INSTANTIATE_TEST_SUITE_P(Manage, ManageRelease, ::testing::ValuesIn(releasecases),
                         [](const ::testing::TestParamInfo<ReleaseCase> &p) {
                             std::string s = p.param.what;
                             std::replace(s.begin(), s.end(), ' ', '_');
                             return s;
                         });

// ---------------------------------------------------------------------------------------------
// Where a new window goes in the client list (attachat)

struct AttachCase {
    int at;                // attachat
    int nmaster;           // of the monitor
    bool full;             // A, B, C mapped before, B selected; else the tag is empty
    bool floatfirst;       // and a floating window F mapped last, at the head
    const char *expected;  // the client list after N is mapped, head first
};

std::ostream &operator<<(std::ostream &os, const AttachCase &k) {
    return os << "attachat " << k.at << ", nmaster " << k.nmaster << (k.full ? ", full" : ", empty")
              << (k.floatfirst ? ", floating first" : "");
}

struct ManageAttach : ManageFixture, ::testing::WithParamInterface<AttachCase> {
    void TearDown() override {
        attachat = 0;
        ManageFixture::TearDown();
    }
};

TEST_P(ManageAttach, NewWindowGoesWhereTheSwitchSays) {
    const AttachCase &k = GetParam();
    std::vector<std::string> names;  // of the windows, in the pool's order
    auto map = [&](const char *name, WindowSpec spec = {}) {
        names.emplace_back(name);
        windows.make(spec).map();
        drain();
    };
    if (k.full) {
        map("A");
        map("B");
        map("C");
        focus(wintoclient(windows[1].win));  // B
        drain();
    }
    if (k.floatfirst) {
        Client *b = selmon->sel;
        map("F", {.normalhints = fixedsize(100, 50)});
        ASSERT_TRUE(wintoclient(windows.back().win)->isfloating);
        focus(b);
        drain();
    }
    selmon->nmaster = k.nmaster;
    attachat = k.at;
    map("N");
    Client *n = wintoclient(windows.back().win);
    ASSERT_NE(n, nullptr);

    std::string order;
    for (Client *c = selmon->clients; c; c = c->next) {
        if (int i = windows.index(c->win); i >= 0) {
            order += (order.empty() ? "" : " ") + names[static_cast<size_t>(i)];
        }
    }
    EXPECT_EQ(order, k.expected);
    // The focus stack is the same whatever the switch: the new window heads it, selected.
    EXPECT_EQ(selmon->stack, n);
    EXPECT_EQ(selmon->sel, n);
    // The tile follows the client list: the first tiled client is the master, at the left.
    Client *master = nexttiled(selmon->clients);
    EXPECT_EQ(rootgeom(cdpy, master->win).x, 0);
}

const AttachCase attachcases[] = {
    {0, 1, false, false, "N"},
    {1, 1, false, false, "N"},
    {2, 1, false, false, "N"},
    {3, 1, false, false, "N"},
    {0, 2, false, false, "N"},
    {1, 2, false, false, "N"},
    {2, 2, false, false, "N"},
    {3, 2, false, false, "N"},
    {0, 1, true, false, "N C B A"},
    {1, 1, true, false, "C N B A"},
    {2, 1, true, false, "C B N A"},
    {3, 1, true, false, "C B A N"},
    {0, 2, true, false, "N C B A"},
    {1, 2, true, false, "C B N A"},
    {2, 2, true, false, "C B N A"},
    {3, 2, true, false, "C B A N"},
    // a floating window is not in the master area: the stack starts after the tiled master
    {1, 1, true, true, "F C N B A"},
    {2, 1, true, true, "F C B N A"},
};

INSTANTIATE_TEST_SUITE_P(Manage, ManageAttach, ::testing::ValuesIn(attachcases),
                         [](const ::testing::TestParamInfo<AttachCase> &p) {
                             const AttachCase &k = p.param;
                             return "at" + std::to_string(k.at) + "_nmaster" +
                                    std::to_string(k.nmaster) + (k.full ? "_full" : "_empty") +
                                    (k.floatfirst ? "_floatfirst" : "");
                         });

// ---------------------------------------------------------------------------------------------
// centerfloat: floating windows that give no position

struct ManageCenter : ManageFixture {
    int on = 1;
    void SetUp() override {
        ManageFixture::SetUp();
        centerfloat = on;
    }
    void TearDown() override {
        centerfloat = 0;
        ManageFixture::TearDown();
    }
    // A dialog of 300x200 at pos, its size hints saying flags.
    WindowSpec dialog(Rect pos, long flags = 0, Window parent = None) {
        WindowSpec s{.geom = {pos.x, pos.y, 300, 200},
                     .transientfor = parent,
                     .windowtype = {"_NET_WM_WINDOW_TYPE_DIALOG"}};
        if (flags) {
            XSizeHints h{};
            h.flags = flags;
            h.x = pos.x;
            h.y = pos.y;
            s.normalhints = h;
        }
        return s;
    }
};

TEST_F(ManageCenter, AWindowThatGivesNoPlaceIsCentredOthersKeepTheirs) {
    struct Case {
        const char *what;
        Rect pos;
        long flags;
        int x, y;
    };
    const Case cases[] = {
        {"at 0,0 with no position", {0, 0, 0, 0}, 0, (1440 - 300) / 2, (700 - 200) / 2},
        {"at 0,0 with hints but no position",
         {0, 0, 0, 0},
         PMinSize,
         (1440 - 300) / 2,
         (700 - 200) / 2},
        {"at 0,0 by the program's choice", {0, 0, 0, 0}, PPosition, 0, 0},
        {"at 0,0 by the user's", {0, 0, 0, 0}, USPosition, 0, 0},
        {"elsewhere", {40, 30, 0, 0}, 0, 40, 30},
    };
    for (const Case &k : cases) {
        TestWindow w(cdpy, dialog(k.pos, k.flags));
        Client *c = adopt(w);
        ASSERT_NE(c, nullptr) << k.what;
        EXPECT_TRUE(c->isfloating) << k.what;
        EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{k.x, k.y, 300, 200})) << k.what;
        w.destroy();
        drain();
    }
}

TEST_F(ManageCenter, OnItsParentAndOneBesideTheOtherInARow) {
    TestWindow parent(cdpy, {.geom = {0, 0, 400, 300}, .normalhints = fixedsize(400, 300)});
    Client *p = adopt(parent);
    ASSERT_TRUE(p->isfloating);
    XMoveWindow(cdpy, parent.win, 100, 50);
    drain();
    ASSERT_EQ(rootgeom(cdpy, parent.win), (Rect{100, 50, 400, 300}));
    TestWindow child(cdpy, dialog({0, 0, 0, 0}, 0, parent.win));
    adopt(child);
    EXPECT_EQ(rootgeom(cdpy, child.win), (Rect{150, 100, 300, 200})) << "the middle of its parent";

    for (int i = 0; i < 3; i++) {
        TestWindow &w = windows.make(dialog({0, 0, 0, 0}));
        adopt(w);
        EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{570 + 24 * i, 250 + 24 * i, 300, 200}))
            << "window " << i << " of a row";
    }
}

// A place the program gave is kept, unless the window would hide another floating window
// completely: then it goes a step down and right. A place the user gave is kept always.
TEST_F(ManageCenter, AProgramsPlaceIsKeptUnlessItHidesAnotherWindow) {
    TestWindow first(cdpy, dialog({200, 100, 0, 0}, PPosition));
    adopt(first);
    ASSERT_EQ(rootgeom(cdpy, first.win), (Rect{200, 100, 300, 200}));
    struct Case {
        const char *what;
        Rect pos;
        long flags;
        int x, y;
    };
    const Case cases[] = {
        {"the program's, over the first", {200, 100, 0, 0}, PPosition, 224, 124},
        {"with no size hints, over the first", {200, 100, 0, 0}, 0, 224, 124},
        {"the user's, over the first", {200, 100, 0, 0}, USPosition, 200, 100},
        {"the program's, beside the first", {240, 140, 0, 0}, PPosition, 240, 140},
    };
    for (const Case &k : cases) {
        TestWindow w(cdpy, dialog(k.pos, k.flags));
        adopt(w);
        EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{k.x, k.y, 300, 200})) << k.what;
        w.destroy();
        drain();
    }
}

// A large window that hides the small ones in the middle wherever it may go stays in the middle;
// a second one goes a step from it, to hide no more than the small ones.
TEST_F(ManageCenter, ALargeWindowOverSmallOnesStaysInTheMiddle) {
    for (int i = 0; i < 2; i++) {
        adopt(windows.make(dialog({0, 0, 0, 0})));
    }
    WindowSpec large{.geom = {0, 0, 1000, 600}, .windowtype = {"_NET_WM_WINDOW_TYPE_DIALOG"}};
    TestWindow &one = windows.make(large);
    adopt(one);
    EXPECT_EQ(rootgeom(cdpy, one.win), (Rect{220, 50, 1000, 600}));
    TestWindow &two = windows.make(large);
    adopt(two);
    EXPECT_EQ(rootgeom(cdpy, two.win), (Rect{244, 74, 1000, 600}));
}

struct ManageCenterOff : ManageCenter {
    ManageCenterOff() { on = 0; }
};

TEST_F(ManageCenterOff, AWindowThatGivesNoPlaceStaysAtTheCorner) {
    TestWindow w(cdpy, dialog({0, 0, 0, 0}));
    adopt(w);
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{0, 0, 300, 200}));
}
