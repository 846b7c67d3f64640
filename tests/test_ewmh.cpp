// Desktop integration: the desktops that bars and pagers read and switch, activation, window
// types, the command that reaches urgency and the border colours, each switch on and off, in
// process and against wmctrl and xdotool.
#include "harness.h"
// kiv's headers after the harness: Xlib's None must not meet GoogleTest's.
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "client.h"
#include "config.h"
#include "defer.h"
#include "drw.h"
#include "focus.h"
#include "kiv.h"
#include "layout.h"
#include "model.h"
#include "props.h"
#include "spawn.h"
#include "states.h"
#include "tags.h"
#include "wm.h"
#include "xutil.h"

namespace {

// The root window is 1280x800, so the strip from y 700 down belongs to no monitor. Work area
// checks expect 700 rows, while the desktop geometry check expects the full 800.
constexpr Rect area{0, 0, 1280, 700};  // the one monitor; the pointer rests below it
constexpr unsigned long all32 = 0xFFFFFFFFUL;

// The order counts. Tests compare _NET_SUPPORTED with this list item by item, and the desktops
// test appends its own atoms after these nine, so a reordered list fails even when the set is the
// same.
const char *const ninesupported[] = {
    "_NET_SUPPORTED",
    "_NET_WM_NAME",
    "_NET_WM_STATE",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_CLIENT_LIST",
};
// Root properties that belong to the desktops switch: they must be absent while it is off.
const char *const published[] = {
    "_NET_NUMBER_OF_DESKTOPS",   "_NET_DESKTOP_NAMES", "_NET_CURRENT_DESKTOP",
    "_NET_CLIENT_LIST_STACKING", "_NET_WORKAREA",      "_NET_DESKTOP_VIEWPORT",
    "_NET_DESKTOP_GEOMETRY",
};

// The switches as a test wants them; every test process starts with all of them off, and
// the fixture puts them back off at its end.
struct Switches {
    int desktops = 0, activate = 0, types = 0;
    unsigned int border = 0;
    int moves = 0, extents = 0;
    int states = 0, minimize = 0;
};

struct Ewmh : KivFixture {
    explicit Ewmh(Switches s = {}) : want(s) { startinsetup = false; }
    void SetUp() override {
        KivFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ewmhdesktops = want.desktops;
        activation = want.activate;
        floattypes = want.types;
        borderpx = want.border;
        moveresize = want.moves;
        frameextents = want.extents;
        states = want.states;
        minimize = want.minimize;
        warppointer(cdpy, 5, 795);
        setfakescreens(screens2 ? std::vector<Rect>{{0, 0, 640, 700}, {640, 0, 640, 700}}
                                : std::vector<Rect>{area});
        rootwatch.emplace(server->display(), PropertyChangeMask);
        startkiv();
    }
    void TearDown() override {
        rootwatch.reset();
        KivFixture::TearDown();
        ewmhdesktops = activation = floattypes = moveresize = frameextents = 0;
        states = minimize = 0;
        borderpx = 0;
    }

    TestWindow &make(WindowSpec spec = {}) {
        spec.eventmask |= PropertyChangeMask;
        if (!spec.wmhints) {
            spec.wmhints = XWMHints{};
            spec.wmhints->flags = InputHint;
            spec.wmhints->input = True;
        }
        return windows.make(spec);
    }
    Client *add(WindowSpec spec = {}) { return adopt(make(spec)); }

    // The format-32 items of a property, as the 32-bit values on the wire; none when absent.
    std::optional<std::vector<unsigned long>> cards(Window w, const char *prop) {
        std::optional<Prop> p = getprop(cdpy, w, prop);
        if (!p) {
            return std::nullopt;
        }
        EXPECT_EQ(p->format, 32) << prop;
        std::vector<unsigned long> v;
        for (long l : p->longs) {
            v.push_back(static_cast<unsigned long>(l) & all32);
        }
        return v;
    }
    unsigned long card(Window w, const char *prop) {
        std::optional<std::vector<unsigned long>> v = cards(w, prop);
        EXPECT_TRUE(v && v->size() == 1) << prop;
        return v && !v->empty() ? v->front() : ~0ul;
    }
    std::vector<std::string> names(Window w, const char *prop) {
        std::vector<std::string> v;
        for (unsigned long a : cards(w, prop).value_or(std::vector<unsigned long>{})) {
            v.push_back(atomname(cdpy, a));
        }
        return v;
    }
    // A client message of five longs, sent to the root as the EWMH asks; not drained.
    void send5(Window w, const char *type, std::array<long, 5> l) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = atom(cdpy, type);
        ev.xclient.format = 32;
        std::copy(l.begin(), l.end(), ev.xclient.data.l);
        XSendEvent(cdpy, DefaultRootWindow(cdpy), False,
                   SubstructureNotifyMask | SubstructureRedirectMask, &ev);
    }
    // Lets kiv serve its queue up to a client message of the type, and that one.
    void runmessage(const char *type) {
        Atom a = atom(cdpy, type);
        XSync(dpy, False);
        for (;;) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            dispatch(&ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == a) {
                return;
            }
        }
    }
    void message(Window w, const char *type, long l0, long l1 = 0, int format = 32) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = atom(cdpy, type);
        ev.xclient.format = format;
        ev.xclient.data.l[0] = l0;
        ev.xclient.data.l[1] = l1;
        XSendEvent(cdpy, DefaultRootWindow(cdpy), False,
                   SubstructureNotifyMask | SubstructureRedirectMask, &ev);
        drain();
    }
    // How many times a property of the root changed since the last call.
    int rootchanges(const char *prop) { return rootwatch->changes(root, prop); }
    void urgent(TestWindow &w) {
        XWMHints h{};
        h.flags = InputHint | XUrgencyHint;
        h.input = True;
        XSetWMHints(cdpy, w.win, &h);
        drain();
    }
    unsigned int viewed() const { return selmon->tagset[selmon->seltags]; }

    Switches want;
    bool screens2 = false;
    std::optional<Recorder> rootwatch;  // what a pager sees of the root's properties
};

struct EwmhOff : Ewmh {};
struct EwmhDesktops : Ewmh {
    EwmhDesktops() : Ewmh({.desktops = 1}) {}
};
struct EwmhDesktops2 : Ewmh {  // two monitors side by side, 640x700 at 0,0 and at 640,0
    EwmhDesktops2() : Ewmh({.desktops = 1}) { screens2 = true; }
};
// Turns the desktops on as well, because the tests here also switch the view through
// _NET_CURRENT_DESKTOP and read it back after an activation.
struct EwmhActivation : Ewmh {
    EwmhActivation() : Ewmh({.desktops = 1, .activate = 1}) { screens2 = true; }
};
struct EwmhTypes : Ewmh {
    EwmhTypes() : Ewmh({.types = 1}) {}
};
struct EwmhAll : Ewmh {
    EwmhAll() : Ewmh({.desktops = 1, .activate = 1, .types = 1}) {}
};
struct Borders : Ewmh {
    Borders() : Ewmh({.border = 2}) {}
    unsigned long pixel(int x, int y) {
        // An image of the root includes the visible windows on it and their borders, so this reads
        // what is on screen at that point and not what kiv believes it has set.
        XImage *img = XGetImage(cdpy, DefaultRootWindow(cdpy), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) {
            ADD_FAILURE() << "no image";
            return 0;
        }
        unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return p;
    }
    // The colour of the window's top-left border pixel, and the schemes' border colours.
    unsigned long border(const TestWindow &w) {
        // The outer corner of a window with a border is a border pixel. The result is about this
        // window only while it is on screen and nothing covers that corner.
        Rect r = rootgeom(cdpy, w.win);
        return pixel(r.x, r.y);
    }
    static unsigned long normal() { return scheme[SchemeNormal][ColorBorder].pixel; }
    static unsigned long selected() { return scheme[SchemeSelected][ColorBorder].pixel; }
};

// ---------------------------------------------------------------------------------------------
// every switch off

TEST_F(EwmhOff, TodaysAtomsAndNothingElse) {
    // kiv interned none of the atoms the switches need: looked up, none of them exists
    for (const char *a : {"_NET_NUMBER_OF_DESKTOPS", "_NET_WM_DESKTOP", "_NET_WM_STATE_HIDDEN",
                          "_NET_CLOSE_WINDOW", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                          "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_STRUT_PARTIAL", "_NET_WM_STRUT"}) {
        // With True as its last argument XInternAtom only looks a name up and gives None when the
        // server lacks it. This has to come before the messages and property reads below, since
        // those go through names of their own and could create the atoms.
        EXPECT_EQ(XInternAtom(cdpy, a, True), None) << a;
    }
    std::vector<std::string> nine(std::begin(ninesupported), std::end(ninesupported));
    EXPECT_EQ(names(root, "_NET_SUPPORTED"), nine);

    TestWindow &a = make(), &b = make();
    Client *ca = adopt(a);
    Client *cb = adopt(b);
    // Sends b, the window adopted last and so selected, to tag 5 while tag 1 stays in view. That
    // gives the test a hidden window, which would carry a desktop and a hidden state if the switch
    // were on.
    Arg t = {.ui = 1 << 4};
    tag(&t);
    drain();
    ASSERT_FALSE(ISVISIBLE(cb));
    for (const char *p : published) {
        EXPECT_FALSE(getprop(cdpy, root, p)) << p;
    }
    for (Window w : {a.win, b.win}) {
        EXPECT_FALSE(getprop(cdpy, w, "_NET_WM_DESKTOP"));
        EXPECT_FALSE(getprop(cdpy, w, "_NET_WM_STATE"));
    }

    // the pagers' requests change nothing; activation only marks urgent
    message(root, "_NET_CURRENT_DESKTOP", 4);
    EXPECT_EQ(viewed(), 1u);
    message(a.win, "_NET_WM_DESKTOP", 3);
    EXPECT_EQ(ca->tags, 1u);
    message(a.win, "_NET_CLOSE_WINDOW", 0);
    EXPECT_EQ(a.protocolcount("WM_DELETE_WINDOW"), 0);
    // This window does not offer WM_DELETE_WINDOW, so the missing message alone would not show
    // that the close was ignored; it must also still be managed.
    EXPECT_NE(wintoclient(a.win), nullptr);
    // Source 2 marks a pager's request. With activation off even that only makes b urgent, and
    // neither the selection nor the view moves.
    message(b.win, "_NET_ACTIVE_WINDOW", 2);
    EXPECT_TRUE(cb->isurgent);
    EXPECT_EQ(selmon->sel, ca);
    EXPECT_EQ(viewed(), 1u);
}

TEST_F(EwmhOff, NewWindowTypesTile) {
    for (const char *type : {"_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_UTILITY",
                             "_NET_WM_WINDOW_TYPE_NOTIFICATION"}) {
        // The same three types float under EwmhTypes, where the notification also becomes an
        // overlay, so this holds the line between the switch being off and on.
        Client *c = add({.windowtype = {type}});
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(c->isfloating) << type;
        EXPECT_FALSE(c->isoverlay) << type;
    }
    // only the first type counts, as before
    Client *c = add({.windowtype = {"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG"}});
    EXPECT_FALSE(c->isfloating);
}

// ---------------------------------------------------------------------------------------------
// desktops

TEST_F(EwmhDesktops, RootPropertiesAtStart) {
    std::vector<std::string> supported(std::begin(ninesupported), std::end(ninesupported));
    for (const char *a : {"_NET_NUMBER_OF_DESKTOPS", "_NET_DESKTOP_NAMES", "_NET_CURRENT_DESKTOP",
                          "_NET_WM_DESKTOP", "_NET_CLIENT_LIST_STACKING", "_NET_WORKAREA",
                          "_NET_DESKTOP_VIEWPORT", "_NET_DESKTOP_GEOMETRY", "_NET_CLOSE_WINDOW",
                          "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_DEMANDS_ATTENTION"}) {
        supported.emplace_back(a);
    }
    EXPECT_EQ(names(root, "_NET_SUPPORTED"), supported);
    EXPECT_EQ(card(root, "_NET_NUMBER_OF_DESKTOPS"), 9u);
    std::optional<Prop> n = getprop(cdpy, root, "_NET_DESKTOP_NAMES");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->type, atom(cdpy, "UTF8_STRING"));
    EXPECT_EQ(n->bytes, std::string("1\0002\0003\0004\0005\0006\0007\0008\0009\000", 18));
    EXPECT_EQ(card(root, "_NET_CURRENT_DESKTOP"), 0u);
    EXPECT_EQ(cards(root, "_NET_DESKTOP_VIEWPORT"), std::vector<unsigned long>(18, 0));
    std::vector<unsigned long> wa;
    for (int i = 0; i < 9; i++) {
        wa.insert(wa.end(), {0, 0, 1280, 700});
    }
    EXPECT_EQ(cards(root, "_NET_WORKAREA"), wa);
    EXPECT_EQ(cards(root, "_NET_DESKTOP_GEOMETRY"), (std::vector<unsigned long>{1280, 800}));
    EXPECT_EQ(cards(root, "_NET_CLIENT_LIST_STACKING"), std::vector<unsigned long>{});
}

TEST_F(EwmhDesktops, CurrentDesktopIsTheLowestViewedTag) {
    // The rows build on each other. Viewing tag 3 gives 2; toggling tag 1 in shows both, and the
    // lower one gives 0; toggling it out gives 2 again. After tag 9, a view of 0 goes back to the
    // previous view, hence 2, and a view of all tags gives 0.
    const struct {
        void (*cmd)(const Arg *);
        unsigned int tags;
        unsigned long current;
    } steps[] = {
        {view, 1 << 2, 2}, {toggleview, 1 << 0, 0}, {toggleview, 1 << 0, 2}, {view, 1 << 8, 8},
        {view, 0, 2},      {view, ~0u, 0},
    };
    for (const auto &s : steps) {
        Arg a = {.ui = s.tags};
        s.cmd(&a);
        drain();
        EXPECT_EQ(card(root, "_NET_CURRENT_DESKTOP"), s.current) << s.tags;
    }
}

TEST_F(EwmhDesktops, WindowDesktopAndHiddenState) {
    TestWindow &a = make(), &b = make();
    adopt(a);
    Client *cb = adopt(b);
    EXPECT_EQ(card(a.win, "_NET_WM_DESKTOP"), 0u);
    EXPECT_FALSE(getprop(cdpy, a.win, "_NET_WM_STATE"));  // a shown window is not written to

    // Tag 1 stays in view throughout, so a window is hidden just when its tags leave out bit 0.
    // Several tags report the lowest, so bits 5 and 7 give 5, while a window on all of them
    // reports 0xFFFFFFFF.
    const struct {
        unsigned int tags;
        unsigned long desktop;
        bool hidden;
    } steps[] = {
        {1 << 3, 3, true}, {(1 << 5) | (1 << 7), 5, true}, {~0u, all32, false}, {1, 0, false}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.tags);
        // The tags are set directly, without a command, so arrange() and the drain after it must
        // be enough to bring the window's properties up to date. TAGMASK cuts ~0u down to the tags
        // that exist.
        cb->tags = s.tags & TAGMASK;
        arrange(selmon);
        drain();
        EXPECT_EQ(card(b.win, "_NET_WM_DESKTOP"), s.desktop);
        std::vector<std::string> st = names(b.win, "_NET_WM_STATE");
        EXPECT_EQ(st, s.hidden ? std::vector<std::string>{"_NET_WM_STATE_HIDDEN"}
                               : std::vector<std::string>{});
    }

    // a fullscreen window keeps its fullscreen state beside the hidden one
    message(b.win, "_NET_WM_STATE", 1, static_cast<long>(atom(cdpy, "_NET_WM_STATE_FULLSCREEN")));
    ASSERT_TRUE(cb->isfullscreen);
    Arg away = {.ui = 1 << 6};
    view(&away);
    drain();
    EXPECT_EQ(names(b.win, "_NET_WM_STATE"),
              (std::vector<std::string>{"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN"}));
    // left while hidden: the hidden state stays
    message(b.win, "_NET_WM_STATE", 0, static_cast<long>(atom(cdpy, "_NET_WM_STATE_FULLSCREEN")));
    EXPECT_EQ(names(b.win, "_NET_WM_STATE"), std::vector<std::string>{"_NET_WM_STATE_HIDDEN"});
    Arg back = {.ui = 1};
    view(&back);
    drain();
    EXPECT_EQ(names(b.win, "_NET_WM_STATE"), std::vector<std::string>{});

    // a window let go loses its desktop and its hidden state
    view(&away);
    drain();
    ASSERT_EQ(names(a.win, "_NET_WM_STATE"), std::vector<std::string>{"_NET_WM_STATE_HIDDEN"});
    a.unmap();
    drain();
    ASSERT_EQ(wintoclient(a.win), nullptr);
    EXPECT_FALSE(getprop(cdpy, a.win, "_NET_WM_DESKTOP"));
    EXPECT_EQ(names(a.win, "_NET_WM_STATE"), std::vector<std::string>{});
}

// A hidden client's fullscreen change writes _NET_WM_STATE once, with the hidden state in it:
// the client never sees the hidden state go and come back.
TEST_F(EwmhDesktops, StateOfAHiddenClientWrittenOnce) {
    TestWindow &a = make(), &b = make();
    adopt(a);
    Client *cb = adopt(b);
    cb->tags = 1 << 4;
    arrange(selmon);
    drain();
    ASSERT_EQ(names(b.win, "_NET_WM_STATE"), std::vector<std::string>{"_NET_WM_STATE_HIDDEN"});
    for (long action : {1, 0}) {
        b.events();
        b.received.clear();
        message(b.win, "_NET_WM_STATE", action,
                static_cast<long>(atom(cdpy, "_NET_WM_STATE_FULLSCREEN")));
        ASSERT_EQ(cb->isfullscreen, action);
        int writes = 0;
        for (const XEvent &e : b.events()) {
            writes += e.type == PropertyNotify && e.xproperty.atom == atom(cdpy, "_NET_WM_STATE");
        }
        EXPECT_EQ(writes, 1) << "action " << action;
        std::vector<std::string> state{"_NET_WM_STATE_HIDDEN"};
        if (action) {
            state.insert(state.begin(), "_NET_WM_STATE_FULLSCREEN");
        }
        EXPECT_EQ(names(b.win, "_NET_WM_STATE"), state);
    }
}

TEST_F(EwmhDesktops, WrittenOnlyWhenTheyChange) {
    TestWindow &a = make(), &b = make();
    Client *ca = adopt(a);
    adopt(b);
    a.events();
    a.received.clear();  // what the adoptions wrote
    // three moves of a between two drains: one write of its desktop, with the last value
    for (unsigned int t : {1u << 1, 1u << 2, 1u << 3}) {
        ca->tags = t;
        arrange(selmon);
    }
    drain();
    int desk = 0;
    for (const XEvent &e : a.events()) {
        desk += e.type == PropertyNotify && e.xproperty.atom == atom(cdpy, "_NET_WM_DESKTOP");
    }
    EXPECT_EQ(desk, 1);
    EXPECT_EQ(card(a.win, "_NET_WM_DESKTOP"), 3u);

    // viewing the tag in view, and a focus that changes nothing, write nothing
    rootchanges("");
    Arg same = {.ui = 1};
    view(&same);
    Arg next = {.i = +1};
    focusstack(&next);  // b alone is shown
    drain();
    std::vector<XEvent> changed = rootwatch->take();
    for (const char *p : published) {
        EXPECT_EQ(Recorder::changes(changed, root, atom(cdpy, p)), 0) << p;
    }
    Arg three = {.ui = 1 << 3};
    view(&three);
    drain();
    EXPECT_EQ(rootchanges("_NET_CURRENT_DESKTOP"), 1);
}

TEST_F(EwmhDesktops, StackingFollowsTheFocus) {
    TestWindow &a = make(), &b = make(), &c = make();
    Client *ca = adopt(a);
    adopt(b);
    adopt(c);
    // The list runs from bottom to top. Each new window goes above the earlier ones, and focusing
    // a moves it to the end while b and c keep their order.
    EXPECT_EQ(cards(root, "_NET_CLIENT_LIST_STACKING"),
              (std::vector<unsigned long>{a.win, b.win, c.win}));
    focus(ca);
    restack(selmon);
    drain();
    EXPECT_EQ(cards(root, "_NET_CLIENT_LIST_STACKING"),
              (std::vector<unsigned long>{b.win, c.win, a.win}));
    b.destroy();
    drain();
    EXPECT_EQ(cards(root, "_NET_CLIENT_LIST_STACKING"), (std::vector<unsigned long>{c.win, a.win}));
}

TEST_F(EwmhDesktops, DesktopMessages) {
    TestWindow &a = make({.protocols = {"WM_DELETE_WINDOW"}});
    Client *ca = adopt(a);
    TestWindow &stranger = make();  // never mapped: not managed
    // The rows run in order on the same state, and view and tags are what must hold after each
    // one. A refused request therefore repeats the values of the row before: after the view of tag
    // 9, the bad desktop numbers and formats all expect 1 << 8. Desktops count from 0, so 0 to 8
    // are valid.
    const struct {
        const char *what;
        Window w;
        const char *type;
        long l0;
        int format;
        unsigned int view, tags;
    } cases[] = {
        {"view tag 3", root, "_NET_CURRENT_DESKTOP", 2, 32, 1 << 2, 1},
        {"view tag 9", root, "_NET_CURRENT_DESKTOP", 8, 32, 1 << 8, 1},
        {"desktop 9 is none", root, "_NET_CURRENT_DESKTOP", 9, 32, 1 << 8, 1},
        {"every desktop is no view", root, "_NET_CURRENT_DESKTOP", -1, 32, 1 << 8, 1},
        {"negative", root, "_NET_CURRENT_DESKTOP", -5, 32, 1 << 8, 1},
        {"huge", root, "_NET_CURRENT_DESKTOP", 0x7fffffff, 32, 1 << 8, 1},
        {"format 8", root, "_NET_CURRENT_DESKTOP", 1, 8, 1 << 8, 1},
        {"format 16", root, "_NET_CURRENT_DESKTOP", 1, 16, 1 << 8, 1},
        {"back to tag 1", root, "_NET_CURRENT_DESKTOP", 0, 32, 1, 1},
        {"move to tag 4", a.win, "_NET_WM_DESKTOP", 3, 32, 1, 1 << 3},
        {"move to every tag", a.win, "_NET_WM_DESKTOP", -1, 32, 1, TAGMASK},
        {"0xFFFFFFFF as the wire has it", a.win, "_NET_WM_DESKTOP", static_cast<long>(0xFFFFFFFFUL),
         32, 1, TAGMASK},
        {"move to tag 1", a.win, "_NET_WM_DESKTOP", 0, 32, 1, 1},
        {"desktop 9 is none", a.win, "_NET_WM_DESKTOP", 9, 32, 1, 1},
        {"negative", a.win, "_NET_WM_DESKTOP", -2, 32, 1, 1},
        {"format 8", a.win, "_NET_WM_DESKTOP", 3, 8, 1, 1},
        {"the root", root, "_NET_WM_DESKTOP", 3, 32, 1, 1},
        {"an unmanaged window", stranger.win, "_NET_WM_DESKTOP", 3, 32, 1, 1},
        {"close the root", root, "_NET_CLOSE_WINDOW", 0, 32, 1, 1},
        {"close an unmanaged window", stranger.win, "_NET_CLOSE_WINDOW", 0, 32, 1, 1},
        {"close in format 8", a.win, "_NET_CLOSE_WINDOW", 0, 8, 1, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        message(k.w, k.type, k.l0, 0, k.format);
        EXPECT_EQ(viewed(), k.view);
        // Fatal on purpose: if kiv had let the window go, ca would dangle and the next line would
        // read freed memory.
        ASSERT_EQ(wintoclient(a.win), ca);
        EXPECT_EQ(ca->tags, k.tags);
        EXPECT_EQ(a.protocolcount("WM_DELETE_WINDOW"), 0);
    }
    EXPECT_TRUE(stranger.messages().empty());
    // Only now, after the malformed and misdirected closes have left the count at 0, does a proper
    // request bring the one delete message.
    message(a.win, "_NET_CLOSE_WINDOW", 0);
    EXPECT_EQ(a.protocolcount("WM_DELETE_WINDOW"), 1);
}

TEST_F(EwmhDesktops, MovedAwayFromAnotherMonitorsSelection) {
    windows.clear();
    setfakescreens({{0, 0, 640, 700}, {640, 0, 640, 700}});
    // kiv started with one monitor. A ConfigureNotify for the root, handed straight to dispatch(),
    // makes it take up the new layout, and the assertion on mons->next confirms that before the
    // test relies on it.
    XEvent ev = configurenotifyevent(root, 1280, 800);
    dispatch(&ev);
    drain();
    ASSERT_NE(mons->next, nullptr);
    TestWindow &a = make(), &b = make();
    Client *ca = adopt(a);
    Arg right = {.i = +1}, left = {.i = -1};
    // Sends a to the second monitor, then visits that monitor and comes back, so that a is the
    // selection there while the first monitor is the selected one.
    tagmon(&right);
    focusmon(&right);
    focusmon(&left);
    drain();
    Client *cb = adopt(b);
    ASSERT_EQ(ca->mon, mons->next);
    ASSERT_EQ(mons->next->sel, ca);
    ASSERT_EQ(selmon, mons);
    // Moving a to tag 5 hides it on its own monitor, which is left without a selection. The
    // selected monitor and the keyboard focus belong to b and must not be touched.
    message(a.win, "_NET_WM_DESKTOP", 4);
    EXPECT_EQ(ca->tags, 1u << 4);
    EXPECT_EQ(mons->next->sel, nullptr);
    EXPECT_EQ(selmon->sel, cb);
    EXPECT_EQ(inputfocus(cdpy), b.win);
}

// What a pager reads of views of several tags: the current desktop is the focused window's, a
// window's desktop the lowest of its tags in view, each written once when it changes.
TEST_F(EwmhDesktops, PagersReadTheTagsInView) {
    TestWindow &a = make(), &b = make(), &c = make(), &s = make();
    Client *ca = adopt(a), *cb = adopt(b), *cc = adopt(c), *cs = adopt(s);
    cb->tags = 1 | 1 << 2;  // tags 1 and 3
    cc->tags = 1 << 2;
    cs->tags = TAGMASK;
    arrange(selmon);
    drain();
    auto viewtags = [](unsigned int t) {
        Arg v = {.ui = t};
        view(&v);
    };
    const struct {
        const char *what;
        std::function<void()> act;
        unsigned long current, da, db, dc;
    } steps[] = {
        {"tag 1 in view", [&] { focus(ca); }, 0, 0, 0, 2},
        {"tags 1 and 3, the focus on tag 3", [&] { viewtags(1 | 1 << 2), focus(cc); }, 2, 0, 0, 2},
        {"the focus on tag 1", [&] { focus(ca); }, 0, 0, 0, 2},
        {"the focus on every tag", [&] { focus(cs); }, 0, 0, 0, 2},
        {"tag 3 alone: the window on 1 and 3 is on 3", [&] { viewtags(1 << 2), focus(cb); }, 2, 0,
         2, 2},
        {"an empty tag: each window's lowest tag", [&] { viewtags(1 << 1); }, 1, 0, 0, 2},
        {"tags 2 and 3, the focus on every tag", [&] { viewtags(1 << 1 | 1 << 2), focus(cs); }, 1,
         0, 2, 2},
        {"the focused window given tag 2 stays and is on 2",
         [&] {
             focus(cc);
             Arg t = {.ui = 1 << 1};
             toggletag(&t);
         },
         1, 0, 2, 1},
        {"a pager moves a window in view to tag 2", [&] { message(b.win, "_NET_WM_DESKTOP", 1); },
         1, 0, 1, 1},
    };
    for (const auto &k : steps) {
        SCOPED_TRACE(k.what);
        k.act();
        drain();
        EXPECT_EQ(card(root, "_NET_CURRENT_DESKTOP"), k.current);
        EXPECT_EQ(card(a.win, "_NET_WM_DESKTOP"), k.da);
        EXPECT_EQ(card(b.win, "_NET_WM_DESKTOP"), k.db);
        EXPECT_EQ(card(c.win, "_NET_WM_DESKTOP"), k.dc);
        EXPECT_EQ(card(s.win, "_NET_WM_DESKTOP"), all32);
        EXPECT_EQ(cards(root, "_NET_DESKTOP_VIEWPORT"), std::vector<unsigned long>(18, 0));
    }

    // a change of the focus writes the current desktop once, and nothing else of the root
    viewtags(1 | 1 << 2);
    focus(ca);
    drain();
    rootchanges("");
    for (Client *f : {cc, ca, cc}) {
        focus(f);
    }
    drain();
    EXPECT_EQ(card(root, "_NET_CURRENT_DESKTOP"), 2u);
    EXPECT_EQ(rootchanges("_NET_CURRENT_DESKTOP"), 1);
    focus(cc);
    drain();
    for (const char *p : published) {
        EXPECT_EQ(rootchanges(p), 0) << p;
    }
}

// Two monitors: each desktop lies at the origin of the monitor that shows it (the selected one
// when both do, the selected one when none does), and a pager's request for a desktop views it
// there, selecting that monitor.
TEST_F(EwmhDesktops2, EachDesktopOnTheMonitorThatShowsIt) {
    ASSERT_NE(mons->next, nullptr);
    Monitor *left = mons, *right = mons->next;
    TestWindow &a = make(), &b = make();
    Client *ca = adopt(a);
    Arg r = {.i = +1}, l = {.i = -1};
    tagmon(&r);  // a: tag 1 on the right monitor
    drain();
    Client *cb = adopt(b);  // b: tag 1 on the left one
    ASSERT_EQ(ca->mon, right);
    ASSERT_EQ(cb->mon, left);
    Arg two = {.ui = 1 << 1};
    view(&two);  // the left monitor views tag 2, the right one tag 1
    drain();
    // the viewports of the desktops, from desktop 0: 'l' the left monitor's origin, 'r' the
    // right one's
    auto viewports = [&] {
        std::string v;
        std::optional<std::vector<unsigned long>> p = cards(root, "_NET_DESKTOP_VIEWPORT");
        for (size_t i = 0; p && i + 1 < p->size(); i += 2) {
            v += (*p)[i] == 0 && (*p)[i + 1] == 0     ? 'l'
                 : (*p)[i] == 640 && (*p)[i + 1] == 0 ? 'r'
                                                      : '?';
        }
        return v;
    };
    const struct {
        const char *what;
        std::function<void()> act;
        Monitor *sel;
        unsigned int leftview, rightview;
        unsigned long current;
        const char *viewports;
        Window focused;
    } steps[] = {
        {"a visible window's desktop lies on the other monitor", [] {}, left, 1 << 1, 1, 1,
         "rllllllll", None},
        {"a request for it selects that monitor and changes no view",
         [&] { message(root, "_NET_CURRENT_DESKTOP", 0); }, right, 1 << 1, 1, 0, "rlrrrrrrr",
         a.win},
        {"a hidden desktop is viewed on the selected monitor",
         [&] { message(root, "_NET_CURRENT_DESKTOP", 3); }, right, 1 << 1, 1 << 3, 3, "rlrrrrrrr",
         None},
        {"and back on the left one", [&] { message(root, "_NET_CURRENT_DESKTOP", 1); }, left,
         1 << 1, 1 << 3, 1, "lllrlllll", None},
        {"one desktop on both monitors lies on the selected one",
         [&] {
             Arg one = {.ui = 1};
             view(&one);
             focusmon(&r);
             view(&one);
         },
         right, 1, 1, 0, "rrrrrrrrr", a.win},
        {"selected on the left", [&] { focusmon(&l); }, left, 1, 1, 0, "lllllllll", b.win},
        {"tags 1 and 3 in view on the right: 3 lies there",
         [&] {
             focusmon(&r);
             Arg t = {.ui = 1 << 2};
             toggleview(&t);
             focusmon(&l);
         },
         left, 1, 1 | 1 << 2, 0, "llrllllll", b.win},
    };
    for (const auto &k : steps) {
        SCOPED_TRACE(k.what);
        k.act();
        drain();
        EXPECT_EQ(selmon, k.sel);
        EXPECT_EQ(left->tagset[left->seltags], k.leftview);
        EXPECT_EQ(right->tagset[right->seltags], k.rightview);
        EXPECT_EQ(card(root, "_NET_CURRENT_DESKTOP"), k.current);
        EXPECT_EQ(viewports(), k.viewports);
        if (k.focused != None) {
            EXPECT_EQ(inputfocus(cdpy), k.focused);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// activation

TEST_F(EwmhActivation, PagerRequestShowsAndFocuses) {
    TestWindow &a = make(), &b = make();
    Client *ca = adopt(a);
    Arg t = {.ui = 1 << 5};
    tag(&t);
    drain();
    Client *cb = adopt(b);
    ASSERT_FALSE(ISVISIBLE(ca));
    ASSERT_EQ(selmon->sel, cb);

    // an application's request only marks urgent
    message(a.win, "_NET_ACTIVE_WINDOW", 1);
    EXPECT_TRUE(ca->isurgent);
    EXPECT_EQ(selmon->sel, cb);
    EXPECT_EQ(viewed(), 1u);
    ca->isurgent = 0;
    // bad requests do nothing
    message(a.win, "_NET_ACTIVE_WINDOW", 2, 0, 8);
    message(root, "_NET_ACTIVE_WINDOW", 2);
    EXPECT_FALSE(ca->isurgent);
    EXPECT_EQ(selmon->sel, cb);

    message(a.win, "_NET_ACTIVE_WINDOW", 2);
    EXPECT_EQ(viewed(), 1u << 5);
    EXPECT_EQ(selmon->sel, ca);
    EXPECT_EQ(inputfocus(cdpy), a.win);
    EXPECT_EQ(activewindow(cdpy), a.win);
    EXPECT_EQ(card(root, "_NET_CURRENT_DESKTOP"), 5u);

    // an old tool's request, which names no source, is the user's too
    message(b.win, "_NET_ACTIVE_WINDOW", 0);
    EXPECT_EQ(viewed(), 1u);
    EXPECT_EQ(selmon->sel, cb);
    EXPECT_EQ(inputfocus(cdpy), b.win);
    EXPECT_FALSE(cb->isurgent);
}

// A flood of requests waits in kiv's queue up to a bound: those past it are dropped as they
// are read, those kept are served in order, and a request after the flood is served as ever.
TEST_F(EwmhActivation, FloodOfRequestsWaitsUpToABound) {
    TestWindow &a = make(), &b = make();
    Client *ca = adopt(a);
    Arg t = {.ui = 1 << 3};
    tag(&t);
    drain();
    Client *cb = adopt(b);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.message_type = atom(cdpy, "_NET_ACTIVE_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;
    constexpr int sent = 5000, kept = 256;
    for (int i = 0; i < sent; i++) {
        // the kept ones end with b's: the last kept is an odd one
        ev.xclient.window = i % 2 ? b.win : a.win;
        XSendEvent(cdpy, DefaultRootWindow(cdpy), False,
                   SubstructureNotifyMask | SubstructureRedirectMask, &ev);
    }
    XSync(cdpy, False);
    XSync(dpy, False);  // every request read into kiv's queue
    EXPECT_LE(QLength(dpy), kept);
    EXPECT_GT(QLength(dpy), kept / 2);
    drain();
    EXPECT_EQ(selmon->sel, cb) << "the last request kept";
    EXPECT_EQ(viewed(), 1u);
    message(a.win, "_NET_ACTIVE_WINDOW", 2);
    EXPECT_EQ(selmon->sel, ca);
    EXPECT_EQ(viewed(), 1u << 3);
    EXPECT_EQ(inputfocus(cdpy), a.win);
}

TEST_F(EwmhActivation, PagerSwitchesThenActivatesOnAnotherMonitor) {
    TestWindow &a = make(), &b = make(), &c = make();
    adopt(a);
    Arg right = {.i = +1};
    tagmon(&right);
    drain();
    Client *ca = wintoclient(a.win);
    ASSERT_EQ(ca->mon, mons->next);
    focusmon(&right);
    Client *cb = adopt(b);  // on the second monitor too, after a
    // b goes to tag 3 of the second monitor while a stays shown there on tag 1, so activating b
    // must change that monitor's view and hide a.
    Arg t = {.ui = 1 << 2};
    tag(&t);
    drain();
    Arg left = {.i = -1};
    focusmon(&left);
    Client *cc = adopt(c);
    ASSERT_EQ(selmon, mons);
    ASSERT_EQ(cb->mon, mons->next);
    ASSERT_FALSE(ISVISIBLE(cb));

    // as a pager does: the desktop of the selected monitor, then the window
    message(root, "_NET_CURRENT_DESKTOP", 2);
    EXPECT_EQ(viewed(), 1u << 2);
    EXPECT_EQ(selmon->sel, nullptr);
    message(b.win, "_NET_ACTIVE_WINDOW", 2);
    EXPECT_EQ(selmon, mons->next);
    EXPECT_EQ(viewed(), 1u << 2);
    EXPECT_EQ(selmon->sel, cb);
    EXPECT_EQ(inputfocus(cdpy), b.win);
    EXPECT_TRUE(ISVISIBLE(cb));
    EXPECT_FALSE(ISVISIBLE(ca));
    EXPECT_FALSE(ISVISIBLE(cc));
}

// ---------------------------------------------------------------------------------------------
// window types

TEST_F(EwmhTypes, TypesFloatOrBecomeOverlays) {
    Client *tiled = add();
    ASSERT_NE(tiled, nullptr);
    // The first type that kiv knows decides. An unknown name is passed over, so the utility type
    // after it makes the window float, while a normal type in front keeps a later dialog type from
    // counting.
    const struct {
        std::vector<std::string> types;
        bool floating, overlay;
    } cases[] = {
        {{"_NET_WM_WINDOW_TYPE_DIALOG"}, true, false},
        {{"_NET_WM_WINDOW_TYPE_SPLASH"}, true, false},
        {{"_NET_WM_WINDOW_TYPE_UTILITY"}, true, false},
        {{"_NET_WM_WINDOW_TYPE_TOOLBAR"}, true, false},
        {{"_NET_WM_WINDOW_TYPE_MENU"}, true, false},
        {{"_NET_WM_WINDOW_TYPE_NORMAL"}, false, false},
        {{"_NET_WM_WINDOW_TYPE_DESKTOP"}, false, false},
        {{"KIV_UNKNOWN_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY"}, true, false},
        {{"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG"}, false, false},
        {{"_NET_WM_WINDOW_TYPE_NOTIFICATION"}, true, true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.types.front());
        Client *c = add({.windowtype = k.types});
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->isfloating != 0, k.floating);
        EXPECT_EQ(c->isoverlay != 0, k.overlay);
        c->isurgent = 0;
    }
    // a type of the wrong format is no type
    TestWindow &w = make();
    long dialog = static_cast<long>(atom(cdpy, "_NET_WM_WINDOW_TYPE_DIALOG"));
    // Format 16 data is passed as an array of shorts, so two items cover 32 bits taken from the
    // long that holds the atom. The property must be in place before adopt(), since the type is
    // judged when kiv takes the window.
    XChangeProperty(cdpy, w.win, atom(cdpy, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 16, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&dialog), 2);
    Client *c = adopt(w);
    EXPECT_FALSE(c->isfloating);
}

TEST_F(EwmhTypes, NotificationShowsWhereItAsksAndKeepsTheFocusAway) {
    TestWindow &a = make();
    Client *ca = adopt(a);
    ASSERT_EQ(inputfocus(cdpy), a.win);
    TestWindow &n =
        make({.geom = {900, 20, 300, 80}, .windowtype = {"_NET_WM_WINDOW_TYPE_NOTIFICATION"}});
    Client *cn = adopt(n);
    ASSERT_NE(cn, nullptr);
    EXPECT_EQ(rootgeom(cdpy, n.win), (Rect{900, 20, 300, 80}));
    EXPECT_EQ(cn->tags, TAGMASK);
    EXPECT_EQ(inputfocus(cdpy), a.win);
    EXPECT_EQ(activewindow(cdpy), a.win);
    EXPECT_TRUE(isabove(cdpy, n.win, a.win));
    EXPECT_EQ(rootgeom(cdpy, a.win), area);  // the notification takes no tile
    // on every tag: still shown after a view
    Arg t = {.ui = 1 << 3};
    view(&t);
    drain();
    EXPECT_EQ(rootgeom(cdpy, n.win), (Rect{900, 20, 300, 80}));
    EXPECT_FALSE(ISVISIBLE(ca));
}

// A window that turns into a notification while its tag is hidden comes on screen where it
// asked, on every tag; with desktops published it is no longer hidden to pagers either.
TEST_F(EwmhAll, LateNotificationComesOnScreen) {
    for (bool floating : {true, false}) {
        SCOPED_TRACE(floating ? "dialog" : "tiled");
        WindowSpec spec{.geom = {900, 20, 300, 80}};
        if (floating) {
            spec.windowtype = {"_NET_WM_WINDOW_TYPE_DIALOG"};
        }
        TestWindow &n = make(spec);
        Client *cn = adopt(n);
        ASSERT_NE(cn, nullptr);
        Arg away = {.ui = 1 << 4};
        tag(&away);
        drain();
        ASSERT_FALSE(ISVISIBLE(cn));
        ASSERT_LT(rootgeom(cdpy, n.win).x, 0);
        Window focused = inputfocus(cdpy);
        long type = static_cast<long>(atom(cdpy, "_NET_WM_WINDOW_TYPE_NOTIFICATION"));
        XChangeProperty(cdpy, n.win, atom(cdpy, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<unsigned char *>(&type), 1);
        drain();
        EXPECT_TRUE(cn->isoverlay);
        EXPECT_TRUE(ISVISIBLE(cn));
        Rect g = rootgeom(cdpy, n.win);
        EXPECT_EQ(g.x, cn->x);
        EXPECT_EQ(g.y, cn->y);
        EXPECT_GE(g.x, 0);
        EXPECT_LT(g.x, area.w);
        if (floating) {
            EXPECT_EQ(g, (Rect{900, 20, 300, 80}));
        }
        EXPECT_EQ(inputfocus(cdpy), focused);  // the type takes no focus
        Arg t = {.ui = 1 << 3};
        view(&t);
        drain();
        EXPECT_EQ(rootgeom(cdpy, n.win), g);  // on every tag
        Arg home = {.ui = 1};
        view(&home);
        drain();
    }
}

// ---------------------------------------------------------------------------------------------
// focusurgent

TEST_F(EwmhOff, FocusUrgentGoesToTheLatestUrgency) {
    EXPECT_TRUE(std::none_of(std::begin(keys), std::end(keys), [](const Key &k) {
        return k.func == focusurgent;
    })) << "unbound by default";
    TestWindow &a = make(), &b = make(), &c = make();
    Client *cl[3];
    TestWindow *w[3] = {&a, &b, &c};
    // Each window is selected on adoption and then sent to a tag of its own: a to tag 2, b to tag
    // 3 and c to tag 4. Tag 1 stays in view and empty, so each jump below shows as a change of
    // view.
    for (int i = 0; i < 3; i++) {
        cl[i] = adopt(*w[i]);
        Arg t = {.ui = 1u << (i + 1)};
        tag(&t);
        drain();
    }
    Arg none{};
    focusurgent(&none);
    drain();
    EXPECT_EQ(viewed(), 1u);  // no urgent window: nothing happens

    urgent(b);
    urgent(c);
    urgent(a);
    // The order is b, c, a, so the visits must go a, c, b. If a repeated hint moved b to the end,
    // the first jump would go to tag 3 instead of tag 2. Focusing a window clears its urgency,
    // which is why the same call then finds the next one.
    urgent(b);  // still urgent: its order stays
    focusurgent(&none);
    drain();
    EXPECT_EQ(viewed(), 1u << 1);
    EXPECT_EQ(selmon->sel, cl[0]);
    EXPECT_EQ(inputfocus(cdpy), a.win);
    EXPECT_FALSE(cl[0]->isurgent);
    focusurgent(&none);
    drain();
    EXPECT_EQ(viewed(), 1u << 3);
    EXPECT_EQ(selmon->sel, cl[2]);
    focusurgent(&none);
    drain();
    EXPECT_EQ(selmon->sel, cl[1]);
    EXPECT_EQ(inputfocus(cdpy), b.win);
}

// ---------------------------------------------------------------------------------------------
// borders

TEST_F(Borders, EveryPathShowsTheRightColour) {
    TestWindow &a = make(), &b = make();
    Client *ca = adopt(a);
    Client *cb = adopt(b);
    ASSERT_EQ(borderwidth(cdpy, a.win), 2);
    // If both schemes had the same border colour, the comparisons below would pass whatever kiv
    // drew.
    ASSERT_NE(normal(), selected());
    EXPECT_EQ(border(b), selected());
    EXPECT_EQ(border(a), normal());
    focus(ca);
    drain();
    EXPECT_EQ(border(a), selected());
    EXPECT_EQ(border(b), normal());

    // urgency: an urgent window keeps the normal colour until it is focused
    urgent(b);
    ASSERT_TRUE(cb->isurgent);
    EXPECT_EQ(border(b), normal());
    focus(cb);
    drain();
    EXPECT_FALSE(cb->isurgent);
    EXPECT_EQ(border(b), selected());
    EXPECT_EQ(border(a), normal());

    // fullscreen: no border, and its own back after, in the right colour
    askfullscreen(cdpy, b.win, 1);
    drain();
    ASSERT_TRUE(cb->isfullscreen);
    EXPECT_EQ(borderwidth(cdpy, b.win), 0);
    EXPECT_EQ(rootgeom(cdpy, b.win), area);
    // The focus moves to a while b is still fullscreen, so b has to come back with the normal
    // colour and not the one it had on entering. The pixels are read only after b has left
    // fullscreen, as until then it covers the monitor.
    focus(ca);
    drain();
    askfullscreen(cdpy, b.win, 0);
    drain();
    EXPECT_EQ(borderwidth(cdpy, b.win), 2);
    EXPECT_EQ(border(b), normal());
    EXPECT_EQ(border(a), selected());
    // fullscreen left where it is hidden: the border is back when it is shown
    askfullscreen(cdpy, b.win, 1);
    drain();
    Arg away = {.ui = 1 << 2};
    focus(cb);
    tag(&away);
    drain();
    askfullscreen(cdpy, b.win, 0);
    drain();
    // The width can be checked while b is hidden, but the colour is read from the screen and has
    // to wait until tag 3 is in view.
    EXPECT_EQ(borderwidth(cdpy, b.win), 2);
    view(&away);
    drain();
    EXPECT_EQ(border(b), selected());
}

TEST_F(Borders, OverlaysAndReusedIds) {
    TestWindow &a = make();
    adopt(a);
    TestWindow &o = make({.geom = {700, 100, 200, 100}, .klass = "mirabel-arm"});
    Client *co = adopt(o);
    ASSERT_TRUE(co->isoverlay);
    // selected without the keyboard focus: the overlay shows the selected colour
    EXPECT_EQ(selmon->sel, co);
    EXPECT_EQ(inputfocus(cdpy), a.win);
    XMoveWindow(cdpy, o.win, 700, 100);  // an overlay places itself
    drain();
    EXPECT_EQ(border(o), selected());
    EXPECT_EQ(border(a), normal());

    // a window destroyed and its id given at once to a new window, which kiv adopts afresh
    Window id = a.win;
    windows[0].destroy();
    Window again = createwithid(cdpy, id);
    XMapWindow(cdpy, again);
    drain();
    Client *c = wintoclient(again);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(borderwidth(cdpy, again), 2);
    EXPECT_EQ(border(o), normal());
    Rect r = rootgeom(cdpy, again);
    EXPECT_EQ(pixel(r.x, r.y), selected());
    XDestroyWindow(cdpy, again);
    drain();
}

// ---------------------------------------------------------------------------------------------
// wmctrl and xdotool

bool onpath(const char *prog) {
    std::string cmd = std::string("command -v ") + prog + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// itself. The name must be a string literal, since it is joined to the message at compile time.
#define NEED(prog)                                                    \
    do {                                                              \
        if (!onpath(prog)) {                                          \
            GTEST_SKIP() << prog " is not installed on this machine"; \
        }                                                             \
    } while (0)

// Runs a short program to its end (within the bound) and returns its standard output.
std::string output(std::vector<std::string> argv) {
    // The output goes to a file and is read after the program has ended. With a pipe, a program
    // that wrote more than the pipe holds would wait for a reader while this function waited for
    // it.
    int out = anontempfile();
    pid_t pid = spawnprocess({.argv = std::move(argv), .outfd = out});
    // kiv's SIGCHLD handler may reap it first; either way it has ended when this returns
    if (waitprocess(pid, defaultbound) < 0 && kill(pid, 0) == 0) {
        endprocess(pid);
        ADD_FAILURE() << "a tool did not end";
    }
    std::string s = readall(out);
    close(out);
    return s;
}

// A final newline adds no empty line, so the size is the number of lines the tool printed.
std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) {
        v.push_back(l);
    }
    return v;
}

TEST_F(EwmhAll, EachAtomIsSupportedOnce) {
    std::vector<std::string> v = names(root, "_NET_SUPPORTED");
    std::sort(v.begin(), v.end());
    EXPECT_EQ(std::adjacent_find(v.begin(), v.end()), v.end()) << "an atom listed twice";
    EXPECT_EQ(std::count(v.begin(), v.end(), "_NET_WM_WINDOW_TYPE_DIALOG"), 1);
    EXPECT_EQ(std::count(v.begin(), v.end(), "_NET_WM_WINDOW_TYPE_SPLASH"), 1);
}

TEST_F(EwmhAll, WmctrlAndXdotool) {
    NEED("wmctrl");
    NEED("xdotool");
    TestWindow &a = make({.name = "kiv-alpha"}), &b = make({.name = "kiv-beta"});
    Client *ca = adopt(a);
    Client *cb = adopt(b);

    std::vector<std::string> d = lines(output({"wmctrl", "-d"}));
    ASSERT_EQ(d.size(), 9u) << output({"wmctrl", "-d"});
    for (size_t i = 0; i < d.size(); i++) {
        std::vector<std::string> f = words(d[i]);
        ASSERT_GE(f.size(), 2u);
        EXPECT_EQ(f[0], std::to_string(i));
        EXPECT_EQ(f[1], i == 0 ? "*" : "-");
        EXPECT_EQ(f.back(), std::to_string(i + 1));  // the tag's name
        EXPECT_NE(d[i].find("WA: 0,0 1280x700"), std::string::npos) << d[i];
    }

    output({"wmctrl", "-s", "3"});
    drain();
    EXPECT_EQ(viewed(), 1u << 3);
    EXPECT_EQ(output({"xdotool", "get_desktop"}), "3\n");
    output({"xdotool", "set_desktop", "0"});
    drain();
    EXPECT_EQ(viewed(), 1u);
    EXPECT_EQ(output({"xdotool", "get_desktop"}), "0\n");
    output({"xdotool", "set_desktop", "42"});  // no such desktop
    drain();
    EXPECT_EQ(viewed(), 1u);

    output({"wmctrl", "-r", "kiv-alpha", "-t", "4"});
    drain();
    EXPECT_EQ(ca->tags, 1u << 4);
    EXPECT_EQ(output({"xdotool", "get_desktop_for_window", std::to_string(a.win)}), "4\n");
    EXPECT_EQ(selmon->sel, cb);

    // wmctrl -a switches to the window's desktop, then asks for the activation as an old
    // tool does (source 0): the window asked for takes the focus, not the one on top there
    TestWindow &z = make({.name = "kiv-zeta"});
    Client *cz = adopt(z);
    Arg four = {.ui = 1 << 4};
    tag(&four);
    drain();
    ASSERT_EQ(cz->tags, 1u << 4);
    output({"wmctrl", "-a", "kiv-alpha"});
    drain();
    EXPECT_EQ(viewed(), 1u << 4);
    EXPECT_EQ(selmon->sel, ca);
    EXPECT_EQ(inputfocus(cdpy), a.win);
    EXPECT_FALSE(ca->isurgent);
    output({"wmctrl", "-a", "kiv-zeta"});  // on the tag in view already
    drain();
    EXPECT_EQ(selmon->sel, cz);
    EXPECT_FALSE(cz->isurgent);
    // xdotool asks as a pager does: shown and focused
    output({"xdotool", "windowactivate", std::to_string(b.win)});
    drain();
    EXPECT_EQ(viewed(), 1u);
    EXPECT_EQ(selmon->sel, cb);
    EXPECT_EQ(inputfocus(cdpy), b.win);
    output({"xdotool", "windowactivate", std::to_string(a.win)});
    drain();
    EXPECT_EQ(viewed(), 1u << 4);
    EXPECT_EQ(selmon->sel, ca);
    EXPECT_EQ(inputfocus(cdpy), a.win);
    EXPECT_FALSE(ca->isurgent);
}

// The binary with every switch on, as a pager user runs it.
TEST(EwmhBinary, PagersDriveTheSwitchedBinary) {
    NEED("wmctrl");
    NEED("xdotool");
    // This test has its own X server and runs kiv as a separate process, so neither the fixture's
    // globals nor drain() are of use; it can only watch what kiv shows to other clients.
    XServer server = XServer::xvfb();
    Display *d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    KivProcess kiv(server.display(), {}, {}, d, KIV_ALLSWITCHES_BINARY);
    ASSERT_TRUE(kiv.ready());
    // The tools started through output() inherit the environment and find the server by this
    // variable.
    setenv("DISPLAY", server.display().c_str(), 1);
    WindowSpec spec;
    spec.name = "kiv-gamma";
    TestWindow w(d, spec);
    w.map();
    auto current = [&] { return output({"xdotool", "get_desktop"}); };
    // Polls because kiv works at its own pace in another process. After at most 400 rounds the
    // condition is asked once more and that answer is returned, so it runs at least twice and must
    // bear repeating.
    auto waitfor = [&](const std::function<bool()> &cond) {
        for (int i = 0; i < 400 && !cond(); i++) {
            barrier(d);
        }
        return cond();
    };
    // wmctrl looks the window up by title among the managed ones, so the test waits until kiv has
    // listed it.
    ASSERT_TRUE(waitfor([&] { return !clientlist(d).empty(); }));
    EXPECT_EQ(lines(output({"wmctrl", "-d"})).size(), 9u);
    output({"wmctrl", "-s", "6"});
    EXPECT_TRUE(waitfor([&] { return current() == "6\n"; })) << current();
    output({"wmctrl", "-r", "kiv-gamma", "-t", "2"});
    EXPECT_TRUE(waitfor([&] {
        return output({"xdotool", "get_desktop_for_window", std::to_string(w.win)}) == "2\n";
    }));
    output({"xdotool", "windowactivate", std::to_string(w.win)});
    // Desktop 6 is in view and the window is on desktop 2, so the activation must change both the
    // view and the active window.
    EXPECT_TRUE(waitfor([&] { return current() == "2\n" && activewindow(d) == w.win; }));
    // Destroyed by hand because w goes out of scope only after the connection it was made on has
    // been closed.
    w.destroy();
    XCloseDisplay(d);
}

// ---------------------------------------------------------------------------------------------
// moveresize and frameextents

struct EwmhMoves : Ewmh {
    EwmhMoves() : Ewmh({.moves = 1}) {}
};
struct EwmhExtents : Ewmh {
    EwmhExtents() : Ewmh({.border = 2, .extents = 1}) {}
};
struct EwmhMovesOff : Ewmh {};

constexpr long movexy = 3 << 8, movewh = 3 << 10;

TEST_F(EwmhMoves, MoveResizeWindowPlacesAFloatingWindowAsARequestWould) {
    Client *f = add({.geom = {10, 10, 200, 100}, .klass = "Gimp"});
    Client *t = add();
    ASSERT_TRUE(f->isfloating);
    ASSERT_FALSE(t->isfloating);
    Rect tiled = rootgeom(cdpy, t->win);
    send5(f->win, "_NET_MOVERESIZE_WINDOW", {movexy, 100, 80, 0, 0});
    drain();
    EXPECT_EQ(rootgeom(cdpy, f->win), (Rect{100, 80, 200, 100}));
    send5(f->win, "_NET_MOVERESIZE_WINDOW", {movewh, 0, 0, 300, 150});
    drain();
    EXPECT_EQ(rootgeom(cdpy, f->win), (Rect{100, 80, 300, 150}));
    // sizes that are none are left out; a tiled window stays where the tile has it
    send5(f->win, "_NET_MOVERESIZE_WINDOW", {movewh, 0, 0, -5, 0});
    send5(t->win, "_NET_MOVERESIZE_WINDOW", {movexy | movewh, 5, 5, 50, 50});
    drain();
    EXPECT_EQ(rootgeom(cdpy, f->win), (Rect{100, 80, 300, 150}));
    EXPECT_EQ(rootgeom(cdpy, t->win), tiled);
}

TEST_F(EwmhMovesOff, MoveResizeRequestsAreIgnored) {
    Client *f = add({.geom = {10, 10, 200, 100}, .klass = "Gimp"});
    send5(f->win, "_NET_MOVERESIZE_WINDOW", {movexy | movewh, 100, 80, 300, 150});
    drain();
    EXPECT_EQ(rootgeom(cdpy, f->win), (Rect{10, 10, 200, 100}));
    EXPECT_EQ(names(root, "_NET_SUPPORTED").size(), std::size(ninesupported));
}

// A program's title bar dragged: the press is the program's, which asks kiv to move the
// window; kiv's drag follows the pointer until the release, or until the program cancels it.
struct DragCase {
    const char *what;
    long direction;
    bool cancel;  // after the first motion
    Rect expect;
};

TEST_F(EwmhMoves, WmMoveResizeDragsUntilTheReleaseOrTheCancel) {
    const DragCase cases[] = {
        {"move", 8, false, {10 + 150, 10 + 100, 200, 100}},
        {"move cancelled", 8, true, {10 + 50, 10 + 30, 200, 100}},
        {"size from the bottom right", 4, false, {10, 10, 200 + 150 - 1 + 1, 100 + 100}},
    };
    for (const DragCase &k : cases) {
        TestWindow &w = make({.geom = {10, 10, 200, 100}, .klass = "Gimp"});
        Client *c = adopt(w);
        ASSERT_TRUE(c->isfloating);
        int scr = DefaultScreen(cdpy);
        // the press at the middle of the window, or at its corner for a resize
        Rect at = rootgeom(cdpy, w.win);
        int x0 = k.direction == 8 ? at.x + 100 : at.x + at.w - 1;
        int y0 = k.direction == 8 ? at.y + 50 : at.y + at.h - 1;
        warppointer(cdpy, x0, y0);
        XTestFakeButtonEvent(cdpy, Button1, True, CurrentTime);
        send5(w.win, "_NET_WM_MOVERESIZE", {x0, y0, k.direction, Button1, 1});
        XSync(cdpy, False);
        // the rest on the server's own time, after kiv has started the drag
        XTestFakeMotionEvent(cdpy, scr, x0 + 50, y0 + 30, 400);
        if (k.cancel) {
            send5(w.win, "_NET_WM_MOVERESIZE", {x0, y0, 11, Button1, 1});
        }
        XTestFakeMotionEvent(cdpy, scr, x0 + 150, y0 + 100, 40);
        XTestFakeButtonEvent(cdpy, Button1, False, 40);
        XFlush(cdpy);
        runmessage("_NET_WM_MOVERESIZE");  // the drag runs in it, to its end
        drain();
        EXPECT_EQ(rootgeom(cdpy, w.win), k.expect) << k.what;
        w.destroy();
        drain();
    }
}

TEST_F(EwmhMoves, WmMoveResizeWithNoButtonHeldStartsNoDrag) {
    TestWindow &w = make({.geom = {10, 10, 200, 100}, .klass = "Gimp"});
    adopt(w);
    send5(w.win, "_NET_WM_MOVERESIZE", {100, 50, 8, Button1, 1});
    drain();  // would wait for a release that never comes
    warppointer(cdpy, 600, 400);
    drain();
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{10, 10, 200, 100}));
}

TEST_F(EwmhExtents, TheFrameIsTheBorderOnEverySide) {
    std::vector<unsigned long> two(4, 2), none(4, 0);
    // asked before the window is mapped
    TestWindow &w = make();
    message(w.win, "_NET_REQUEST_FRAME_EXTENTS", 0);
    EXPECT_EQ(cards(w.win, "_NET_FRAME_EXTENTS"), two);
    Client *c = adopt(w);
    EXPECT_EQ(cards(w.win, "_NET_FRAME_EXTENTS"), two);
    askfullscreen(cdpy, w.win, 1);
    drain();
    ASSERT_TRUE(c->isfullscreen);
    EXPECT_EQ(cards(w.win, "_NET_FRAME_EXTENTS"), none);
    askfullscreen(cdpy, w.win, 0);
    drain();
    EXPECT_EQ(cards(w.win, "_NET_FRAME_EXTENTS"), two);
    XWindowChanges wc{};
    wc.border_width = 5;  // the border width the client asks for is the one kiv records
    XConfigureWindow(cdpy, w.win, CWBorderWidth, &wc);
    drain();
    EXPECT_EQ(cards(w.win, "_NET_FRAME_EXTENTS"), std::vector<unsigned long>(4, 5));
    std::vector<std::string> s = names(root, "_NET_SUPPORTED");
    EXPECT_NE(std::find(s.begin(), s.end(), "_NET_FRAME_EXTENTS"), s.end());
}

TEST_F(Borders, NoFrameExtentsWithTheSwitchOff) {
    TestWindow &w = make();
    message(w.win, "_NET_REQUEST_FRAME_EXTENTS", 0);
    adopt(w);
    EXPECT_FALSE(cards(w.win, "_NET_FRAME_EXTENTS"));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// _NET_ACTIVE_WINDOW with the desktops: the window selected and focused

struct ActiveOff : Ewmh {
    ActiveOff() : Ewmh({.types = 1}) {}
};
struct ActiveOn : Ewmh {
    ActiveOn() : Ewmh({.desktops = 1, .types = 1}) {}
};

// What a pager reads while each kind of window is selected: a window that takes no input by
// its hints (xclock, xeyes), one that takes the focus itself when offered (a Swing frame or
// JDialog: input False and WM_TAKE_FOCUS), and a notification selected on a tag with no other
// window. Off, the property names the window kiv last gave the X focus.
void activecases(Ewmh &t, bool on) {
    TestWindow &x = t.make();
    t.adopt(x);
    ASSERT_EQ(activewindow(t.cdpy), x.win);
    XWMHints noinput{};
    noinput.flags = InputHint;
    noinput.input = False;
    TestWindow &clock = t.make({.wmhints = noinput});
    Client *cc = t.adopt(clock);
    EXPECT_EQ(selmon->sel, cc);
    EXPECT_EQ(inputfocus(t.cdpy), x.win);
    EXPECT_EQ(activewindow(t.cdpy), on ? clock.win : x.win);

    TestWindow &dialog = t.make({.wmhints = noinput, .protocols = {"WM_TAKE_FOCUS"}});
    Client *cd = t.adopt(dialog);
    EXPECT_EQ(selmon->sel, cd);
    EXPECT_EQ(dialog.protocolcount("WM_TAKE_FOCUS"), 1);
    EXPECT_EQ(activewindow(t.cdpy), on ? dialog.win : x.win);
    focus(wintoclient(x.win));
    t.drain();
    EXPECT_EQ(activewindow(t.cdpy), x.win);

    TestWindow &n =
        t.make({.geom = {900, 20, 300, 80}, .windowtype = {"_NET_WM_WINDOW_TYPE_NOTIFICATION"}});
    Client *cn = t.adopt(n);
    Arg empty = {.ui = 1 << 6};
    view(&empty);
    t.drain();
    EXPECT_EQ(selmon->sel, cn);
    EXPECT_EQ(activewindow(t.cdpy), on ? None : x.win);
    // a FocusIn elsewhere hands the overlay the X focus: then it is named
    XSetInputFocus(t.cdpy, dialog.win, RevertToPointerRoot, CurrentTime);
    t.drain();
    EXPECT_EQ(inputfocus(t.cdpy), n.win);
    EXPECT_EQ(activewindow(t.cdpy), n.win);
}

TEST_F(ActiveOff, NamesTheWindowGivenTheFocus) {
    activecases(*this, false);
}

TEST_F(ActiveOn, NamesTheSelectedWindowWhateverItsInput) {
    activecases(*this, true);
    // written only when it changes
    rootchanges("_NET_ACTIVE_WINDOW");
    Client *n = selmon->sel;
    focus(n);
    drain();
    EXPECT_EQ(rootchanges("_NET_ACTIVE_WINDOW"), 0);
    windows.back().destroy();  // the notification goes: nothing left on the tag
    drain();
    EXPECT_EQ(selmon->sel, nullptr);
    EXPECT_EQ(activewindow(cdpy), None);
}

// ---------------------------------------------------------------------------------------------
// Attention: _NET_WM_STATE_DEMANDS_ATTENTION with the desktops

constexpr long remove_ = 0, add_ = 1, toggle_ = 2;

bool hasstate(Ewmh &t, Window w, const char *state) {
    std::vector<std::string> v = t.names(w, "_NET_WM_STATE");
    return std::find(v.begin(), v.end(), state) != v.end();
}

// A _NET_WM_STATE message as a pager or the program itself sends it; drained.
void askstate(Ewmh &t, Window w, long action, const char *a1, const char *a2 = nullptr) {
    t.send5(w, "_NET_WM_STATE",
            {action, static_cast<long>(atom(t.cdpy, a1)),
             a2 ? static_cast<long>(atom(t.cdpy, a2)) : 0, 1, 0});
    t.drain();
}

void attentioncases(Ewmh &t, bool on) {
    const char *att = "_NET_WM_STATE_DEMANDS_ATTENTION";
    TestWindow &a = t.make(), &b = t.make();
    Client *ca = t.adopt(a);
    Client *cb = t.adopt(b);
    ASSERT_EQ(selmon->sel, cb);
    askstate(t, a.win, add_, att);
    EXPECT_EQ(ca->isurgent != 0, on);
    EXPECT_EQ(hasstate(t, a.win, att), on);
    askstate(t, a.win, remove_, att);
    EXPECT_FALSE(ca->isurgent);
    EXPECT_FALSE(hasstate(t, a.win, att));
    askstate(t, a.win, toggle_, att);
    EXPECT_EQ(ca->isurgent != 0, on);
    // the selected client never counts as urgent, as with the hint
    askstate(t, b.win, add_, att);
    EXPECT_FALSE(cb->isurgent);
    EXPECT_FALSE(hasstate(t, b.win, att));
    // removed while the hint says urgent: the hint's urgency stays
    askstate(t, a.win, remove_, att);
    t.urgent(a);
    EXPECT_TRUE(ca->isurgent);
    EXPECT_EQ(hasstate(t, a.win, att), on) << "kiv's urgency is published";
    askstate(t, a.win, remove_, att);
    EXPECT_TRUE(ca->isurgent);

    // set before the window is mapped, on a tag not in view (the rule's): focusurgent finds it
    TestWindow &f = t.make({.klass = "Firefox", .state = {att}});
    Client *cf = t.adopt(f);
    ASSERT_EQ(cf->tags, 1u << 8);
    EXPECT_EQ(cf->isurgent != 0, on);
    focus(ca);
    t.drain();
    Arg none{};
    focusurgent(&none);
    t.drain();
    EXPECT_EQ(selmon->sel, on ? cf : ca);
    if (on) {
        EXPECT_FALSE(hasstate(t, f.win, att)) << "focused: no longer urgent";
    } else {
        EXPECT_EQ(t.names(f.win, "_NET_WM_STATE"), std::vector<std::string>{att})
            << "left as the client wrote it";
    }
}

TEST_F(EwmhOff, DemandsAttentionIsIgnored) {
    attentioncases(*this, false);
}

TEST_F(EwmhDesktops, DemandsAttentionIsUrgency) {
    attentioncases(*this, true);
    // an application's activation marks urgent: pagers see it as the state
    TestWindow &g = make(), &h = make();
    Client *cg = adopt(g);
    adopt(h);
    message(g.win, "_NET_ACTIVE_WINDOW", 1);
    EXPECT_TRUE(cg->isurgent);
    EXPECT_TRUE(hasstate(*this, g.win, "_NET_WM_STATE_DEMANDS_ATTENTION"));
}

// ---------------------------------------------------------------------------------------------
// states: the states a client put there are kept; above and sticky

struct States : Ewmh {
    States() : Ewmh({.desktops = 1, .states = 1}) {}
};

void keptcases(Ewmh &t, bool on) {
    const std::vector<std::string> own = {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                                          "KIV_A_STATE_OF_ITS_OWN"};
    TestWindow &w = t.make({.state = own});
    Client *c = t.adopt(w);
    EXPECT_EQ(t.names(w.win, "_NET_WM_STATE"), own);
    Arg away = {.ui = 1 << 3}, home = {.ui = 1};
    view(&away);
    t.drain();
    std::vector<std::string> hidden = {"_NET_WM_STATE_HIDDEN"};
    if (on) {
        hidden.insert(hidden.end(), own.begin(), own.end());
    }
    EXPECT_EQ(t.names(w.win, "_NET_WM_STATE"), hidden);
    view(&home);
    t.drain();
    EXPECT_EQ(t.names(w.win, "_NET_WM_STATE"), on ? own : std::vector<std::string>{});

    // messages add, remove and toggle the states kiv knows; an atom that names no state is
    // not kept from a message
    askstate(t, w.win, remove_, "_NET_WM_STATE_SKIP_PAGER", "KIV_A_STATE_OF_ITS_OWN");
    askstate(t, w.win, add_, "_NET_WM_STATE_MAXIMIZED_VERT", "KIV_NO_STATE_AT_ALL");
    askstate(t, w.win, toggle_, "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_BELOW");
    std::vector<std::string> asked = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_BELOW"};
    EXPECT_EQ(t.names(w.win, "_NET_WM_STATE"), on ? asked : std::vector<std::string>{});
    // above: floating, above the tiled windows, and back; sticky: every tag, and back
    TestWindow &x = t.make();
    Client *cx = t.adopt(x);
    askstate(t, w.win, add_, "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY");
    EXPECT_EQ(c->isfloating != 0, on);
    EXPECT_EQ(c->tags, on ? TAGMASK : 1u);
    EXPECT_EQ(cx->isfloating, 0);
    if (on) {
        EXPECT_TRUE(isabove(t.cdpy, w.win, x.win));
        EXPECT_TRUE(hasstate(t, w.win, "_NET_WM_STATE_ABOVE"));
        EXPECT_TRUE(hasstate(t, w.win, "_NET_WM_STATE_STICKY"));
        EXPECT_EQ(t.card(w.win, "_NET_WM_DESKTOP"), all32);
        view(&away);
        t.drain();
        EXPECT_TRUE(ISVISIBLE(c));
        view(&home);
        t.drain();
    }
    askstate(t, w.win, toggle_, "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY");
    EXPECT_EQ(c->isfloating, 0);
    EXPECT_EQ(c->tags, 1u);
    EXPECT_FALSE(hasstate(t, w.win, "_NET_WM_STATE_ABOVE"));
    EXPECT_FALSE(hasstate(t, w.win, "_NET_WM_STATE_STICKY"));
    EXPECT_EQ(t.card(w.win, "_NET_WM_DESKTOP"), 0u);

    // mapped above and sticky
    TestWindow &s = t.make({.state = {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"}});
    Client *cs = t.adopt(s);
    EXPECT_EQ(cs->isfloating != 0, on);
    EXPECT_EQ(cs->tags, on ? TAGMASK : 1u);
}

TEST_F(EwmhDesktops, StatesOffReplacesAClientsStates) {
    keptcases(*this, false);
}

TEST_F(States, AClientsStatesAreKeptAboveAndStickyFollowed) {
    keptcases(*this, true);
}

TEST_F(States, KeptStatesAreBounded) {
    std::vector<std::string> many;
    for (int i = 0; i < 40; i++) {
        many.push_back("KIV_STATE_" + std::to_string(i));
    }
    TestWindow &w = make({.state = many});
    Client *c = adopt(w);
    ASSERT_NE(c, nullptr);
    EXPECT_LE(c->nkept, std::size(c->keptstates));
    // a flood of adds of every state kiv knows keeps each once
    for (int i = 0; i < 200; i++) {
        send5(w.win, "_NET_WM_STATE",
              {add_, static_cast<long>(atom(cdpy, "_NET_WM_STATE_SKIP_TASKBAR")),
               static_cast<long>(atom(cdpy, "_NET_WM_STATE_MODAL")), 1, 0});
    }
    drain();
    EXPECT_LE(c->nkept, std::size(c->keptstates));
    std::vector<std::string> v = names(w.win, "_NET_WM_STATE");
    EXPECT_LE(v.size(), std::size(c->keptstates));
    std::sort(v.begin(), v.end());
    EXPECT_EQ(std::adjacent_find(v.begin(), v.end()), v.end());
}

// ---------------------------------------------------------------------------------------------
// minimize

struct Minimize : Ewmh {
    Minimize() : Ewmh({.minimize = 1}) {}
};
struct MinimizeDesktops : Ewmh {
    MinimizeDesktops() : Ewmh({.desktops = 1, .minimize = 1}) {}
};

// WM_CHANGE_STATE as XIconifyWindow sends it (xdotool windowminimize, a task bar's click).
void iconify(Ewmh &t, Window w) {
    t.send5(w, "WM_CHANGE_STATE", {IconicState, 0, 0, 0, 0});
    t.drain();
}

void minimizecases(Ewmh &t, bool on) {
    TestWindow &a = t.make(), &b = t.make();
    Client *ca = t.adopt(a);
    Client *cb = t.adopt(b);
    ASSERT_EQ(selmon->sel, cb);
    iconify(t, b.win);
    EXPECT_EQ(ISVISIBLE(cb), !on);
    EXPECT_EQ(wmstate(t.cdpy, b.win), on ? IconicState : NormalState);
    EXPECT_EQ(isviewable(t.cdpy, b.win), !on) << "unmapped, as an iconic window is";
    EXPECT_EQ(wintoclient(b.win), cb) << "kiv's own unmap lets no window go";
    EXPECT_EQ(hasstate(t, b.win, "_NET_WM_STATE_HIDDEN"), on);
    EXPECT_EQ(selmon->sel, on ? ca : cb);
    EXPECT_EQ(inputfocus(t.cdpy), on ? a.win : b.win);
    if (on) {
        EXPECT_EQ(rootgeom(t.cdpy, a.win), area) << "out of the tile";
        EXPECT_LT(rootgeom(t.cdpy, b.win).x, 0);
    }
    // a _NET_WM_STATE_HIDDEN remove shows it again, without the focus
    askstate(t, b.win, remove_, "_NET_WM_STATE_HIDDEN");
    EXPECT_TRUE(ISVISIBLE(cb));
    EXPECT_TRUE(isviewable(t.cdpy, b.win));
    EXPECT_EQ(wmstate(t.cdpy, b.win), NormalState);
    EXPECT_FALSE(hasstate(t, b.win, "_NET_WM_STATE_HIDDEN"));
    EXPECT_GE(rootgeom(t.cdpy, b.win).x, 0);
    // an add hides it, the command shows the one minimised last and focuses it
    askstate(t, a.win, add_, "_NET_WM_STATE_HIDDEN");
    askstate(t, b.win, toggle_, "_NET_WM_STATE_HIDDEN");
    EXPECT_EQ(ISVISIBLE(ca), !on);
    EXPECT_EQ(ISVISIBLE(cb), !on);
    if (on) {
        EXPECT_EQ(selmon->sel, nullptr);
        EXPECT_EQ(activewindow(t.cdpy), None);
    }
    Arg none{};
    restoreminimized(&none);
    t.drain();
    EXPECT_TRUE(ISVISIBLE(cb));
    EXPECT_EQ(ISVISIBLE(ca), !on);
    EXPECT_EQ(selmon->sel, cb);
    EXPECT_EQ(inputfocus(t.cdpy), b.win);
    // an activation, an application's too, shows it
    t.message(a.win, "_NET_ACTIVE_WINDOW", 1);
    EXPECT_TRUE(ISVISIBLE(ca));
    EXPECT_TRUE(isviewable(t.cdpy, a.win));
    EXPECT_EQ(wmstate(t.cdpy, a.win), NormalState);
    // minimised on a tag not in view, then viewed: still minimised until restored
    iconify(t, a.win);
    Arg three = {.ui = 1 << 2};
    tag(&three);  // b goes to tag 3
    t.drain();
    view(&three);
    t.drain();
    EXPECT_EQ(selmon->sel, cb);
    Arg one = {.ui = 1};
    view(&one);
    t.drain();
    EXPECT_EQ(ISVISIBLE(ca), !on);
}

TEST_F(EwmhOff, MinimizeRequestsAreIgnored) {
    minimizecases(*this, false);
    KeyCode n = XKeysymToKeycode(cdpy, XK_n);
    EXPECT_FALSE(keytaken(cdpy, n, Mod1Mask | ShiftMask));
}

TEST_F(Minimize, MinimizedAndRestored) {
    minimizecases(*this, true);
    KeyCode n = XKeysymToKeycode(cdpy, XK_n);
    EXPECT_TRUE(keytaken(cdpy, n, Mod1Mask | ShiftMask));
    std::vector<std::string> v = names(root, "_NET_SUPPORTED");
    EXPECT_EQ(std::count(v.begin(), v.end(), "_NET_WM_STATE_HIDDEN"), 1);
}

// A window that asks to start iconic (xterm -iconic), or that is iconic when kiv starts,
// starts minimised; with the switch off it is shown as ever.
void startsiconic(Ewmh &t, bool on) {
    TestWindow &a = t.make();
    Client *ca = t.adopt(a);
    XWMHints iconic{};
    iconic.flags = InputHint | StateHint;
    iconic.input = True;
    iconic.initial_state = IconicState;
    TestWindow &b = t.make({.wmhints = iconic});
    Client *cb = t.adopt(b);
    EXPECT_EQ(ISVISIBLE(cb), !on);
    EXPECT_EQ(wmstate(t.cdpy, b.win), on ? IconicState : NormalState);
    EXPECT_EQ(selmon->sel, on ? ca : cb);
    EXPECT_EQ(rootgeom(t.cdpy, a.win).w == area.w, on);
    Arg none{};
    restoreminimized(&none);
    t.drain();
    EXPECT_EQ(selmon->sel, cb);
    EXPECT_EQ(wmstate(t.cdpy, b.win), NormalState);
}

TEST_F(EwmhOff, AWindowThatAsksToStartIconicIsShown) {
    startsiconic(*this, false);
}

TEST_F(Minimize, AWindowThatAsksToStartIconicStartsMinimized) {
    startsiconic(*this, true);
}

TEST_F(Minimize, AnOverlayComesBackWhereItWas) {
    adopt(make());
    TestWindow &o = make({.geom = {700, 100, 200, 100}, .klass = "mirabel-arm"});
    Client *co = adopt(o);
    ASSERT_TRUE(co->isoverlay);
    XMoveWindow(cdpy, o.win, 700, 100);  // an overlay places itself
    drain();
    iconify(*this, o.win);
    EXPECT_LT(rootgeom(cdpy, o.win).x + 200, 0);
    askstate(*this, o.win, remove_, "_NET_WM_STATE_HIDDEN");
    EXPECT_EQ(rootgeom(cdpy, o.win), (Rect{700, 100, 200, 100}));
}

// ICCCM's way back from iconic: the client maps its window. The map request shows it, its tags
// viewed when they are not, and focuses it; XMapRaised is the same map.
struct MapBack {
    const char *what;
    bool elsewhere;  // the view moved to another tag while it was minimised
    bool raised;
};

std::ostream &operator<<(std::ostream &os, const MapBack &k) {
    return os << k.what;
}

struct MinimizeMapBack : Minimize, ::testing::WithParamInterface<MapBack> {};

TEST_P(MinimizeMapBack, AMapRequestShowsAndFocusesIt) {
    TestWindow &a = make(), &b = make();
    Client *ca = adopt(a);
    Client *cb = adopt(b);
    iconify(*this, b.win);
    ASSERT_FALSE(isviewable(cdpy, b.win));
    ASSERT_EQ(selmon->sel, ca);
    if (GetParam().elsewhere) {
        Arg two = {.ui = 1 << 1};
        view(&two);
        drain();
        ASSERT_EQ(selmon->sel, nullptr);
    }
    GetParam().raised ? (void)XMapRaised(cdpy, b.win) : (void)XMapWindow(cdpy, b.win);
    drain();
    EXPECT_FALSE(cb->isminimized);
    EXPECT_EQ(viewed(), 1u);
    EXPECT_TRUE(isviewable(cdpy, b.win));
    EXPECT_EQ(wmstate(cdpy, b.win), NormalState);
    EXPECT_FALSE(hasstate(*this, b.win, "_NET_WM_STATE_HIDDEN"));
    EXPECT_EQ(selmon->sel, cb);
    EXPECT_EQ(inputfocus(cdpy), b.win);
    EXPECT_EQ(rootgeom(cdpy, b.win).y, 0);
    EXPECT_GE(rootgeom(cdpy, b.win).x, 0);
    EXPECT_EQ(managed(), (std::vector<Window>{b.win, a.win})) << "the same client, not a new one";
}

INSTANTIATE_TEST_SUITE_P(Cases, MinimizeMapBack,
                         ::testing::Values(MapBack{"in view", false, false},
                                           MapBack{"in view, raised", false, true},
                                           MapBack{"another tag in view", true, false}));

// A client that withdraws its minimised window (XWithdrawWindow: an unmap, which changes nothing
// on a window unmapped already, and ICCCM's synthetic UnmapNotify) has it let go; mapped again,
// it is a new window, shown.
TEST_F(Minimize, AWithdrawnMinimizedWindowIsLetGo) {
    TestWindow &a = make(), &b = make();
    adopt(a);
    adopt(b);
    iconify(*this, b.win);
    ASSERT_FALSE(isviewable(cdpy, b.win));
    XWithdrawWindow(cdpy, b.win, DefaultScreen(cdpy));
    drain();
    EXPECT_EQ(wintoclient(b.win), nullptr);
    EXPECT_EQ(wmstate(cdpy, b.win), WithdrawnState);
    EXPECT_FALSE(isviewable(cdpy, b.win));
    EXPECT_EQ(clientlist(cdpy), std::vector<Window>{a.win});
    Client *again = adopt(b);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->isminimized);
    EXPECT_TRUE(isviewable(cdpy, b.win));
    EXPECT_EQ(wmstate(cdpy, b.win), NormalState);
    EXPECT_EQ(inputfocus(cdpy), b.win);
}

// The client unmaps its window after kiv decided to minimise it and before kiv's unmap reaches
// the server: the report comes after kiv's unmap is sent, yet it is the client's, and the
// window goes.
TEST_F(Minimize, AnUnmapTheServerMadeBeforeKivsOwnLetsTheWindowGo) {
    TestWindow &a = make(), &b = make();
    adopt(a);
    adopt(b);
    send5(b.win, "WM_CHANGE_STATE", {IconicState, 0, 0, 0, 0});
    XSync(cdpy, False);
    runmessage("WM_CHANGE_STATE");  // decided, not sent
    XUnmapWindow(cdpy, b.win);
    XSync(cdpy, False);  // the server reports it now: kiv reads the report after its flush
    flush();
    drain();
    EXPECT_EQ(wintoclient(b.win), nullptr);
    EXPECT_EQ(wmstate(cdpy, b.win), WithdrawnState);
    EXPECT_EQ(clientlist(cdpy), std::vector<Window>{a.win});
}

// kiv's own unmap is reported after kiv has already shown the window again: the report of that
// unmap, older than the map, lets nothing go.
TEST_F(Minimize, KivsOwnUnmapReportedAfterTheWindowIsShownAgainKeepsIt) {
    TestWindow &a = make(), &b = make();
    adopt(a);
    Client *cb = adopt(b);
    send5(b.win, "WM_CHANGE_STATE", {IconicState, 0, 0, 0, 0});
    send5(b.win, "_NET_WM_STATE",
          {remove_, static_cast<long>(atom(cdpy, "_NET_WM_STATE_HIDDEN")), 0, 1, 0});
    XSync(cdpy, False);
    runmessage("WM_CHANGE_STATE");
    flush();  // the unmap goes out; its report comes behind the second message
    runmessage("_NET_WM_STATE");
    flush();  // and the map
    drain();
    EXPECT_EQ(wintoclient(b.win), cb);
    EXPECT_TRUE(isviewable(cdpy, b.win));
    EXPECT_EQ(wmstate(cdpy, b.win), NormalState);
    EXPECT_EQ(clientlist(cdpy), (std::vector<Window>{a.win, b.win}));
}

// At quit a minimised window is mapped again and let go where a user can see it, as every
// window is: in its tile, withdrawn.
TEST_F(Minimize, QuitShowsAMinimizedWindow) {
    TestWindow &a = make(), &b = make();
    adopt(a);
    adopt(b);
    iconify(*this, b.win);
    ASSERT_FALSE(isviewable(cdpy, b.win));
    cleanup();
    XSync(cdpy, False);
    EXPECT_TRUE(isviewable(cdpy, b.win));
    EXPECT_EQ(wmstate(cdpy, b.win), WithdrawnState);
    Rect g = rootgeom(cdpy, b.win);
    EXPECT_TRUE(g.x >= 0 && g.x + g.w <= 1280 && g.y >= 0 && g.y + g.h <= 800) << g;
}

TEST_F(MinimizeDesktops, MinimizedAndRestored) {
    minimizecases(*this, true);
    std::vector<std::string> v = names(root, "_NET_SUPPORTED");
    EXPECT_EQ(std::count(v.begin(), v.end(), "_NET_WM_STATE_HIDDEN"), 1);
}

// ---------------------------------------------------------------------------------------------
// states and minimize driven by wmctrl and xdotool

struct StatesTools : Ewmh {
    StatesTools() : Ewmh({.desktops = 1, .activate = 1, .states = 1, .minimize = 1}) {}
};

TEST_F(StatesTools, WmctrlAndXdotoolSetStatesAndMinimize) {
    NEED("wmctrl");
    NEED("xdotool");
    TestWindow &a = make(), &b = make();
    Client *ca = adopt(a);
    Client *cb = adopt(b);
    std::string wa = std::to_string(a.win), wb = std::to_string(b.win);

    output({"wmctrl", "-i", "-r", wa, "-b", "add,demands_attention"});
    drain();
    EXPECT_TRUE(ca->isurgent);
    EXPECT_TRUE(hasstate(*this, a.win, "_NET_WM_STATE_DEMANDS_ATTENTION"));
    output({"wmctrl", "-i", "-r", wa, "-b", "remove,demands_attention"});
    drain();
    EXPECT_FALSE(ca->isurgent);

    output({"wmctrl", "-i", "-r", wa, "-b", "add,above,sticky"});
    drain();
    EXPECT_TRUE(ca->isfloating);
    EXPECT_EQ(ca->tags, TAGMASK);
    EXPECT_EQ(output({"xdotool", "get_desktop_for_window", wa}), "-1\n");
    output({"wmctrl", "-i", "-r", wa, "-b", "toggle,above,sticky"});
    drain();
    EXPECT_FALSE(ca->isfloating);
    EXPECT_EQ(ca->tags, 1u);

    // minimised as xdotool asks (ICCCM's iconic request), shown again by an activation
    output({"xdotool", "windowminimize", wb});
    drain();
    EXPECT_FALSE(ISVISIBLE(cb));
    EXPECT_EQ(wmstate(cdpy, b.win), IconicState);
    EXPECT_EQ(selmon->sel, ca);
    EXPECT_EQ(inputfocus(cdpy), a.win);
    output({"xdotool", "windowactivate", wb});
    drain();
    EXPECT_TRUE(ISVISIBLE(cb));
    EXPECT_EQ(selmon->sel, cb);
    EXPECT_EQ(inputfocus(cdpy), b.win);
    output({"wmctrl", "-i", "-r", wb, "-b", "add,hidden"});
    drain();
    EXPECT_FALSE(ISVISIBLE(cb));
    EXPECT_TRUE(hasstate(*this, b.win, "_NET_WM_STATE_HIDDEN"));
    output({"wmctrl", "-i", "-r", wb, "-b", "remove,hidden"});
    drain();
    EXPECT_TRUE(ISVISIBLE(cb));
    EXPECT_EQ(wmstate(cdpy, b.win), NormalState);
}
