// Restart in place (keepstate): what a kiv before saved, taken back at the adoption and
// checked, and real restarts of the kiv binary.
#include "harness.h"
// kiv's headers after the harness: Xlib's None must not meet GoogleTest's.
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config.h"
#include "keep.h"
#include "kiv.h"
#include "model.h"

namespace {

constexpr long kv = 1;  // the version of the saved properties

void putlongs(Display *d, Window w, const char *prop, std::vector<long> v, Atom type = XA_CARDINAL,
              int format = 32) {
    if (format == 8) {
        XChangeProperty(d, w, atom(d, prop), type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>("garbage"), 7);
        return;
    }
    XChangeProperty(d, w, atom(d, prop), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(v.data()), static_cast<int>(v.size()));
}

// A client's saved state: version, tags, monitor, floating, x, y, w, h, fullscreen, the
// floating state and geometry before it, its place in the client list and the focus stack.
struct SavedClient {
    long tags = 1, mon = 0, floating = 0, x = 0, y = 0, w = 200, h = 100, fullscreen = 0,
         oldstate = 0, oldx = 0, oldy = 0, oldw = 200, oldh = 100, listat = 0, stackat = 0;
    std::vector<long> longs() const {
        return {kv,         tags,     mon,  floating, x,    y,    w,      h,
                fullscreen, oldstate, oldx, oldy,     oldw, oldh, listat, stackat};
    }
};

// A monitor's: its number, the two tag sets and the selected one, the two layouts and the
// selected one, mfact in thousandths, nmaster.
struct SavedMonitor {
    long num = 0, tags0 = 1, tags1 = 1, seltags = 0, lt0 = 0, lt1 = 1, sellt = 0, mfact = 550,
         nmaster = 1;
};

std::vector<long> savedmonitors(long selected, Window focused, std::vector<SavedMonitor> ms) {
    std::vector<long> v = {kv, selected, static_cast<long>(focused), static_cast<long>(ms.size())};
    for (const SavedMonitor &m : ms) {
        v.insert(v.end(),
                 {m.num, m.tags0, m.tags1, m.seltags, m.lt0, m.lt1, m.sellt, m.mfact, m.nmaster});
    }
    return v;
}

// Windows mapped before kiv starts, with what the test saved on them; kiv starts in the test.
struct Keep : KivFixture {
    std::vector<Rect> monitors = {{0, 0, 640, 700}, {640, 0, 800, 700}};
    int on = 1;
    Keep() {
        startinsetup = false;
        xvfbw = 1440;
        xvfbh = 800;
    }
    void SetUp() override {
        KivFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        warppointer(cdpy, 5, 795);
    }
    void TearDown() override {
        KivFixture::TearDown();
        keepstate = 0;
    }
    TestWindow &window(WindowSpec spec = {}) {
        TestWindow &w = windows.make(spec);
        w.map();
        return w;
    }
    void start() {
        XSync(cdpy, False);
        setfakescreens(monitors);
        keepstate = on;
        startkiv();
        drain();
    }
    Client *client(const TestWindow &w) { return wintoclient(w.win); }
};

TEST_F(Keep, TheAdoptionTakesBackWhatWasSavedAndDeletesIt) {
    TestWindow &a = window(), &b = window(), &c = window(), &d = window();
    putlongs(cdpy, a.win, "_KIV_CLIENT", SavedClient{.tags = 4, .listat = 1, .stackat = 0}.longs());
    putlongs(cdpy, b.win, "_KIV_CLIENT",
             SavedClient{.tags = 4,
                         .floating = 1,
                         .x = 100,
                         .y = 120,
                         .w = 300,
                         .h = 200,
                         .listat = 0,
                         .stackat = 1}
                 .longs());
    putlongs(cdpy, c.win, "_KIV_CLIENT",
             SavedClient{.tags = 0x101, .listat = 2, .stackat = 2}.longs());
    putlongs(cdpy, d.win, "_KIV_CLIENT", SavedClient{.tags = 2, .mon = 1}.longs());
    putlongs(
        cdpy, DefaultRootWindow(cdpy), "_KIV_MONITORS",
        savedmonitors(
            0, a.win,
            {{.num = 0, .tags0 = 4, .tags1 = 1, .lt0 = 2, .lt1 = 0, .mfact = 600, .nmaster = 2},
             {.num = 1, .tags0 = 1, .tags1 = 2, .seltags = 1}}));
    start();

    Monitor *m0 = mons, *m1 = mons->next;
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(client(a)->tags, 4u);
    EXPECT_EQ(client(c)->tags, 0x101u);
    EXPECT_EQ(client(d)->mon, m1);
    EXPECT_EQ(client(d)->tags, 2u);
    EXPECT_TRUE(client(b)->isfloating);
    EXPECT_EQ(rootgeom(cdpy, b.win), (Rect{100, 120, 300, 200}));
    EXPECT_EQ(m0->tagset[m0->seltags], 4u);
    EXPECT_EQ(m0->tagset[m0->seltags ^ 1], 1u);
    EXPECT_EQ(m0->lt[m0->sellt], &layouts[2]);
    EXPECT_EQ(m0->lt[m0->sellt ^ 1], &layouts[0]);
    EXPECT_FLOAT_EQ(m0->mfact, 0.6f);
    EXPECT_EQ(m0->nmaster, 2);
    EXPECT_EQ(m1->seltags, 1u);
    EXPECT_EQ(m1->tagset[1], 2u);
    // the orders saved: the client list b, a, c; the focus stack a, b, c
    EXPECT_EQ(m0->clients, client(b));
    EXPECT_EQ(client(b)->next, client(a));
    EXPECT_EQ(client(a)->next, client(c));
    EXPECT_EQ(m0->stack, client(a));
    EXPECT_EQ(client(a)->snext, client(b));
    EXPECT_EQ(selmon, m0);
    EXPECT_EQ(inputfocus(cdpy), a.win);
    EXPECT_EQ(activewindow(cdpy), a.win);
    for (TestWindow *w : {&a, &b, &c, &d}) {
        EXPECT_FALSE(getprop(cdpy, w->win, "_KIV_CLIENT")) << "read, then deleted";
    }
    EXPECT_FALSE(getprop(cdpy, DefaultRootWindow(cdpy), "_KIV_MONITORS"));
}

TEST_F(Keep, AFullscreenWindowGetsBackTheGeometryItHadBefore) {
    TestWindow &f = window({.geom = {0, 0, 640, 700}, .state = {"_NET_WM_STATE_FULLSCREEN"}});
    putlongs(cdpy, f.win, "_KIV_CLIENT",
             SavedClient{.tags = 1,
                         .floating = 1,
                         .x = 0,
                         .y = 0,
                         .w = 640,
                         .h = 700,
                         .fullscreen = 1,
                         .oldstate = 1,
                         .oldx = 30,
                         .oldy = 40,
                         .oldw = 250,
                         .oldh = 150}
                 .longs());
    start();
    Client *c = client(f);
    ASSERT_TRUE(c->isfullscreen);
    askfullscreen(cdpy, f.win, 0);
    drain();
    EXPECT_FALSE(c->isfullscreen);
    EXPECT_TRUE(c->isfloating) << "floating before fullscreen, floating after";
    EXPECT_EQ(rootgeom(cdpy, f.win), (Rect{30, 40, 250, 150}));
}

// Only one monitor now: the windows saved on the second go to the first, as the windows of a
// monitor that goes do, with their tags; its view and layouts are dropped.
TEST_F(Keep, AMonitorGoneSendsItsWindowsToTheFirst) {
    monitors = {{0, 0, 1440, 700}};
    TestWindow &a = window();
    putlongs(cdpy, a.win, "_KIV_CLIENT", SavedClient{.tags = 2, .mon = 1}.longs());
    putlongs(cdpy, DefaultRootWindow(cdpy), "_KIV_MONITORS",
             savedmonitors(1, a.win, {{.num = 0}, {.num = 1, .tags0 = 2, .lt0 = 2}}));
    start();
    ASSERT_EQ(mons->next, nullptr);
    EXPECT_EQ(client(a)->mon, mons);
    EXPECT_EQ(client(a)->tags, 2u);
    EXPECT_EQ(mons->tagset[mons->seltags], 1u);
    EXPECT_EQ(mons->lt[mons->sellt], &layouts[0]);
}

// Above (states): the floating state saved is the one the window goes back to without above,
// since its _NET_WM_STATE brings above back; taken back, removing above restores it.
TEST_F(Keep, AboveSavesAndGetsBackTheFloatingStateBeforeIt) {
    states = 1;
    std::array<TestWindow *, 2> w{};  // tiled before above, floating before above
    for (long before : {0, 1}) {
        w[before] = &window({.state = {"_NET_WM_STATE_ABOVE"}});
        putlongs(cdpy, w[before]->win, "_KIV_CLIENT", SavedClient{.floating = before}.longs());
    }
    start();
    keepsave();
    XSync(dpy, False);
    for (long before : {0, 1}) {
        SCOPED_TRACE(before ? "floating before above" : "tiled before above");
        Client *c = client(*w[before]);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->isfloating) << "above floats";
        std::optional<Prop> saved = getprop(cdpy, c->win, "_KIV_CLIENT");
        ASSERT_TRUE(saved && saved->longs.size() > 3);
        EXPECT_EQ(saved->longs[3], before);
        askstate(cdpy, c->win, 0, "_NET_WM_STATE_ABOVE");  // removed
        drain();
        EXPECT_EQ(c->isfloating, before);
    }
    states = 0;
}

struct Garbage {
    const char *what;
    std::vector<long> longs;
    Atom type;
    int format;
    unsigned int tags;  // what the window then has
    bool floating;
    Rect geom = {10, 10, 200, 100};  // kiv's record of a floating one
};

// What a client could write on its own window: nothing kiv takes but what a rule could give.
TEST_F(Keep, ForgedOrBrokenPropertiesAreCheckedValueByValue) {
    const Garbage cases[] = {
        {"format 8", {}, XA_CARDINAL, 8, 1, false},
        {"of another type", SavedClient{.tags = 4}.longs(), XA_STRING, 32, 1, false},
        {"too short", {kv, 4, 0, 1, 0}, XA_CARDINAL, 32, 1, false},
        {"another version",
         [] {
             auto v = SavedClient{.tags = 4}.longs();
             v[0] = 2;
             return v;
         }(),
         XA_CARDINAL, 32, 1, false},
        {"no tag",
         SavedClient{.tags = 0, .floating = 1}.longs(),
         XA_CARDINAL,
         32,
         1,
         true,
         {0, 0, 200, 100}},
        {"tags beyond the nine", SavedClient{.tags = ~0x1ffL | 4}.longs(), XA_CARDINAL, 32, 4,
         false},
        {"a floating flag of 7", SavedClient{.tags = 2, .floating = 7}.longs(), XA_CARDINAL, 32, 2,
         false},
        {"a monitor of -5", SavedClient{.tags = 2, .mon = -5}.longs(), XA_CARDINAL, 32, 2, false},
        {"a geometry out of range",
         SavedClient{.tags = 2, .floating = 1, .x = 1L << 30, .w = -3}.longs(), XA_CARDINAL, 32, 2,
         true},
        {"places out of range", SavedClient{.tags = 2, .listat = -7, .stackat = 1L << 30}.longs(),
         XA_CARDINAL, 32, 2, false},
    };
    std::vector<TestWindow *> ws;
    for (const Garbage &k : cases) {
        ws.push_back(&window({.geom = {10, 10, 200, 100}}));
        putlongs(cdpy, ws.back()->win, "_KIV_CLIENT", k.longs, k.type, k.format);
    }
    // and a root whose values are out of range: every one is ignored
    putlongs(cdpy, DefaultRootWindow(cdpy), "_KIV_MONITORS",
             savedmonitors(9, 12345,
                           {{.num = 0,
                             .tags0 = 0,
                             .tags1 = 0x400,
                             .seltags = 3,
                             .lt0 = 7,
                             .lt1 = -2,
                             .sellt = 5,
                             .mfact = 2000,
                             .nmaster = -1}}));
    start();
    for (size_t i = 0; i < std::size(cases); i++) {
        Client *c = client(*ws[i]);
        ASSERT_NE(c, nullptr) << cases[i].what;
        EXPECT_EQ(c->tags, cases[i].tags) << cases[i].what;
        EXPECT_EQ(c->isfloating != 0, cases[i].floating) << cases[i].what;
        if (cases[i].floating) {
            EXPECT_EQ((Rect{c->x, c->y, c->w, c->h}), cases[i].geom) << cases[i].what;
        }
    }
    EXPECT_EQ(mons->tagset[0], 1u);
    EXPECT_EQ(mons->tagset[1], 1u);
    EXPECT_EQ(mons->seltags, 0u);
    EXPECT_EQ(mons->lt[0], &layouts[0]);
    EXPECT_EQ(mons->lt[1], &layouts[1]);
    EXPECT_EQ(mons->sellt, 0u);
    EXPECT_FLOAT_EQ(mons->mfact, mfact);
    EXPECT_EQ(mons->nmaster, nmaster);
    EXPECT_EQ(selmon, mons);
}

struct KeepOff : Keep {
    KeepOff() { on = 0; }
};

TEST_F(KeepOff, NothingIsReadNorDeleted) {
    TestWindow &a = window();
    putlongs(cdpy, a.win, "_KIV_CLIENT", SavedClient{.tags = 4}.longs());
    putlongs(cdpy, DefaultRootWindow(cdpy), "_KIV_MONITORS",
             savedmonitors(0, a.win, {{.num = 0, .tags0 = 4}}));
    start();
    EXPECT_EQ(client(a)->tags, 1u);
    EXPECT_EQ(mons->tagset[mons->seltags], 1u);
    EXPECT_TRUE(getprop(cdpy, a.win, "_KIV_CLIENT"));
    EXPECT_TRUE(getprop(cdpy, DefaultRootWindow(cdpy), "_KIV_MONITORS"));
    EXPECT_FALSE(keytaken(cdpy, XKeysymToKeycode(cdpy, XK_r), Mod1Mask | ShiftMask))
        << "Mod1+Shift+r stays the clients'";
}

TEST_F(Keep, BindsMod1ShiftR) {
    start();
    EXPECT_TRUE(keytaken(cdpy, XKeysymToKeycode(cdpy, XK_r), Mod1Mask | ShiftMask));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Real restarts of the binary with every switch on, driven as a user and a script would.

// What a user and a bar see: each window's place and whether it shows, the state of
// _KIV_STATE (views, layouts, mfact, nmaster, selections) and the input focus.
struct Seen {
    std::map<Window, std::pair<Rect, bool>> windows;
    std::string state;
    Window focus;
    bool operator==(const Seen &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Seen &s) {
    os << s.state << "\nfocus " << s.focus << "\n";
    for (const auto &[w, g] : s.windows) {
        os << w << ": " << g.first << (g.second ? " shown\n" : " hidden\n");
    }
    return os;
}

struct Restart : ::testing::Test {
    std::optional<XServer> server;
    Display *cdpy = nullptr;
    WindowPool wins;  // of cdpy
    std::unique_ptr<KivProcess> kiv;

    void SetUp() override {
        if (!words(KIV_EMULATOR).empty()) {
            GTEST_SKIP() << "an emulated kiv cannot execute itself again";
        }
        server = XServer::xephyr({{0, 0, 800, 600}, {800, 0, 640, 480}});
        cdpy = XOpenDisplay(server->display().c_str());
        ASSERT_NE(cdpy, nullptr);
        wins.d = cdpy;
        warppointer(cdpy, 1439, 599);  // below the second screen: on no window
    }
    void start(const char *binary = KIV_ALLSWITCHES_BINARY) {
        Display *watch = XOpenDisplay(server->display().c_str());
        watches.emplace_back(watch, XCloseDisplay);
        kiv = std::make_unique<KivProcess>(server->display(), std::vector<std::string>{},
                                           std::vector<std::string>{}, watch, binary);
        ASSERT_TRUE(kiv->ready()) << kiv->err();
    }
    void TearDown() override {
        kiv.reset();
        wins.clear();
        if (cdpy) {
            XCloseDisplay(cdpy);
        }
        watches.clear();
    }
    TestWindow &window(WindowSpec spec = {}) {
        TestWindow &w = wins.make(spec);
        w.map();
        EXPECT_TRUE(barrier(cdpy));
        return w;
    }
    void command(const char *name, long n = 0) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = DefaultRootWindow(cdpy);
        ev.xclient.message_type = atom(cdpy, "_KIV_COMMAND");
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(atom(cdpy, name));
        ev.xclient.data.l[1] = n;
        XSendEvent(cdpy, DefaultRootWindow(cdpy), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        EXPECT_TRUE(barrier(cdpy));
    }
    Seen seen() {
        EXPECT_TRUE(barrier(cdpy));
        Seen s;
        for (auto &w : wins) {
            Rect r = rootgeom(cdpy, w->win);
            s.windows[w->win] = {r, isviewable(cdpy, w->win) && r.x + r.w > 0};
        }
        auto p = getprop(cdpy, DefaultRootWindow(cdpy), "_KIV_STATE");
        s.state = p ? p->bytes : "";
        s.focus = inputfocus(cdpy);
        return s;
    }
    void restartkiv() {
        presskey(cdpy, Mod1Mask | ShiftMask, XK_r);
        ASSERT_TRUE(kiv->ready()) << "the kiv executed again is up\n" << kiv->err();
    }

private:
    std::vector<std::unique_ptr<Display, int (*)(Display *)>> watches;
};

TEST_F(Restart, EveryWindowAndMonitorIsAsBefore) {
    start();
    // monitor 0: a, b and h tiled on tag 1 with mfact 0.65 and two masters, b zoomed to the
    // master and h focused; c on tag 2; d floating of fixed size on tag 3; g on tags 1 and 3
    XSizeHints fixed{};
    fixed.flags = PMinSize | PMaxSize;
    fixed.min_width = fixed.max_width = 220;
    fixed.min_height = fixed.max_height = 130;
    window();
    window();
    window();
    command("focusstack", 1);
    command("zoom");
    command("view", 2);
    window();
    command("view", 4);
    TestWindow &d = window({.geom = {0, 0, 220, 130}, .normalhints = fixed});
    XMoveWindow(cdpy, d.win, 150, 160);  // a floating window goes where it asks
    window();
    command("toggletag", 1);
    command("view", 1);
    command("setmfact", 1650);
    command("incnmaster", 1);
    command("focusstack", -1);
    // monitor 1: e fullscreen and f on tag 5 in monocle, the view of tags 5 and 6
    command("focusmon", 1);
    command("view", 0x10);
    window({.geom = {0, 0, 300, 200}});
    TestWindow &e = window();
    askfullscreen(cdpy, e.win, 1);
    command("setlayout", 2);
    command("toggleview", 0x20);
    command("focusmon", -1);

    Seen before = seen();
    command("view", 4);
    Seen before4 = seen();
    command("view", 0);  // back to the view before: its two slots now hold 1 and 4
    Seen beforeback = seen();
    ASSERT_NE(before, before4);
    pid_t pid = kiv->pid;

    restartkiv();
    EXPECT_TRUE(kiv->running());
    EXPECT_EQ(kiv->pid, pid) << "the same process, executed again";
    EXPECT_EQ(seen(), beforeback);
    command("view", 4);
    EXPECT_EQ(seen(), before4);
    command("view", 0);
    EXPECT_EQ(seen(), beforeback);

    presskey(cdpy, Mod1Mask | ShiftMask, XK_q);
    EXPECT_EQ(kiv->wait(), 0) << kiv->err();
    (void)before;
}

// minimize: a minimised window stays so through a restart, unmapped and iconic for the next kiv,
// which adopts it minimised; a quit maps it again, and a kiv started next adopts it shown.
TEST_F(Restart, AMinimizedWindowSurvivesARestartAndAQuit) {
    start();
    auto waitfor = [&](const std::function<bool()> &cond) {
        auto end = std::chrono::steady_clock::now() + defaultbound;
        while (!cond() && std::chrono::steady_clock::now() < end) {
            barrier(cdpy);
        }
        return cond();
    };
    auto iconify = [&](Window w) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = atom(cdpy, "WM_CHANGE_STATE");
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = IconicState;
        XSendEvent(cdpy, DefaultRootWindow(cdpy), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        return waitfor([&] { return wmstate(cdpy, w) == IconicState && !isviewable(cdpy, w); });
    };
    auto hidden = [&](Window w) {
        std::optional<Prop> p = getprop(cdpy, w, "_NET_WM_STATE");
        Atom h = atom(cdpy, "_NET_WM_STATE_HIDDEN");
        return p && std::count(p->longs.begin(), p->longs.end(), static_cast<long>(h)) == 1;
    };
    TestWindow &a = window();
    TestWindow &b = window();
    ASSERT_TRUE(iconify(b.win));
    ASSERT_EQ(inputfocus(cdpy), a.win);

    restartkiv();
    EXPECT_TRUE(waitfor([&] { return clientlist(cdpy).size() == 2; })) << clientlist(cdpy).size();
    EXPECT_EQ(wmstate(cdpy, b.win), IconicState);
    EXPECT_FALSE(isviewable(cdpy, b.win));
    EXPECT_TRUE(hidden(b.win));
    EXPECT_EQ(inputfocus(cdpy), a.win);
    EXPECT_EQ(rootgeom(cdpy, a.win), (Rect{0, 0, 800, 600})) << "b is out of the tile";
    b.map();  // ICCCM's way back from iconic
    EXPECT_TRUE(waitfor([&] {
        return isviewable(cdpy, b.win) && wmstate(cdpy, b.win) == NormalState &&
               inputfocus(cdpy) == b.win && !hidden(b.win);
    }));

    ASSERT_TRUE(iconify(b.win));
    presskey(cdpy, Mod1Mask | ShiftMask, XK_q);
    EXPECT_EQ(kiv->wait(), 0) << kiv->err();
    EXPECT_TRUE(isviewable(cdpy, b.win));
    EXPECT_EQ(wmstate(cdpy, b.win), WithdrawnState);
    Rect g = rootgeom(cdpy, b.win);
    EXPECT_TRUE(g.x >= 0 && g.x + g.w <= 800 && g.y >= 0 && g.y + g.h <= 600) << g;

    start();
    EXPECT_TRUE(waitfor([&] { return clientlist(cdpy).size() == 2; }));
    EXPECT_TRUE(isviewable(cdpy, b.win));
    EXPECT_EQ(wmstate(cdpy, b.win), NormalState);
    presskey(cdpy, Mod1Mask | ShiftMask, XK_q);
    EXPECT_EQ(kiv->wait(), 0) << kiv->err();
}

// The program cannot be executed again (it lost its execute bits): kiv says so and exits 1,
// having let every window go.
TEST_F(Restart, AnExecThatFailsEndsKivWithOneLine) {
    std::string dir = "/tmp/kiv-restart-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string copy = dir + "/kiv";
    ASSERT_EQ(system(("cp " + std::string(KIV_ALLSWITCHES_BINARY) + " " + copy).c_str()), 0);
    start(copy.c_str());
    TestWindow &a = window();
    chmod(copy.c_str(), 0644);
    presskey(cdpy, Mod1Mask | ShiftMask, XK_r);
    EXPECT_EQ(kiv->wait(), 1);
    EXPECT_EQ(kiv->err(), "kiv: cannot restart " + copy + ": Permission denied\n");
    EXPECT_EQ(wmstate(cdpy, a.win), WithdrawnState);
    EXPECT_TRUE(isviewable(cdpy, a.win)) << "let go where it was";
    unlink(copy.c_str());
    rmdir(dir.c_str());
}
