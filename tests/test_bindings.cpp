// Tests of key and button bindings: modifier cleaning, the grabs, dispatch and mapping changes.
// gtest first: Xlib's None and Bool macros break its headers.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "config.h"
#include "focus.h"
#include "harness.h"
#include "input.h"
#include "kiv.h"
#include "layout.h"
#include "model.h"
#include "tags.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

// The keycodes of the modifier map row of mask (ShiftMask ... Mod5Mask), empty slots left out.
std::vector<KeyCode> rowkeys(Display *d, unsigned int mask) {
    std::vector<KeyCode> v;
    XModifierKeymap *map = XGetModifierMapping(d);
    for (int row = 0; row < 8; row++) {
        for (int k = 0; mask == (1u << row) && k < map->max_keypermod; k++) {
            if (KeyCode code = map->modifiermap[row * map->max_keypermod + k]) {
                v.push_back(code);
            }
        }
    }
    XFreeModifiermap(map);
    return v;
}

// One stroke of a raw keycode with modifiers held, through XTEST: unlike presskey it does not
// depend on the client's keysym tables, which go stale when a test remaps keys.
void strokecode(Display *d, unsigned int mods, KeyCode code) {
    std::vector<KeyCode> held;
    for (int row = 0; row < 8; row++) {
        if (mods & (1u << row)) {
            held.push_back(rowkeys(d, 1u << row).at(0));
        }
    }
    for (KeyCode k : held) {
        XTestFakeKeyEvent(d, k, True, CurrentTime);
    }
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    for (auto k = held.rbegin(); k != held.rend(); ++k) {
        XTestFakeKeyEvent(d, *k, False, CurrentTime);
    }
    XSync(d, False);
}

// Toggles a lock key (Num_Lock, Caps_Lock) with one stroke.
void togglelock(Display *d, KeySym sym) {
    KeyCode code = XKeysymToKeycode(d, sym);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
}

unsigned int pointerstate(Display *d) {
    Window r, child;
    int rx, ry, x, y;
    unsigned int mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &r, &child, &rx, &ry, &x, &y, &mask);
    return mask;
}

// Replaces the modifier map row of Num_Lock's key by another row (-1: no row at all).
void movenumlock(Display *d, int row) {
    KeyCode numlock = XKeysymToKeycode(d, XK_Num_Lock);
    XModifierKeymap *map = XGetModifierMapping(d);
    for (int r = 0; r < 8; r++) {
        map = XDeleteModifiermapEntry(map, numlock, r);
    }
    if (row >= 0) {
        map = XInsertModifiermapEntry(map, numlock, row);
    }
    ASSERT_EQ(XSetModifierMapping(d, map), MappingSuccess);
    XFreeModifiermap(map);
    XSync(d, False);
}

// Leaves keycode code without any symbol.
void clearkey(Display *d, KeyCode code) {
    int per = 0;
    XFree(XGetKeyboardMapping(d, code, 1, &per));
    std::vector<KeySym> none(static_cast<size_t>(per), NoSymbol);
    XChangeKeyboardMapping(d, code, per, none.data(), 1);
    XSync(d, False);
}

// Gives keycode `to` the symbols of keycode `from`, and leaves `from` without any.
void movekey(Display *d, KeyCode from, KeyCode to) {
    int per = 0;
    KeySym *syms = XGetKeyboardMapping(d, from, 1, &per);
    XChangeKeyboardMapping(d, to, per, syms, 1);
    XFree(syms);
    clearkey(d, from);
}

// A keycode of the server's keyboard that carries no symbol at all.
KeyCode sparekey(Display *d) {
    int min, max, per;
    XDisplayKeycodes(d, &min, &max);
    KeySym *syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    KeyCode spare = 0;
    for (int k = max; k >= min && !spare; k--) {
        bool empty = true;
        for (int j = 0; j < per; j++) {
            empty = empty && syms[(k - min) * per + j] == NoSymbol;
        }
        if (empty) {
            spare = static_cast<KeyCode>(k);
        }
    }
    XFree(syms);
    return spare;
}

WindowSpec floating(Rect geom, long extramask = 0) {
    WindowSpec s;
    s.geom = geom;
    s.klass = "Gimp";  // floating by rule: placed where it asks, away from the pointer
    s.eventmask |= extramask;
    return s;
}

int count(const std::vector<XEvent> &evs, int type) {
    int n = 0;
    for (const XEvent &e : evs) {
        n += e.type == type;
    }
    return n;
}

// ---------------------------------------------------------------------------------------------
// Modifier cleaning, no server

struct CleanCase {
    unsigned int numlock, state, cleaned;
};

TEST(BindingsCleanmask, RemovesLocksAndButtons) {
    constexpr CleanCase cases[] = {
        {0, Mod1Mask, Mod1Mask},
        {0, Mod1Mask | LockMask, Mod1Mask},
        {0, Mod1Mask | Mod2Mask, Mod1Mask | Mod2Mask},  // Mod2 counts while it is no Num Lock
        {Mod2Mask, Mod1Mask | Mod2Mask | LockMask, Mod1Mask},
        {Mod3Mask, Mod2Mask | Mod3Mask, Mod2Mask},
        {Mod2Mask, ShiftMask | ControlMask | Mod4Mask | Mod5Mask,
         ShiftMask | ControlMask | Mod4Mask | Mod5Mask},
        {Mod2Mask, Mod1Mask | Button1Mask | Button3Mask | Button5Mask, Mod1Mask},
        {0, 0xffffu, 0xfdu},
        {0, AnyModifier, 0},
    };
    for (const CleanCase &c : cases) {
        numlockmask = c.numlock;
        EXPECT_EQ(CLEANMASK(c.state), c.cleaned)
            << std::hex << "numlock 0x" << c.numlock << " state 0x" << c.state;
    }
    numlockmask = 0;
}

// ---------------------------------------------------------------------------------------------
// In process

struct Bindings : KivFixture {
    void SetUp() override {
        KivFixture::SetUp();
        warppointer(cdpy, xvfbw - 1, xvfbh - 1);  // on the root, away from every window
        drain();
    }
    KeyCode code(KeySym sym) { return XKeysymToKeycode(cdpy, sym); }
};

TEST_F(Bindings, KeysGrabbedOnTheRootInEveryLockVariant) {
    ASSERT_EQ(numlockmask, static_cast<unsigned int>(Mod2Mask));  // Xvfb's Num_Lock
    for (const Key &k : keys) {
        for (unsigned int lock : {0u, unsigned(LockMask), numlockmask, numlockmask | LockMask}) {
            EXPECT_TRUE(keytaken(cdpy, code(k.keysym), k.mod | lock))
                << "keysym 0x" << std::hex << k.keysym << " mods 0x" << (k.mod | lock);
        }
    }
    // An extra modifier is not grabbed: such a stroke goes to the focused client.
    EXPECT_FALSE(keytaken(cdpy, code(XK_p), Mod1Mask | ControlMask));
    EXPECT_FALSE(keytaken(cdpy, code(XK_j), Mod1Mask | Mod4Mask));
    EXPECT_FALSE(keytaken(cdpy, code(XK_j), 0));
}

TEST_F(Bindings, NumLockMaskFollowsTheModifierMap) {
    updatenumlockmask();
    EXPECT_EQ(numlockmask, static_cast<unsigned int>(Mod2Mask));

    movenumlock(cdpy, Mod3MapIndex);
    updatenumlockmask();
    EXPECT_EQ(numlockmask, static_cast<unsigned int>(Mod3Mask));

    movenumlock(cdpy, -1);
    updatenumlockmask();
    EXPECT_EQ(numlockmask, 0u);
}

TEST_F(Bindings, KeyboardWithoutNumLockGivesNoMask) {
    // The modifier map keeps empty slots (keycode 0): they must not pass for a Num_Lock key.
    XModifierKeymap *map = XGetModifierMapping(cdpy);
    bool emptyslot = false;
    for (int i = 0; i < 8 * map->max_keypermod; i++) {
        emptyslot = emptyslot || map->modifiermap[i] == 0;
    }
    XFreeModifiermap(map);
    ASSERT_TRUE(emptyslot);

    movenumlock(cdpy, -1);
    clearkey(cdpy, code(XK_Num_Lock));
    drain();  // kiv refreshes its keyboard tables on the MappingNotify
    ASSERT_EQ(XKeysymToKeycode(dpy, XK_Num_Lock), 0);
    updatenumlockmask();
    EXPECT_EQ(numlockmask, 0u);
}

// A modifier-map change that moves Num_Lock grabs the keys and every client's buttons again
// with the new Num Lock bit, each client's as it had them (an unfocused one has every button
// grabbed as well): with NumLock on, a binding works at once.
TEST_F(Bindings, ModifierMapChangeRegrabsKeysAndButtons) {
    TestWindow a(cdpy, floating({0, 0, 200, 100})), b(cdpy, floating({300, 0, 200, 100}));
    Client *ca = adopt(a);
    ASSERT_NE(adopt(b), nullptr);
    ASSERT_EQ(inputfocus(cdpy), b.win);
    KeyCode j = code(XK_j);
    movenumlock(cdpy, Mod3MapIndex);
    drain();
    EXPECT_EQ(numlockmask, static_cast<unsigned int>(Mod3Mask));
    EXPECT_TRUE(keytaken(cdpy, j, Mod1Mask | Mod3Mask));
    EXPECT_TRUE(keytaken(cdpy, j, Mod1Mask | Mod3Mask | LockMask));
    EXPECT_FALSE(keytaken(cdpy, j, Mod1Mask | Mod2Mask));
    EXPECT_TRUE(buttontaken(cdpy, b.win, Button1, Mod1Mask | Mod3Mask | LockMask));
    EXPECT_FALSE(buttontaken(cdpy, b.win, Button1, Mod1Mask | Mod2Mask));
    EXPECT_FALSE(buttontaken(cdpy, b.win, Button1, 0)) << "focused: the bindings only";
    EXPECT_TRUE(buttontaken(cdpy, a.win, Button1, 0)) << "unfocused: every button";

    togglelock(cdpy, XK_Num_Lock);
    ASSERT_TRUE(pointerstate(cdpy) & Mod3Mask) << "NumLock on, on mod3 now";
    strokecode(cdpy, Mod1Mask, j);
    drain();
    EXPECT_EQ(selmon->sel, ca);
    EXPECT_EQ(inputfocus(cdpy), a.win);
    togglelock(cdpy, XK_Num_Lock);
}

TEST_F(Bindings, KeyboardMappingChangeRegrabsKeys) {
    TestWindow a(cdpy, floating({0, 0, 200, 100})), b(cdpy, floating({300, 0, 200, 100}));
    a.map();
    b.map();
    drain();
    ASSERT_EQ(inputfocus(cdpy), b.win);

    KeyCode j = code(XK_j), spare = sparekey(cdpy);
    ASSERT_NE(spare, 0);
    movekey(cdpy, j, spare);
    drain();
    EXPECT_TRUE(keytaken(cdpy, spare, Mod1Mask));
    EXPECT_FALSE(keytaken(cdpy, j, Mod1Mask));

    // The key at its new place runs the binding: kiv's keysym tables are current too.
    strokecode(cdpy, Mod1Mask, spare);
    drain();
    EXPECT_EQ(selmon->sel, wintoclient(a.win));
    EXPECT_EQ(inputfocus(cdpy), a.win);
}

// A key event as the server sends it for the key of sym, with the given state.
XEvent keyevent(KeySym sym, unsigned int state) {
    XEvent ev{};
    ev.xkey.type = KeyPress;
    ev.xkey.display = dpy;
    ev.xkey.window = root;
    ev.xkey.root = root;
    ev.xkey.keycode = XKeysymToKeycode(dpy, sym);
    ev.xkey.state = state;
    ev.xkey.same_screen = True;
    return ev;
}

TEST_F(Bindings, KeyPressMatchesCleanedModifiersExactly) {
    struct Case {
        unsigned int state;
        bool runs;
    };
    constexpr Case cases[] = {
        {Mod1Mask, true},
        {Mod1Mask | LockMask | Mod2Mask, true},  // Caps Lock and Num Lock on
        {Mod1Mask | Button1Mask, true},
        {Mod1Mask | ControlMask, false},  // an extra modifier is no subset match
        {Mod1Mask | ShiftMask, false},
        {Mod1Mask | Mod4Mask, false},
        {0, false},
    };
    TestWindow a(cdpy, floating({0, 0, 200, 100})), b(cdpy, floating({300, 0, 200, 100}));
    a.map();
    b.map();
    drain();
    for (const Case &c : cases) {
        focus(wintoclient(b.win));
        drain();
        XEvent ev = keyevent(XK_j, c.state);
        keypress(&ev);
        drain();
        Window expect = c.runs ? a.win : b.win;
        EXPECT_EQ(selmon->sel->win, expect) << std::hex << "state 0x" << c.state;
        EXPECT_EQ(inputfocus(cdpy), expect) << std::hex << "state 0x" << c.state;
    }
}

TEST_F(Bindings, ShiftedDigitMatchesItsUnshiftedKeysym) {
    TestWindow a(cdpy, floating({0, 0, 200, 100}));
    Client *c = adopt(a);
    ASSERT_NE(c, nullptr);
    // Column 1 of the key holds another symbol (exclam, at, ...): kiv reads column 0.
    ASSERT_NE(XkbKeycodeToKeysym(dpy, code(XK_2), 0, 1), static_cast<KeySym>(XK_2));
    XEvent ev = keyevent(XK_2, ShiftMask | Mod1Mask);
    keypress(&ev);
    drain();
    EXPECT_EQ(c->tags, 1u << 1);
    EXPECT_EQ(selmon->sel, nullptr);  // tagged away from the view
}

// ---------------------------------------------------------------------------------------------
// Buttons

TEST_F(Bindings, ButtonGrabsFollowTheFocus) {
    struct Case {
        unsigned int button, mods;
        bool unfocused, focused;  // grabbed while the client is unfocused, focused
    };
    constexpr Case cases[] = {
        {Button1, 0, true, false},
        {Button3, ControlMask, true, false},
        {Button4, 0, true, false},
        {Button1, Mod1Mask | ControlMask, true, false},
        {Button1, Mod1Mask, true, true},
        {Button2, Mod1Mask | Mod2Mask, true, true},
        {Button3, Mod1Mask | LockMask, true, true},
        {Button1, Mod1Mask | LockMask | Mod2Mask, true, true},
    };
    TestWindow a(cdpy, floating({0, 0, 200, 100})), b(cdpy, floating({300, 0, 200, 100}));
    a.map();
    b.map();
    drain();
    ASSERT_EQ(selmon->sel, wintoclient(b.win));
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "button " << c.button << " mods 0x" << std::hex << c.mods);
        EXPECT_EQ(buttontaken(cdpy, a.win, c.button, c.mods), c.unfocused);
        EXPECT_EQ(buttontaken(cdpy, b.win, c.button, c.mods), c.focused);
    }
    // The grabs swap with the focus.
    focus(wintoclient(a.win));
    drain();
    EXPECT_FALSE(buttontaken(cdpy, a.win, Button1, 0));
    EXPECT_TRUE(buttontaken(cdpy, b.win, Button1, 0));
}

struct BindingsClick : Bindings {
    // Lets kiv handle what is due, counting the ButtonPress events it dispatched.
    int drainpresses() {
        int presses = 0;
        drain([&](const XEvent &ev) { presses += ev.type == ButtonPress; });
        return presses;
    }
};

TEST_F(BindingsClick, ClickOnUnfocusedClientFocusesRaisesAndReplays) {
    TestWindow a(cdpy, floating({0, 0, 300, 200}, ButtonPressMask | ButtonReleaseMask));
    TestWindow b(cdpy, floating({100, 100, 300, 200}, ButtonPressMask | ButtonReleaseMask));
    a.map();
    b.map();
    drain();
    warppointer(cdpy, 50, 50);  // on the part of a that b does not cover
    drain();
    focus(wintoclient(b.win));
    restack(selmon);
    drain();
    ASSERT_TRUE(isabove(cdpy, b.win, a.win));
    a.events();
    a.received.clear();

    clickbutton(cdpy, 0, Button1);
    EXPECT_EQ(drainpresses(), 1);
    EXPECT_EQ(selmon->sel, wintoclient(a.win));
    EXPECT_EQ(inputfocus(cdpy), a.win);
    EXPECT_EQ(activewindow(cdpy), a.win);
    EXPECT_TRUE(isabove(cdpy, a.win, b.win));
    const std::vector<XEvent> &evs = a.events();
    ASSERT_EQ(count(evs, ButtonPress), 1) << "the press was not replayed to the client";
    for (const XEvent &e : evs) {
        if (e.type == ButtonPress) {
            EXPECT_EQ(e.xbutton.button, static_cast<unsigned int>(Button1));
        }
    }
    EXPECT_EQ(count(evs, ButtonRelease), 1);

    // Now focused, a's plain clicks are not grabbed at all: they go straight to it.
    clickbutton(cdpy, 0, Button1);
    EXPECT_EQ(drainpresses(), 0);
    EXPECT_EQ(count(a.events(), ButtonPress), 2);
}

TEST_F(BindingsClick, ModifierClickFocusesThenRunsTheBinding) {
    // Mod1+Button2 toggles floating, after the click focused the client.
    WindowSpec tiled;
    TestWindow a(cdpy, tiled), b(cdpy, tiled);
    a.map();
    b.map();
    drain();
    Client *ca = wintoclient(a.win);
    ASSERT_NE(ca, nullptr);
    Rect ga = rootgeom(cdpy, a.win);
    warppointer(cdpy, ga.x + ga.w / 2, ga.y + ga.h / 2);
    drain();
    focus(wintoclient(b.win));
    drain();
    ASSERT_FALSE(ca->isfloating);

    clickbutton(cdpy, Mod1Mask, Button2);
    EXPECT_EQ(drainpresses(), 1);
    EXPECT_EQ(selmon->sel, ca);
    EXPECT_TRUE(ca->isfloating);
    EXPECT_EQ(inputfocus(cdpy), a.win);
}

// Both kinds of press on a focused and on an unfocused client, in every lock state: a plain
// press reaches the client (replayed if it was unfocused), a binding's press runs the binding
// (Mod1+Button2 toggles floating) and reaches no client; either way the clicked client ends
// focused, and the pointer is left free once the button is up.
TEST_F(BindingsClick, PressesOnFocusedAndUnfocusedClientsInEveryLockState) {
    struct Lock {
        const char *what;
        KeySym toggle;  // the lock key that takes the state before to this one
        unsigned int state;
    };
    constexpr Lock locks[] = {
        {"no lock", NoSymbol, 0},
        {"Num Lock", XK_Num_Lock, Mod2Mask},
        {"Num Lock and Caps Lock", XK_Caps_Lock, Mod2Mask | LockMask},
        {"Caps Lock", XK_Num_Lock, LockMask},
    };
    struct Press {
        const char *what;
        unsigned int mods, button;
        bool binding;
    };
    constexpr Press presses[] = {
        {"plain Button1", 0, Button1, false},
        {"plain Mod1+Button4, no binding's button", Mod1Mask, Button4, false},
        {"Mod1+Button2, the binding", Mod1Mask, Button2, true},
    };
    constexpr long buttonmask = ButtonPressMask | ButtonReleaseMask;
    TestWindow a(cdpy, floating({0, 0, 300, 200}, buttonmask));
    TestWindow b(cdpy, floating({400, 0, 300, 200}, buttonmask));
    Client *ca = adopt(a), *cb = adopt(b);
    ASSERT_TRUE(ca && cb);
    warppointer(cdpy, 150, 100);  // on a
    Display *other = XOpenDisplay(server->display().c_str());
    ASSERT_NE(other, nullptr);
    for (const Lock &lock : locks) {
        if (lock.toggle != NoSymbol) {
            togglelock(cdpy, lock.toggle);
        }
        drain();
        ASSERT_EQ(pointerstate(cdpy) & (Mod2Mask | LockMask), lock.state) << lock.what;
        for (const Press &p : presses) {
            for (bool focused : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << lock.what << ", " << p.what << " on the "
                             << (focused ? "focused" : "unfocused") << " client");
                focus(focused ? ca : cb);
                drain();
                ASSERT_EQ(inputfocus(cdpy), focused ? a.win : b.win);
                int floating = ca->isfloating;
                a.events();
                a.received.clear();

                clickbutton(cdpy, p.mods, p.button);
                // a press goes through kiv when a grab takes it: every press on the unfocused
                // client, the binding's on the focused one
                EXPECT_EQ(drainpresses(), !focused || p.binding ? 1 : 0);
                EXPECT_EQ(selmon->sel, ca);
                EXPECT_EQ(inputfocus(cdpy), a.win);
                EXPECT_EQ(ca->isfloating != floating, p.binding) << "the binding ran";
                const std::vector<XEvent> &evs = a.events();
                EXPECT_EQ(count(evs, ButtonPress), p.binding ? 0 : 1);
                EXPECT_EQ(count(evs, ButtonRelease), p.binding ? 0 : 1);
                EXPECT_EQ(pointerstate(cdpy) & (Button1Mask | Button2Mask | Button4Mask), 0u)
                    << "the pointer is frozen";
                EXPECT_EQ(XGrabPointer(other, DefaultRootWindow(other), False, 0, GrabModeAsync,
                                       GrabModeAsync, None, None, CurrentTime),
                          GrabSuccess)
                    << "a grab of kiv's is left";
                XUngrabPointer(other, CurrentTime);
                XSync(other, False);
                if (ca->isfloating != floating) {
                    togglefloating(nullptr);  // back as it was, floating by rule
                }
            }
        }
    }
    XCloseDisplay(other);
}

struct BindingsXephyr : BindingsClick {
    BindingsXephyr() { screens = {{0, 0, 800, 600}, {800, 0, 640, 480}}; }
    void SetUp() override {
        KivFixture::SetUp();
        warppointer(cdpy, 1400, 590);  // on the root, outside both screens
        drain();
    }
    Monitor *mon(int n) {
        Monitor *m = mons;
        for (; m && n > 0; n--) {
            m = m->next;
        }
        return m;
    }
};

TEST_F(BindingsXephyr, PressOnAnotherMonitorSelectsItFirst) {
    ASSERT_NE(mon(1), nullptr);
    TestWindow a(cdpy, floating({50, 50, 200, 100}, ButtonPressMask));
    a.map();
    drain();
    Arg next{.i = +1};
    focusmon(&next);
    TestWindow b(cdpy, floating({900, 50, 200, 100}, ButtonPressMask));
    b.map();
    drain();
    Client *ca = wintoclient(a.win), *cb = wintoclient(b.win);
    ASSERT_EQ(cb->mon, mon(1));
    ASSERT_EQ(ca->mon, mon(0));

    // The pointer goes onto b (entering it selects monitor 1); then the keyboard selects
    // monitor 0 again, leaving the pointer where it is.
    warppointer(cdpy, 1000, 100);
    drain();
    Arg prev{.i = -1};
    focusmon(&prev);
    drain();
    ASSERT_EQ(selmon, mon(0));
    ASSERT_EQ(inputfocus(cdpy), a.win);
    b.events();
    b.received.clear();

    clickbutton(cdpy, 0, Button1);
    EXPECT_EQ(drainpresses(), 1);
    EXPECT_EQ(selmon, mon(1));
    EXPECT_EQ(mon(1)->sel, cb);
    EXPECT_EQ(mon(0)->sel, ca);
    EXPECT_EQ(inputfocus(cdpy), b.win);
    EXPECT_EQ(count(b.events(), ButtonPress), 1);
}

TEST_F(BindingsXephyr, PressOnTheBareRootOfAnotherMonitorSelectsIt) {
    TestWindow a(cdpy, floating({50, 50, 200, 100}));
    a.map();
    drain();
    Arg next{.i = +1}, prev{.i = -1};
    focusmon(&next);
    TestWindow b(cdpy, floating({900, 50, 200, 100}));
    b.map();
    drain();
    warppointer(cdpy, 1300, 400);  // monitor 1, no window there
    drain();
    focusmon(&prev);
    drain();
    ASSERT_EQ(selmon, mon(0));

    clickbutton(cdpy, 0, Button1);
    EXPECT_EQ(drainpresses(), 1);
    EXPECT_EQ(selmon, mon(1));
    EXPECT_EQ(selmon->sel, wintoclient(b.win));
    EXPECT_EQ(inputfocus(cdpy), b.win);
}

// ---------------------------------------------------------------------------------------------
// Out of process: the real binary and real key strokes

bool waitfor(const std::function<bool()> &pred, Bound b = defaultbound) {
    auto deadline = std::chrono::steady_clock::now() + b;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct BindingsProcess : ::testing::Test {
    std::optional<XServer> server;
    Display *cdpy = nullptr;  // the clients' windows
    Display *xdpy = nullptr;  // XTEST, readiness and barriers, whose waits drop events
    std::unique_ptr<KivProcess> kiv;

    void SetUp() override {
        server.emplace(XServer::xvfb());
        cdpy = XOpenDisplay(server->display().c_str());
        xdpy = XOpenDisplay(server->display().c_str());
        ASSERT_TRUE(cdpy && xdpy);
        warppointer(xdpy, 1279, 799);
        kiv = std::make_unique<KivProcess>(server->display(), std::vector<std::string>{},
                                           std::vector<std::string>{}, xdpy);
        ASSERT_TRUE(kiv->ready()) << kiv->err();
    }
    void TearDown() override {
        kiv.reset();
        if (cdpy) {
            XCloseDisplay(cdpy);
        }
        if (xdpy) {
            XCloseDisplay(xdpy);
        }
    }
    // Maps a window and waits until kiv has given it the focus.
    void mapfocused(TestWindow &w) {
        w.map();
        ASSERT_TRUE(waitfor([&] { return inputfocus(xdpy) == w.win; }));
    }
};

TEST_F(BindingsProcess, BindingWorksWithNumLockAndCapsLockOn) {
    TestWindow a(cdpy, floating({0, 0, 200, 100})), b(cdpy, floating({300, 0, 200, 100}));
    mapfocused(a);
    mapfocused(b);
    togglelock(xdpy, XK_Num_Lock);
    togglelock(xdpy, XK_Caps_Lock);
    ASSERT_EQ(pointerstate(xdpy) & (LockMask | Mod2Mask),
              static_cast<unsigned int>(LockMask | Mod2Mask));

    presskey(xdpy, Mod1Mask, XK_j);
    EXPECT_TRUE(waitfor([&] { return inputfocus(xdpy) == a.win; }));
    presskey(xdpy, Mod1Mask, XK_k);
    EXPECT_TRUE(waitfor([&] { return inputfocus(xdpy) == b.win; }));
    EXPECT_EQ(activewindow(xdpy), b.win);
}

TEST_F(BindingsProcess, ExtraModifierMatchesNothingAndReachesTheClient) {
    TestWindow a(cdpy, floating({0, 0, 200, 100}));
    TestWindow b(cdpy, floating({300, 0, 200, 100}, KeyPressMask));
    mapfocused(a);
    mapfocused(b);

    presskey(xdpy, Mod1Mask | ControlMask, XK_j);
    auto keypresses = [&] {
        int n = 0;
        for (const XEvent &e : b.events()) {
            n += e.type == KeyPress && e.xkey.keycode == XKeysymToKeycode(cdpy, XK_j) &&
                 (e.xkey.state & (Mod1Mask | ControlMask)) == (Mod1Mask | ControlMask);
        }
        return n;
    };
    EXPECT_TRUE(waitfor([&] { return keypresses() == 1; }));
    ASSERT_TRUE(barrier(xdpy));
    EXPECT_EQ(inputfocus(xdpy), b.win);
    EXPECT_EQ(activewindow(xdpy), b.win);
}

TEST_F(BindingsProcess, ShiftMod1DigitRunsTheEntryOfTheDigit) {
    TestWindow a(cdpy, floating({100, 50, 200, 100}));
    mapfocused(a);
    auto onscreen = [&] { return rootgeom(xdpy, a.win).x >= 0; };

    presskey(xdpy, ShiftMask | Mod1Mask, XK_2);  // a goes to tag 2: hidden
    EXPECT_TRUE(waitfor([&] { return !onscreen() && inputfocus(xdpy) != a.win; }));
    presskey(xdpy, Mod1Mask, XK_2);  // view tag 2: a is back
    EXPECT_TRUE(waitfor([&] { return onscreen() && inputfocus(xdpy) == a.win; }));
    presskey(xdpy, ShiftMask | Mod1Mask, XK_1);  // a goes to tag 1: hidden again
    EXPECT_TRUE(waitfor([&] { return !onscreen(); }));
    EXPECT_EQ(activewindow(xdpy), None);
}

TEST_F(BindingsProcess, Mod1ShiftQEndsKivWithStatusZero) {
    // With both locks on, which the quit binding goes through like every other.
    TestWindow a(cdpy, floating({0, 0, 200, 100}));
    mapfocused(a);
    togglelock(xdpy, XK_Num_Lock);
    togglelock(xdpy, XK_Caps_Lock);
    presskey(xdpy, Mod1Mask | ShiftMask, XK_q);
    std::optional<int> status = kiv->wait();
    ASSERT_TRUE(status.has_value()) << "kiv still runs or was killed";
    EXPECT_EQ(*status, 0) << kiv->err();
}

}  // namespace
