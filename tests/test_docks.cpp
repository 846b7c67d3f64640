// Floating windows above tiled ones, docks and the screen edges they reserve, each switch on
// and off, in process and against polybar with the binary of every switch, as the README's bar
// recipe starts it; the iconify clicks of tint2's and lxpanel's task bars.
#include "harness.h"
// kiv's headers after the harness: Xlib's None must not meet GoogleTest's.
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client.h"
#include "config.h"
#include "focus.h"
#include "kiv.h"
#include "layout.h"
#include "model.h"
#include "spawn.h"
#include "stacking.h"
#include "wm.h"

namespace {

constexpr Rect area{0, 0, 1280, 700};  // the one monitor of an 1280x800 screen
const char docktype[] = "_NET_WM_WINDOW_TYPE_DOCK";
// A top bar 24 pixels high over the whole width, as polybar asks for it.
const std::vector<long> topbar = {0, 0, 24, 0, 0, 0, 0, 0, 0, 1279, 0, 0};

struct Switches {
    int above = 0, docks = 0, desktops = 0;
};

struct Layers : KivFixture {
    explicit Layers(Switches s = {}) : want(s) { startinsetup = false; }
    void SetUp() override {
        KivFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        floatabove = want.above;
        docks = want.docks;
        ewmhdesktops = want.desktops;
        warppointer(cdpy, 5, 795);
        setfakescreens(screens2 ? std::vector<Rect>{{0, 0, 640, 700}, {640, 0, 640, 700}}
                                : std::vector<Rect>{area});
        if (beforestart) {
            beforestart();
        }
        startkiv();
    }
    void TearDown() override {
        KivFixture::TearDown();
        floatabove = docks = ewmhdesktops = 0;
    }

    TestWindow &make(WindowSpec spec = {}) {
        if (!spec.wmhints) {
            spec.wmhints = XWMHints{};
            spec.wmhints->flags = InputHint;
            spec.wmhints->input = True;
        }
        return windows.make(spec);
    }
    Client *add(WindowSpec spec = {}) { return adopt(make(spec)); }
    Client *dialog(Rect g = {300, 200, 300, 200}) {
        return add({.geom = g, .windowtype = {"_NET_WM_WINDOW_TYPE_DIALOG"}});
    }

    // A format-32 property of cardinals; format and type as a client may get them wrong.
    void setcards(Window w, const char *prop, const std::vector<long> &v, int format = 32,
                  Atom type = XA_CARDINAL) {
        std::vector<long> l = v;
        std::vector<short> s(v.begin(), v.end());
        const auto *data = format == 32 ? reinterpret_cast<const unsigned char *>(l.data())
                                        : reinterpret_cast<const unsigned char *>(s.data());
        XChangeProperty(cdpy, w, atom(cdpy, prop), type, format, PropModeReplace, data,
                        static_cast<int>(v.size()));
    }
    // A dock window with a partial strut (none when empty), mapped.
    TestWindow &dock(Rect g, const std::vector<long> &partial = topbar) {
        TestWindow &w = make({.geom = g, .windowtype = {docktype}});
        if (!partial.empty()) {
            setcards(w.win, "_NET_WM_STRUT_PARTIAL", partial);
        }
        w.map();
        drain();
        return w;
    }
    // The window asks for fullscreen, as a client does.
    void fullscreen(Window w) {
        askfullscreen(cdpy, w, 1);
        drain();
    }
    static Rect warea(const Monitor *m = selmon) { return {m->wx, m->wy, m->ww, m->wh}; }
    void screensnow(std::vector<Rect> s) {
        setfakescreens(std::move(s));
        XEvent ev = configurenotifyevent(root, 1280, 800);
        dispatch(&ev);
        drain();
    }
    Switches want;
    bool screens2 = false;
    std::function<void()> beforestart;
};

struct LayersOff : Layers {};
struct FloatAbove : Layers {
    FloatAbove() : Layers({.above = 1}) {}
};
struct Docks : Layers {
    Docks() : Layers({.docks = 1}) {}
};
struct Docks2 : Layers {
    Docks2() : Layers({.docks = 1}) { screens2 = true; }
};
struct DocksAndDesktops : Layers {
    DocksAndDesktops() : Layers({.above = 1, .docks = 1, .desktops = 1}) {}
};

// ---------------------------------------------------------------------------------------------
// both switches off: as before

TEST_F(LayersOff, NewTiledWindowCoversTheFloatingOneAndADockIsManaged) {
    add();
    Client *d = dialog();
    ASSERT_TRUE(d->isfloating);
    Client *b = add();
    EXPECT_TRUE(isabove(cdpy, b->win, d->win));

    TestWindow &w = make({.geom = {0, 0, 1280, 24}, .windowtype = {docktype}});
    setcards(w.win, "_NET_WM_STRUT_PARTIAL", topbar);
    Client *c = adopt(w);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(clientlist(cdpy).back(), w.win);
    EXPECT_EQ(inputfocus(cdpy), w.win);
    EXPECT_EQ(warea(), area);
    EXPECT_EQ(rootgeom(cdpy, w.win).y, 0) << "the dock is tiled as the new master";
}

// ---------------------------------------------------------------------------------------------
// floatabove

TEST_F(FloatAbove, LayersHoldAfterEveryRestack) {
    Client *a = add();
    Client *d = dialog();
    Client *b = add();  // a new tiled window goes below the floating one
    EXPECT_TRUE(isabove(cdpy, d->win, b->win));
    EXPECT_TRUE(isabove(cdpy, d->win, a->win));
    Client *e = dialog({700, 200, 300, 200});
    focus(d);
    restack(selmon);
    drain();
    EXPECT_TRUE(isabove(cdpy, d->win, e->win)) << "the selected floating window on top";
    focus(a);
    restack(selmon);
    drain();
    for (Client *f : {d, e}) {
        EXPECT_TRUE(isabove(cdpy, f->win, a->win));
        EXPECT_TRUE(isabove(cdpy, f->win, b->win));
    }
    EXPECT_TRUE(isabove(cdpy, d->win, e->win));

    // fullscreen above every window of its monitor but overlays
    TestWindow &fw = make();
    Client *f = adopt(fw);
    fullscreen(fw.win);
    ASSERT_TRUE(f->isfullscreen);
    Client *o = add({.geom = {700, 100, 200, 100}, .klass = "mirabel-arm"});
    ASSERT_TRUE(o->isoverlay);
    Client *c = add();  // tiled, new and focused
    focus(d);
    restack(selmon);
    drain();
    for (Client *x : {a, b, c, d, e}) {
        EXPECT_TRUE(isabove(cdpy, f->win, x->win)) << x->win;
    }
    EXPECT_TRUE(isabove(cdpy, o->win, f->win));
    EXPECT_TRUE(isabove(cdpy, d->win, c->win));
    EXPECT_TRUE(isabove(cdpy, e->win, c->win));

    // an arrangement of every monitor (the screen changed) keeps them
    screensnow({area});
    EXPECT_TRUE(isabove(cdpy, e->win, c->win));
    EXPECT_TRUE(isabove(cdpy, f->win, d->win));
}

// Beside a fullscreen window: its own dialogs (a transient, one of its transient's, a window
// of its group) go above it and take the focus; another program's new window goes below it,
// urgent, and the fullscreen window keeps the focus. With the switch off, every new window
// takes the focus and lies above, as it always did.
void besidefullscreen(Layers &t, bool on) {
    TestWindow &fw = t.make();
    Client *f = t.adopt(fw);
    t.fullscreen(fw.win);
    ASSERT_TRUE(f->isfullscreen);
    TestWindow &dw = t.make({.geom = {300, 200, 300, 200}, .transientfor = fw.win});
    Client *d = t.adopt(dw);
    TestWindow &d2w = t.make({.geom = {320, 220, 200, 100}, .transientfor = dw.win});
    Client *d2 = t.adopt(d2w);
    XWMHints group{};
    group.flags = InputHint | WindowGroupHint;
    group.input = True;
    group.window_group = fw.win;
    Client *g = t.add({.geom = {340, 240, 200, 100}, .wmhints = group});
    TestWindow &lw = t.make({.geom = {360, 260, 200, 100}});  // led by the fullscreen window
    XChangeProperty(t.cdpy, lw.win, atom(t.cdpy, "WM_CLIENT_LEADER"), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(&fw.win), 1);
    Client *l = t.adopt(lw);
    for (Client *own : {d, d2, g, l}) {
        SCOPED_TRACE(own->win);
        ASSERT_NE(own, nullptr);
        EXPECT_TRUE(isabove(t.cdpy, own->win, f->win));
        EXPECT_EQ(own->isurgent, 0);
    }
    EXPECT_EQ(selmon->sel, l);
    EXPECT_EQ(inputfocus(t.cdpy), l->win);  // each took the focus in turn
    Arg back = {.i = -1};
    for (int i = 0; i < 4 && selmon->sel != f; i++) {
        focusstack(&back);
        t.drain();
    }
    ASSERT_EQ(selmon->sel, f);
    ASSERT_EQ(inputfocus(t.cdpy), fw.win);
    Client *other = t.add({.geom = {100, 100, 300, 200}});  // tiled: another program's
    Client *otherdialog =
        t.add({.geom = {400, 300, 300, 200}, .windowtype = {"_NET_WM_WINDOW_TYPE_DIALOG"}});
    for (Client *x : {other, otherdialog}) {
        SCOPED_TRACE(x->win);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(isabove(t.cdpy, f->win, x->win), on);
        EXPECT_EQ(x->isurgent != 0, on);
    }
    EXPECT_EQ(inputfocus(t.cdpy), on ? fw.win : otherdialog->win);
    EXPECT_EQ(selmon->sel, on ? f : otherdialog);
    for (Client *own : {d, d2, g, l}) {
        EXPECT_TRUE(isabove(t.cdpy, own->win, f->win) || !on);
    }
}

// A client let go takes its window out of its layer and nothing else: the order wanted after
// it is the one the layers make of the unlayered order anew, whichever kind of window goes,
// among windows of other tags, menus and windows moved by their programs.
TEST_F(FloatAbove, AWindowLetGoLeavesTheOrderTheLayersMakeAnew) {
    std::vector<Client *> v;
    for (int i = 0; i < 3; i++) {
        v.push_back(add());                                                        // tiled
        v.push_back(add({.geom = {100, 100, 200, 100}, .klass = "Gimp"}));         // floating
        v.push_back(add({.geom = {700, 100, 200, 100}, .klass = "mirabel-arm"}));  // overlay
        v.push_back(add({.klass = "Firefox"}));                                    // another tag
        make({.geom = {300, 300, 80, 40}, .overrideredirect = true}).map();        // a menu
    }
    TestWindow &fw = make();
    v.push_back(adopt(fw));
    fullscreen(fw.win);
    ASSERT_TRUE(v.back()->isfullscreen);
    for (size_t i : {0, 5, 9, 3, 7, 1, 10}) {
        XRaiseWindow(cdpy, v[i]->win);
    }
    XLowerWindow(cdpy, v[6]->win);
    XSync(cdpy, False);
    drain();
    for (size_t i : {1, 0, 2, 12, 5, 4, 8, 6, 9, 10}) {
        Client *c = v[i];
        wantedstacking();
        detach(c);
        std::vector<Window> anew = replayedstacking();
        keeplayers(anew);
        EXPECT_EQ(wantedstacking(), anew) << "letting go of the client of " << i;
        unmanage(c, Release::Alive);
        drain();
    }
}

TEST_F(FloatAbove, OwnDialogsAboveFullscreenOthersBelowAndUrgent) {
    besidefullscreen(*this, true);
}

// With the fullscreen window's own dialog selected, another program's new window goes below the
// fullscreen window, urgent, and the dialog keeps the focus: the focus never goes to a window
// the user cannot see. With the switch off it takes the focus, as every new window does.
void besideowndialog(Layers &t, bool on) {
    TestWindow &fw = t.make();
    Client *f = t.adopt(fw);
    t.fullscreen(fw.win);
    ASSERT_TRUE(f->isfullscreen);
    Client *d = t.add({.geom = {300, 200, 300, 200}, .transientfor = fw.win});
    ASSERT_EQ(selmon->sel, d);
    Client *other = t.dialog({400, 300, 300, 200});
    EXPECT_EQ(isabove(t.cdpy, f->win, other->win), on);
    EXPECT_EQ(other->isurgent != 0, on);
    EXPECT_EQ(selmon->sel, on ? d : other);
    EXPECT_EQ(inputfocus(t.cdpy), on ? d->win : other->win);
    EXPECT_TRUE(isabove(t.cdpy, d->win, f->win));
}

TEST_F(FloatAbove, AnotherProgramsWindowBesideTheFullscreenWindowsOwnDialog) {
    besideowndialog(*this, true);
}

TEST_F(LayersOff, AnotherProgramsWindowBesideTheFullscreenWindowsOwnDialogAsAlways) {
    besideowndialog(*this, false);
}

// A notification popup or a menu (override-redirect) above a fullscreen window stays above it
// and above every window mapped and raised since.
TEST_F(FloatAbove, RestacksKeepOverrideRedirectWindowsAbove) {
    TestWindow &fw = make();
    Client *f = adopt(fw);
    fullscreen(fw.win);
    TestWindow &popup = make({.geom = {900, 20, 300, 80}, .overrideredirect = true});
    popup.map();
    drain();
    ASSERT_TRUE(isabove(cdpy, popup.win, fw.win));
    Client *d = dialog();  // another program's, as zenity's
    Client *t = add();
    TestWindow &ow = make({.geom = {700, 100, 200, 100}, .transientfor = fw.win});
    Client *own = adopt(ow);
    Client *o = add({.geom = {700, 100, 200, 100}, .klass = "mirabel-arm"});
    ASSERT_TRUE(o->isoverlay);
    focus(f);
    restack(selmon);
    drain();
    askfullscreen(cdpy, fw.win, 0);
    drain();
    fullscreen(fw.win);
    for (Client *c : {f, d, t, own, o}) {
        EXPECT_TRUE(isabove(cdpy, popup.win, c->win)) << c->win;
    }
    EXPECT_TRUE(isabove(cdpy, fw.win, d->win));
    EXPECT_TRUE(isabove(cdpy, own->win, fw.win));
    EXPECT_TRUE(isabove(cdpy, o->win, own->win));
}

// A dock that asks to be above (_NET_WM_STATE_ABOVE) stays above a fullscreen window with
// floatabove, whatever maps; another dock, and any dock without floatabove, lies below it.
void abovedock(Layers &t, bool on) {
    TestWindow &high = t.make(
        {.geom = {0, 0, 1280, 24}, .windowtype = {docktype}, .state = {"_NET_WM_STATE_ABOVE"}});
    TestWindow &low = t.make({.geom = {0, 676, 1280, 24}, .windowtype = {docktype}});
    high.map();
    low.map();
    t.drain();
    TestWindow &fw = t.make();
    Client *f = t.adopt(fw);
    t.fullscreen(fw.win);
    ASSERT_TRUE(f->isfullscreen);
    Client *d = t.dialog();
    Client *c = t.add();
    askfullscreen(t.cdpy, fw.win, 0);
    t.drain();
    t.fullscreen(fw.win);
    EXPECT_EQ(isabove(t.cdpy, high.win, fw.win), on);
    EXPECT_TRUE(isabove(t.cdpy, fw.win, low.win));
    for (Client *x : {d, c}) {
        EXPECT_EQ(isabove(t.cdpy, high.win, x->win), on || x == c) << x->win;
    }
}

TEST_F(DocksAndDesktops, ADockAskingAboveStaysAboveFullscreen) {
    abovedock(*this, true);
}

TEST_F(Docks, ADockAskingAboveLiesBelowFullscreenWithoutFloatAbove) {
    abovedock(*this, false);
}

TEST_F(LayersOff, NewWindowsBesideFullscreenAsAlways) {
    besidefullscreen(*this, false);
}

// The same focus changes with the switch off and on, from the same start: no more moves on,
// and none of the floating window, which is above the tiled ones already.
TEST_F(FloatAbove, RestacksMoveNoMoreThanWithTheSwitchOff) {
    floatabove = 0;
    Client *t[3] = {add(), add(), add()};
    Client *d = dialog();
    Recorder watch(server->display());
    auto cycle = [&] {
        watch.moved();
        for (int round = 0; round < 2; round++) {
            for (Client *c : t) {
                focus(c);
                restack(selmon);
                drain();
            }
        }
        return watch.moved();
    };
    std::vector<Window> off = cycle();
    floatabove = 1;
    std::vector<Window> on = cycle();
    EXPECT_LE(on.size(), off.size());
    EXPECT_EQ(std::count(on.begin(), on.end(), d->win), 0);
    for (Client *c : t) {
        EXPECT_TRUE(isabove(cdpy, d->win, c->win));
    }
}

// ---------------------------------------------------------------------------------------------
// docks

TEST_F(Docks, UnmanagedAboveTiledAndOutOfTheReservedEdge) {
    // made before the tiled window, so below it, and mapped after it
    TestWindow &bar = make({.geom = {0, 0, 1280, 24}, .windowtype = {docktype}});
    setcards(bar.win, "_NET_WM_STRUT_PARTIAL", topbar);
    Client *a = add();
    ASSERT_TRUE(isabove(cdpy, a->win, bar.win));
    bar.map();
    drain();
    EXPECT_EQ(wintoclient(bar.win), nullptr);
    EXPECT_TRUE(isviewable(cdpy, bar.win));
    EXPECT_EQ(clientlist(cdpy), std::vector<Window>{a->win});
    EXPECT_EQ(warea(), (Rect{0, 24, 1280, 676}));
    EXPECT_EQ(rootgeom(cdpy, a->win), (Rect{0, 24, 1280, 676}));
    EXPECT_TRUE(isabove(cdpy, bar.win, a->win));
    Client *b = add();  // created above the dock, kept below it
    EXPECT_TRUE(isabove(cdpy, bar.win, b->win));
    EXPECT_EQ(inputfocus(cdpy), b->win);
    EXPECT_EQ(rootgeom(cdpy, b->win).y, 24);

    // never focused: not by the pointer, not by the focus commands
    warppointer(cdpy, 600, 10);
    drain();
    EXPECT_EQ(inputfocus(cdpy), b->win);
    Arg next = {.i = +1};
    for (int i = 0; i < 3; i++) {
        focusstack(&next);
        drain();
        EXPECT_NE(inputfocus(cdpy), bar.win);
    }

    Arg mono = {.v = &layouts[2]};
    setlayout(&mono);
    drain();
    EXPECT_EQ(rootgeom(cdpy, a->win), (Rect{0, 24, 1280, 676}));
    // a new floating window keeps out of the edge; a fullscreen one covers it
    Client *d = add({.geom = {100, 0, 300, 200}, .windowtype = {"_NET_WM_WINDOW_TYPE_DIALOG"}});
    EXPECT_EQ(rootgeom(cdpy, d->win), (Rect{100, 24, 300, 200}));
    fullscreen(a->win);
    EXPECT_EQ(rootgeom(cdpy, a->win), area);
    EXPECT_TRUE(isabove(cdpy, a->win, bar.win));
}

TEST_F(Docks, TheReservedEdgeFollowsTheStrut) {
    Client *a = add();
    TestWindow &bar = dock({0, 0, 1280, 30}, {});
    EXPECT_EQ(warea(), area) << "no strut, nothing reserved";
    const struct {
        const char *what;
        const char *prop;  // none: delete the partial strut
        std::vector<long> v;
        Rect want;
    } steps[] = {
        {"a top strut",
         "_NET_WM_STRUT_PARTIAL",
         {0, 0, 30, 0, 0, 0, 0, 0, 0, 1279, 0, 0},
         {0, 30, 1280, 670}},
        // bottom struts count from the screen's bottom edge, 100 pixels below the monitor's
        {"the bottom",
         "_NET_WM_STRUT_PARTIAL",
         {0, 0, 0, 130, 0, 0, 0, 0, 0, 0, 0, 1279},
         {0, 0, 1280, 670}},
        {"a side",
         "_NET_WM_STRUT_PARTIAL",
         {0, 60, 0, 0, 0, 0, 0, 699, 0, 0, 0, 0},
         {0, 0, 1220, 700}},
        {"the old strut under the partial one", "_NET_WM_STRUT", {50, 0, 0, 0}, {0, 0, 1220, 700}},
        {"the old strut alone", nullptr, {}, {50, 0, 1230, 700}},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.prop) {
            setcards(bar.win, s.prop, s.v);
        } else {
            XDeleteProperty(cdpy, bar.win, atom(cdpy, "_NET_WM_STRUT_PARTIAL"));
        }
        drain();
        EXPECT_EQ(warea(), s.want);
        EXPECT_EQ(rootgeom(cdpy, a->win), s.want);
    }
    // gone: unmapped, mapped again, destroyed
    bar.unmap();
    drain();
    EXPECT_EQ(warea(), area);
    bar.map();
    drain();
    EXPECT_EQ(warea(), (Rect{50, 0, 1230, 700}));
    EXPECT_EQ(wintoclient(bar.win), nullptr);
    bar.destroy();
    drain();
    EXPECT_EQ(warea(), area);
    EXPECT_EQ(rootgeom(cdpy, a->win), area);
}

// A run of strut changes of several docks is read in one batch, not a wait per change.
TEST_F(Docks, FloodOfStrutChangesIsReadInBatches) {
    Client *a = add();
    TestWindow &top = dock({0, 0, 1280, 24}), &side = dock({0, 0, 24, 700}, {});
    unsigned long before = NextRequest(dpy);
    for (long r = 1; r <= 100; r++) {
        setcards(top.win, "_NET_WM_STRUT_PARTIAL", {0, 0, r, 0, 0, 0, 0, 0, 0, 1279, 0, 0});
        setcards(side.win, "_NET_WM_STRUT", {r, 0, 0, 0});
    }
    drain();
    EXPECT_LT(NextRequest(dpy) - before, 40u) << "requests for 200 changes";
    EXPECT_EQ(warea(), (Rect{100, 100, 1180, 600}));
    EXPECT_EQ(rootgeom(cdpy, a->win), (Rect{100, 100, 1180, 600}));
}

TEST_F(Docks, BadStrutsAreClamped) {
    Client *a = add();
    const struct {
        const char *what;
        Rect geom;
        std::vector<long> v;
        int format;
        Atom type;
        Rect want;
    } cases[] = {
        {"negative",
         {0, 0, 1280, 24},
         {-50, -1, -24, -9, 0, 699, 0, 699, 0, 1279, 0, 1279},
         32,
         XA_CARDINAL,
         area},
        {"0xFFFFFFFF",
         {0, 0, 1280, 24},
         {0, 0, static_cast<long>(0xFFFFFFFFUL), 0, 0, 0, 0, 0, 0, 1279, 0, 0},
         32,
         XA_CARDINAL,
         area},
        {"larger than the monitor",
         {0, 0, 1280, 24},
         {0, 0, 100000, 0, 0, 0, 0, 0, 0, 1279, 0, 0},
         32,
         XA_CARDINAL,
         {0, 175, 1280, 525}},
        {"both sides huge",
         {0, 0, 24, 700},
         {0x7fffffff, 0x7fffffff, 0, 0, 0, 699, 0, 699, 0, 0, 0, 0},
         32,
         XA_CARDINAL,
         {320, 0, 640, 700}},
        {"a span beside the monitor",
         {0, 0, 1280, 24},
         {0, 0, 24, 0, 0, 0, 0, 0, 2000, 3000, 0, 0},
         32,
         XA_CARDINAL,
         area},
        {"a span upside down",
         {0, 0, 1280, 24},
         {0, 0, 24, 0, 0, 0, 0, 0, 1279, 0, 0, 0},
         32,
         XA_CARDINAL,
         area},
        {"a dock on no monitor", {3000, 3000, 1280, 24}, topbar, 32, XA_CARDINAL, area},
        {"eleven values",
         {0, 0, 1280, 24},
         {0, 0, 24, 0, 0, 0, 0, 0, 0, 1279, 0},
         32,
         XA_CARDINAL,
         area},
        {"format 16", {0, 0, 1280, 24}, topbar, 16, XA_CARDINAL, area},
        {"type ATOM", {0, 0, 1280, 24}, topbar, 32, XA_ATOM, area},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        TestWindow &w = make({.geom = k.geom, .windowtype = {docktype}});
        setcards(w.win, "_NET_WM_STRUT_PARTIAL", k.v, k.format, k.type);
        w.map();
        drain();
        EXPECT_EQ(wintoclient(w.win), nullptr);
        EXPECT_EQ(warea(), k.want);
        EXPECT_EQ(rootgeom(cdpy, a->win), k.want);
        w.destroy();
        drain();
        EXPECT_EQ(warea(), area);
    }
}

TEST_F(Docks, ToggleBarReleasesAndRestoresTheSpace) {
    TestWindow &bar = dock({0, 0, 1280, 24});
    Client *a = add();
    ASSERT_EQ(rootgeom(cdpy, a->win), (Rect{0, 24, 1280, 676}));
    Arg none{};
    togglebar(&none);
    drain();
    EXPECT_EQ(warea(), area);
    EXPECT_EQ(rootgeom(cdpy, a->win), area);
    EXPECT_TRUE(isabove(cdpy, a->win, bar.win)) << "the dock goes below its monitor's windows";
    EXPECT_TRUE(isviewable(cdpy, bar.win));
    Client *b = add();  // a new window while the space is released: still released
    EXPECT_EQ(rootgeom(cdpy, b->win).y, 0);
    togglebar(&none);
    drain();
    EXPECT_EQ(rootgeom(cdpy, a->win).y, 24);
    EXPECT_TRUE(isabove(cdpy, bar.win, a->win));
    EXPECT_TRUE(isabove(cdpy, bar.win, b->win));
}

// A bar that runs before kiv starts: the scan finds it.
struct DocksAtStart : Docks {
    DocksAtStart() {
        beforestart = [this] {
            TestWindow &w = make({.geom = {0, 676, 1280, 24}, .windowtype = {docktype}});
            setcards(w.win, "_NET_WM_STRUT", {0, 0, 0, 124});
            w.map();
            XSync(cdpy, False);
        };
    }
};

TEST_F(DocksAtStart, TheScanFindsADock) {
    EXPECT_EQ(managed(), std::vector<Window>{});
    EXPECT_EQ(warea(), (Rect{0, 0, 1280, 676}));
    Client *a = add();
    EXPECT_EQ(rootgeom(cdpy, a->win), (Rect{0, 0, 1280, 676}));
    EXPECT_TRUE(isabove(cdpy, windows[0].win, a->win));
}

TEST_F(Docks2, TheMonitorItLiesOnAndMonitorChanges) {
    Client *a = add();  // on the first monitor
    TestWindow &bar = dock({640, 0, 640, 24}, {0, 0, 24, 0, 0, 0, 0, 0, 640, 1279, 0, 0});
    EXPECT_EQ(warea(mons), (Rect{0, 0, 640, 700}));
    EXPECT_EQ(warea(mons->next), (Rect{640, 24, 640, 676}));
    EXPECT_EQ(rootgeom(cdpy, a->win), (Rect{0, 0, 640, 700}));
    // the dock moves itself (kiv forwards its request) onto the first monitor: its span no
    // longer crosses the monitor it lies on
    XMoveWindow(cdpy, bar.win, 0, 0);
    drain();
    EXPECT_EQ(warea(mons->next), (Rect{640, 0, 640, 700}));
    EXPECT_EQ(warea(mons), (Rect{0, 0, 640, 700}));
    setcards(bar.win, "_NET_WM_STRUT_PARTIAL", {0, 0, 24, 0, 0, 0, 0, 0, 0, 639, 0, 0});
    drain();
    EXPECT_EQ(warea(mons), (Rect{0, 24, 640, 676}));
    EXPECT_EQ(rootgeom(cdpy, a->win), (Rect{0, 24, 640, 676}));
    // back on the second monitor, whose edge it reserves; the monitor goes: the dock lies on
    // none and reserves nothing; it comes back
    setcards(bar.win, "_NET_WM_STRUT_PARTIAL", {0, 0, 24, 0, 0, 0, 0, 0, 640, 1279, 0, 0});
    XMoveWindow(cdpy, bar.win, 640, 0);
    drain();
    EXPECT_EQ(warea(mons), (Rect{0, 0, 640, 700}));
    EXPECT_EQ(warea(mons->next), (Rect{640, 24, 640, 676}));
    screensnow({{0, 0, 640, 700}});
    ASSERT_EQ(mons->next, nullptr);
    EXPECT_EQ(warea(mons), (Rect{0, 0, 640, 700}));
    EXPECT_EQ(rootgeom(cdpy, a->win), (Rect{0, 0, 640, 700}));
    screensnow({{0, 0, 640, 700}, {640, 0, 640, 700}});
    ASSERT_NE(mons->next, nullptr);
    EXPECT_EQ(warea(mons->next), (Rect{640, 24, 640, 676}));
    // togglebar acts on the selected monitor alone
    ASSERT_EQ(selmon, mons);
    Arg none{};
    togglebar(&none);
    drain();
    EXPECT_EQ(warea(mons->next), (Rect{640, 24, 640, 676}));
    Arg right = {.i = +1};
    focusmon(&right);
    togglebar(&none);
    drain();
    EXPECT_EQ(warea(mons->next), (Rect{640, 0, 640, 700}));
}

TEST_F(DocksAndDesktops, LayersAndTheWorkArea) {
    auto workarea = [&] {
        std::optional<Prop> p = getprop(cdpy, root, "_NET_WORKAREA");
        return p ? std::vector<long>(p->longs.begin(), p->longs.begin() + 4) : std::vector<long>{};
    };
    std::vector<std::string> supported;
    for (long a : getprop(cdpy, root, "_NET_SUPPORTED").value_or(Prop{}).longs) {
        supported.push_back(atomname(cdpy, static_cast<Atom>(a)));
    }
    for (const char *a : {docktype, "_NET_WM_STRUT_PARTIAL", "_NET_WM_STRUT"}) {
        EXPECT_NE(std::find(supported.begin(), supported.end(), a), supported.end()) << a;
    }
    Client *a = add();
    TestWindow &bar = dock({0, 0, 1280, 24});
    Client *d = dialog({100, 0, 300, 200});
    Client *b = add();
    EXPECT_TRUE(isabove(cdpy, bar.win, a->win));
    EXPECT_TRUE(isabove(cdpy, bar.win, b->win));
    EXPECT_TRUE(isabove(cdpy, d->win, bar.win)) << "floating windows above docks";
    EXPECT_EQ(workarea(), (std::vector<long>{0, 24, 1280, 676}));
    Arg none{};
    togglebar(&none);
    drain();
    EXPECT_EQ(workarea(), (std::vector<long>{0, 0, 1280, 700}));
    EXPECT_TRUE(isabove(cdpy, a->win, bar.win));
    EXPECT_TRUE(isabove(cdpy, d->win, a->win));
    togglebar(&none);
    bar.destroy();
    drain();
    EXPECT_EQ(workarea(), (std::vector<long>{0, 0, 1280, 700}));
    EXPECT_EQ(clientlist(cdpy), (std::vector<Window>{a->win, d->win, b->win}));
}

// ---------------------------------------------------------------------------------------------
// polybar, as a user runs it: started from .xinitrc beside the binary with every switch on

bool onpath(const char *prog) {
    std::string cmd = std::string("command -v ") + prog + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// A bar 24 pixels high at the top with the desktops of kiv, the one in view on red.
constexpr const char polybarconfig[] = R"([bar/kiv]
width = 100%
height = 24
background = #000000
foreground = #ffffff
font-0 = DejaVu Sans:size=10;2
modules-left = desktops

[module/desktops]
type = internal/xworkspaces
label-active = %name%
label-active-background = #ff0000
label-active-padding = 2
label-occupied = %name%
label-occupied-padding = 2
label-empty = %name%
label-empty-padding = 2
)";

// Where the red label of the desktop in view starts in the bar, or -1.
int redlabel(Display *d, Window bar) {
    XImage *img = XGetImage(d, bar, 0, 12, 1280, 1, AllPlanes, ZPixmap);
    if (!img) {
        return -1;
    }
    int at = -1;
    for (int x = 0; x < img->width && at < 0; x++) {
        if ((XGetPixel(img, x, 0) & 0xffffff) == 0xff0000) {
            at = x;
        }
    }
    XDestroyImage(img);
    return at;
}

Window dockof(Display *d) {
    for (Window w : stacking(d)) {
        std::optional<Prop> t = getprop(d, w, "_NET_WM_WINDOW_TYPE");
        if (t && !t->longs.empty() && static_cast<Atom>(t->longs[0]) == atom(d, docktype) &&
            isviewable(d, w)) {
            return w;
        }
    }
    return None;
}

TEST(DockBinary, PolybarIsADockThatShowsTheTagInView) {
    if (!onpath("polybar")) {
        GTEST_SKIP() << "polybar is not installed on this machine";
    }
    XServer server = XServer::xvfb();
    Display *d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    KivProcess kiv(server.display(), {}, {}, d, KIV_ALLSWITCHES_BINARY);
    ASSERT_TRUE(kiv.ready());
    char dir[] = "/tmp/kiv-polybar-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string config = std::string(dir) + "/config.ini";
    std::ofstream(config) << polybarconfig;
    int out = anontempfile();
    pid_t bar = spawnprocess({.argv = {"polybar", "-c", config, "kiv"},
                              .setenv = {"DISPLAY=" + server.display(), std::string("HOME=") + dir},
                              .outfd = out,
                              .errfd = out});
    auto waitfor = [&](const std::function<bool()> &cond) {
        auto end = std::chrono::steady_clock::now() + defaultbound;
        while (!cond() && std::chrono::steady_clock::now() < end) {
            barrier(d);
        }
        return cond();
    };
    Window w = None;
    EXPECT_TRUE(waitfor([&] { return (w = dockof(d)) != None && redlabel(d, w) >= 0; }))
        << readall(out);
    if (w != None) {
        auto workarea = [&] {
            std::optional<Prop> p = getprop(d, DefaultRootWindow(d), "_NET_WORKAREA");
            return p && p->longs.size() >= 4
                       ? Rect{static_cast<int>(p->longs[0]), static_cast<int>(p->longs[1]),
                              static_cast<int>(p->longs[2]), static_cast<int>(p->longs[3])}
                       : Rect{};
        };
        EXPECT_TRUE(waitfor([&] { return workarea() == Rect{0, 24, 1280, 776}; })) << workarea();
        EXPECT_TRUE(clientlist(d).empty());
        TestWindow t(d, {.name = "kiv-tiled"});
        t.map();
        EXPECT_TRUE(waitfor([&] {
            return clientlist(d) == std::vector<Window>{t.win} &&
                   rootgeom(d, t.win) == Rect{0, 24, 1280, 776} && isabove(d, w, t.win);
        })) << rootgeom(d, t.win);
        EXPECT_NE(inputfocus(d), w);

        // the bar shows the desktop kiv views: the red label moves right and back
        int first = redlabel(d, w);
        presskey(d, Mod1Mask, XK_3);
        EXPECT_TRUE(waitfor([&] { return redlabel(d, w) > first; })) << redlabel(d, w);
        presskey(d, Mod1Mask, XK_1);
        EXPECT_TRUE(waitfor([&] { return redlabel(d, w) == first; })) << redlabel(d, w);

        // Mod+b releases the bar's edge and lowers it, and restores both
        presskey(d, Mod1Mask, XK_b);
        EXPECT_TRUE(waitfor([&] {
            return rootgeom(d, t.win) == Rect{0, 0, 1280, 800} && isabove(d, t.win, w);
        }));
        presskey(d, Mod1Mask, XK_b);
        EXPECT_TRUE(waitfor([&] {
            return rootgeom(d, t.win) == Rect{0, 24, 1280, 776} && isabove(d, w, t.win);
        }));
    }
    endprocess(bar);
    close(out);
    std::filesystem::remove_all(dir);
    XCloseDisplay(d);
}

// ---------------------------------------------------------------------------------------------
// tint2's task bar minimises the active window on a click and shows it again on the next

// A panel 30 pixels high at the top, its tasks 200 wide: the active task green, the others red.
constexpr const char tint2config[] = R"(rounded = 0
border_width = 0
background_color = #ff0000 100
border_color = #000000 0
rounded = 0
border_width = 0
background_color = #00ff00 100
border_color = #000000 0
panel_items = T
panel_size = 100% 30
panel_position = top left horizontal
panel_background_id = 0
panel_padding = 0 0 0
wm_menu = 0
panel_dock = 0
strut_policy = follow_size
autohide = 0
taskbar_mode = single_desktop
taskbar_padding = 0 0 0
task_maximum_size = 200 30
task_padding = 0 0 0
task_text = 0
task_icon = 0
task_background_id = 1
task_active_background_id = 2
task_iconified_background_id = 1
mouse_left = toggle_iconify
)";

unsigned long rootpixel(Display *d, int x, int y) {
    XImage *img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) {
        return 0;
    }
    unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
    XDestroyImage(img);
    return p;
}

TEST(DockBinary, Tint2IconifiesTheActiveTaskAndShowsItAgain) {
    if (!onpath("tint2")) {
        GTEST_SKIP() << "tint2 is not installed on this machine";
    }
    XServer server = XServer::xvfb();
    Display *d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    KivProcess kiv(server.display(), {}, {}, d, KIV_ALLSWITCHES_BINARY);
    ASSERT_TRUE(kiv.ready());
    char dir[] = "/tmp/kiv-tint2-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string config = std::string(dir) + "/tint2rc";
    std::ofstream(config) << tint2config;
    int out = anontempfile();
    pid_t bar = spawnprocess({.argv = {"tint2", "-c", config},
                              .setenv = {"DISPLAY=" + server.display(), std::string("HOME=") + dir},
                              .outfd = out,
                              .errfd = out});
    auto waitfor = [&](const std::function<bool()> &cond) {
        auto end = std::chrono::steady_clock::now() + defaultbound;
        while (!cond() && std::chrono::steady_clock::now() < end) {
            barrier(d);
        }
        return cond();
    };
    EXPECT_TRUE(waitfor([&] { return dockof(d) != None; })) << readall(out);
    {
        TestWindow t(d, {.name = "kiv-task"});
        t.map();
        constexpr unsigned long green = 0x00ff00, red = 0xff0000;
        EXPECT_TRUE(waitfor([&] {
            return clientlist(d) == std::vector<Window>{t.win} && rootpixel(d, 100, 15) == green;
        })) << readall(out);
        EXPECT_EQ(inputfocus(d), t.win);
        warppointer(d, 100, 15);
        clickbutton(d, 0, Button1);
        EXPECT_TRUE(waitfor([&] {
            return wmstate(d, t.win) == IconicState && rootpixel(d, 100, 15) == red;
        })) << wmstate(d, t.win);
        EXPECT_LT(rootgeom(d, t.win).x, 0);
        EXPECT_FALSE(isviewable(d, t.win)) << "an iconic window is unmapped";
        clickbutton(d, 0, Button1);
        EXPECT_TRUE(waitfor([&] {
            return wmstate(d, t.win) == NormalState && rootpixel(d, 100, 15) == green &&
                   inputfocus(d) == t.win;
        })) << wmstate(d, t.win);
        EXPECT_GE(rootgeom(d, t.win).x, 0);
        EXPECT_TRUE(isviewable(d, t.win));
    }
    endprocess(bar);
    close(out);
    std::filesystem::remove_all(dir);
    XCloseDisplay(d);
}

// ---------------------------------------------------------------------------------------------
// lxpanel's task bar minimises the active window on a click, and on the next maps it again
// (ICCCM's way back from iconic), which kiv takes for a request to show it.

// A panel 30 pixels high at the top holding only the task bar, its tasks 200 wide.
constexpr const char lxpanelconfig[] = R"(Global {
  edge=top
  align=left
  margin=0
  widthtype=percent
  width=100
  height=30
  transparent=0
  setdocktype=1
  setpartialstrut=1
  autohide=0
  iconsize=24
}
Plugin {
  type=taskbar
  expand=1
  Config {
    tooltips=0
    IconsOnly=0
    ShowAllDesks=0
    FlatButton=0
    MaxTaskWidth=200
  }
}
)";

TEST(DockBinary, LxpanelIconifiesTheActiveTaskAndMapsItAgain) {
    if (!onpath("lxpanel")) {
        GTEST_SKIP() << "lxpanel is not installed on this machine";
    }
    XServer server = XServer::xvfb();
    Display *d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    KivProcess kiv(server.display(), {}, {}, d, KIV_ALLSWITCHES_BINARY);
    ASSERT_TRUE(kiv.ready());
    char dir[] = "/tmp/kiv-lxpanel-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string config = std::string(dir) + "/.config";
    std::filesystem::create_directories(config + "/lxpanel/kiv/panels");
    std::ofstream(config + "/lxpanel/kiv/panels/panel") << lxpanelconfig;
    std::ofstream(config + "/lxpanel/kiv/config") << "[Command]\n";
    int out = anontempfile();
    pid_t bar = spawnprocess({.argv = {"lxpanel", "--profile", "kiv"},
                              .setenv = {"DISPLAY=" + server.display(), std::string("HOME=") + dir,
                                         "XDG_CONFIG_HOME=" + config},
                              .outfd = out,
                              .errfd = out});
    auto waitfor = [&](const std::function<bool()> &cond) {
        auto end = std::chrono::steady_clock::now() + defaultbound;
        while (!cond() && std::chrono::steady_clock::now() < end) {
            barrier(d);
        }
        return cond();
    };
    EXPECT_TRUE(waitfor([&] { return dockof(d) != None; })) << readall(out);
    {
        TestWindow t(d, {.name = "kiv-task"});
        t.map();
        // the task's button drawn over the panel's background, right of the title
        EXPECT_TRUE(waitfor([&] {
            return clientlist(d) == std::vector<Window>{t.win} &&
                   rootpixel(d, 150, 15) != rootpixel(d, 1000, 15);
        })) << readall(out);
        EXPECT_EQ(inputfocus(d), t.win);
        warppointer(d, 150, 15);
        clickbutton(d, 0, Button1);
        EXPECT_TRUE(waitfor([&] { return wmstate(d, t.win) == IconicState; })) << wmstate(d, t.win);
        EXPECT_FALSE(isviewable(d, t.win)) << "an iconic window is unmapped";
        EXPECT_EQ(clientlist(d), std::vector<Window>{t.win});
        clickbutton(d, 0, Button1);
        EXPECT_TRUE(waitfor([&] {
            return wmstate(d, t.win) == NormalState && isviewable(d, t.win) &&
                   inputfocus(d) == t.win && activewindow(d) == t.win;
        })) << wmstate(d, t.win);
        EXPECT_EQ(rootgeom(d, t.win), (Rect{0, 30, 1280, 770}));
    }
    endprocess(bar);
    close(out);
    std::filesystem::remove_all(dir);
    XCloseDisplay(d);
}

// ---------------------------------------------------------------------------------------------
// The README's bar recipe, run as it is written: its ~/.xinitrc starts polybar once kiv has
// published what it supports, and then kiv (kiv-allswitches, first on PATH as "kiv").

// The text of the first block of code of the given language in the README's section.
std::string recipeblock(const std::string &readme, const std::string &section,
                        const std::string &lang) {
    size_t at = readme.find("### " + section + "\n");
    size_t end = at == std::string::npos ? at : readme.find("\n### ", at + 1);
    std::string fence = "```" + lang + "\n";
    size_t from = at == std::string::npos ? at : readme.find(fence, at);
    if (from == std::string::npos || from > end) {
        return {};
    }
    from += fence.size();
    size_t to = readme.find("```", from);
    return to == std::string::npos ? std::string{} : readme.substr(from, to - from);
}

// The value of "key = value" in an ini text, or "".
std::string inivalue(const std::string &ini, const std::string &key) {
    std::istringstream in(ini);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + " = ", 0) == 0) {
            return line.substr(key.size() + 3);
        }
    }
    return {};
}

unsigned long rgb(const std::string &hex) {
    return hex.size() == 7 && hex[0] == '#' ? std::stoul(hex.substr(1), nullptr, 16) : ~0ul;
}

// The bar's pixels, the colour of each as 0xRRGGBB, row by row.
struct BarImage {
    int w = 0, h = 0;
    std::vector<unsigned long> px;
    unsigned long at(int x, int y) const { return px[static_cast<size_t>(y * w + x)]; }
};
BarImage barimage(Display *d, Window bar) {
    BarImage b;
    Rect r = rootgeom(d, bar);
    XImage *img = XGetImage(d, bar, 0, 0, static_cast<unsigned int>(r.w),
                            static_cast<unsigned int>(r.h), AllPlanes, ZPixmap);
    if (!img) {
        return b;
    }
    b.w = img->width;
    b.h = img->height;
    for (int y = 0; y < b.h; y++) {
        for (int x = 0; x < b.w; x++) {
            b.px.push_back(XGetPixel(img, x, y) & 0xffffff);
        }
    }
    XDestroyImage(img);
    return b;
}

// How wide the drawing in the middle third of the bar is (the centred title), 0 for none.
int titlewidth(const BarImage &b, unsigned long background) {
    int lo = b.w, hi = -1;
    for (int y = 0; y < b.h; y++) {
        for (int x = b.w / 3; x < 2 * b.w / 3; x++) {
            if (b.at(x, y) != background) {
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
        }
    }
    return hi < 0 ? 0 : hi - lo + 1;
}

// Where the label of the desktop in view starts, or -1.
int activelabel(const BarImage &b, unsigned long colour) {
    for (int x = 0; x < b.w && b.h > 0; x++) {
        if (b.at(x, b.h / 2) == colour) {
            return x;
        }
    }
    return -1;
}

// The recipe's ~/.xinitrc run on a server, its configuration as ~/.config/polybar/config.ini.
struct BarRecipe : ::testing::Test {
    void SetUp() override {
        for (const char *prog : {"polybar", "xprop", "xwininfo"}) {
            if (!onpath(prog)) {
                GTEST_SKIP() << prog << " is not installed on this machine";
            }
        }
        std::string readme = readfile(sourcepath("README.md"));
        const std::string section = "A bar that shows and switches the tags";
        std::string ini = recipeblock(readme, section, "ini");
        std::string xinitrc = recipeblock(readme, section, "sh");
        ASSERT_FALSE(ini.empty() || xinitrc.empty()) << "no recipe in the README";
        background = rgb(inivalue(ini, "background"));
        active = rgb(inivalue(ini, "label-active-background"));
        ASSERT_NE(background, ~0ul);
        ASSERT_NE(active, ~0ul);
        ASSERT_NE(mkdtemp(dir), nullptr);
        home = std::string(dir) + "/home";
        std::string bin = std::string(dir) + "/bin";
        std::filesystem::create_directories(home + "/.config/polybar");
        std::filesystem::create_directories(bin);
        std::ofstream(home + "/.config/polybar/config.ini") << ini;
        std::ofstream(std::string(dir) + "/xinitrc") << xinitrc;
        // Stand-ins first on PATH: polybar and xprop note that they ran; kiv starts once the
        // bar waits for it or has drawn itself, so that a bar started at once has read, before
        // kiv runs, what the window manager supports.
        auto script = [&](const std::string &name, const std::string &body) {
            std::ofstream(bin + "/" + name) << "#!/bin/sh\n" << body;
            std::filesystem::permissions(bin + "/" + name, std::filesystem::perms::owner_all);
        };
        for (const char *prog : {"polybar", "xprop"}) {
            script(prog, "echo >>'" + std::string(dir) + "/" + prog + ".ran'\nexec '" +
                             ::onpath(std::string(prog)) + "' \"$@\"\n");
        }
        script("kiv", "i=0\nuntil [ -e '" + std::string(dir) + "/xprop.ran' ] || { [ -e '" +
                          std::string(dir) +
                          "/polybar.ran' ] && xwininfo -root -children | grep -q polybar; } || "
                          "[ $i -ge 200 ]; do\n    sleep 0.05\n    i=$((i + 1))\ndone\nexec " +
                          KIV_EMULATOR + " '" + KIV_ALLSWITCHES_BINARY + "' \"$@\"\n");
        const char *path = getenv("PATH");
        pathenv = "PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin");
    }
    void TearDown() override {
        if (session > 0) {
            endprocess(session, Bound{5000}, SIGTERM, true);
        }
        if (out >= 0) {
            close(out);
        }
        if (d) {
            XCloseDisplay(d);
        }
        server.reset();
        if (dir[0] && !std::string(dir).ends_with("XXXXXX")) {
            std::filesystem::remove_all(dir);
        }
    }

    // Runs the ~/.xinitrc on the server, and waits for the bar to show the desktop in view.
    void start(XServer s) {
        server = std::move(s);
        d = XOpenDisplay(server->display().c_str());
        ASSERT_NE(d, nullptr);
        warppointer(d, 100, 300);  // on the first monitor
        out = anontempfile();
        session = spawnprocess({.argv = {"sh", std::string(dir) + "/xinitrc"},
                                .setenv = {"DISPLAY=" + server->display(), "HOME=" + home, pathenv},
                                .unsetenv = {"XDG_CONFIG_HOME", "MONITOR"},
                                .outfd = out,
                                .errfd = out});
        ASSERT_TRUE(waitfor([&] {
            return (bar = dockof(d)) != None && activelabel(barimage(d, bar), active) >= 0;
        })) << readall(out);
    }
    bool waitfor(const std::function<bool()> &cond) {
        auto end = std::chrono::steady_clock::now() + defaultbound;
        while (!cond() && std::chrono::steady_clock::now() < end) {
            barrier(d);
        }
        return cond();
    }
    // What polybar logged: it turned no module off.
    void nomoduleoff() {
        std::string log = readall(out);
        EXPECT_EQ(log.find("Disabling module"), std::string::npos) << log;
        EXPECT_NE(log.find("Loaded 2 modules"), std::string::npos) << log;
    }

    std::optional<XServer> server;
    unsigned long background = 0, active = 0;
    char dir[32] = "/tmp/kiv-recipe-XXXXXX";
    std::string home, pathenv;
    Display *d = nullptr;
    int out = -1;
    pid_t session = -1;
    Window bar = None;
};

TEST_F(BarRecipe, ShowsTheTitleAndTheTags) {
    start(XServer::xvfb());
    ASSERT_FALSE(HasFatalFailure());
    auto title = [&] { return titlewidth(barimage(d, bar), background); };
    // the title follows the focus: a short one, a long one, and back
    TestWindow shortname(d, {.name = "ab", .netname = "ab"});
    shortname.map();
    EXPECT_TRUE(waitfor([&] { return activewindow(d) == shortname.win && title() > 0; }))
        << title();
    int narrow = title();
    std::string wide(40, 'W');
    TestWindow longname(d, {.name = wide, .netname = wide});
    longname.map();
    EXPECT_TRUE(waitfor([&] { return title() > 4 * narrow; })) << title() << " " << narrow;
    presskey(d, Mod1Mask, XK_j);
    EXPECT_TRUE(waitfor([&] { return title() == narrow; })) << title() << " " << narrow;

    // the tags: the label in view follows Mod+3 and Mod+1; an empty tag has no title
    int first = activelabel(barimage(d, bar), active);
    presskey(d, Mod1Mask, XK_3);
    EXPECT_TRUE(waitfor([&] {
        BarImage b = barimage(d, bar);
        return activelabel(b, active) > first && titlewidth(b, background) == 0;
    })) << activelabel(barimage(d, bar), active);
    presskey(d, Mod1Mask, XK_1);
    EXPECT_TRUE(waitfor([&] { return activelabel(barimage(d, bar), active) == first; }));
    nomoduleoff();
}

// How far the tags' labels reach into the bar from its left end; 0 for none.
int tagsextent(const BarImage &b, unsigned long background) {
    int hi = -1;
    for (int y = 0; y < b.h; y++) {
        for (int x = 0; x < b.w / 3; x++) {
            if (b.at(x, y) != background) {
                hi = std::max(hi, x);
            }
        }
    }
    return hi + 1;
}

// Two monitors, the bar on the first one (polybar sees no other monitor on Xephyr): it lists
// the tags that monitor shows, and those no monitor shows while it is selected; the label in
// view is marked only there; a pager's request for a tag the first monitor shows selects it.
TEST_F(BarRecipe, OnTwoMonitorsEachBarListsTheTagsItsMonitorShows) {
    if (!onpath("wmctrl")) {
        GTEST_SKIP() << "wmctrl is not installed on this machine";
    }
    start(XServer::xephyr({{0, 0, 800, 600}, {800, 0, 640, 480}}));
    ASSERT_FALSE(HasFatalFailure());
    auto state = [&] {
        BarImage b = barimage(d, bar);
        return std::pair{tagsextent(b, background), activelabel(b, active) >= 0};
    };
    auto [all, marked] = state();
    EXPECT_TRUE(marked);
    // the second monitor views tag 2: the first one's bar lists tag 1 alone, not in view
    presskey(d, Mod1Mask, XK_period);
    presskey(d, Mod1Mask, XK_2);
    EXPECT_TRUE(waitfor([&] {
        auto [extent, mark] = state();
        return extent > 0 && extent < all / 4 && !mark;
    })) << state().first
        << " of " << all;
    int one = state().first;
    // a pager's request for desktop 1, which the first monitor shows: that monitor is
    // selected, no view changes; its bar lists every tag but 2, tag 1 in view
    auto monitors = [&] {
        std::optional<Prop> p = getprop(d, DefaultRootWindow(d), "_KIV_STATE");
        std::string s = p ? p->bytes : std::string{};
        return std::pair{s.find("0 selected tags=0x001") != std::string::npos,
                         s.find("1 - tags=0x002") != std::string::npos};
    };
    ASSERT_EQ(system(("DISPLAY=" + server->display() + " wmctrl -s 0").c_str()), 0);
    EXPECT_TRUE(waitfor([&] {
        auto [extent, mark] = state();
        return extent > one && extent < all && mark;
    })) << state().first
        << " of " << all;
    EXPECT_EQ(monitors(), (std::pair{true, true}));
    nomoduleoff();
}

}  // namespace
