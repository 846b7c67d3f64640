// Tests of what kiv reads from window properties: titles, status, hints, urgency, fullscreen,
// window type, transient-for and the two client messages.
#include "harness.h"
// kiv's headers after the harness: Xlib's None must not meet GoogleTest's.
#include <X11/Xatom.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "config.h"
#include "defer.h"
#include "focus.h"
#include "kiv.h"
#include "layout.h"
#include "model.h"
#include "props.h"
#include "wm.h"
#include "xutil.h"

namespace {

Rect recorded(const Client *c) {
    return {c->x, c->y, c->w, c->h};
}

struct Props : KivFixture {
    // A window of the test client, not yet mapped.
    TestWindow &make(WindowSpec spec = {}) {
        spec.eventmask |= PropertyChangeMask;
        return windows.make(spec);
    }
    Client *add(WindowSpec spec = {}) { return adopt(make(spec)); }
    TestWindow &window(const Client *c) {
        if (TestWindow *w = windows.find(c->win)) {
            return *w;
        }
        throw std::runtime_error("not a window of this test");
    }
    // How many times the window's property changed since the last call.
    int changes(TestWindow &w, const char *prop) {
        Atom a = atom(cdpy, prop);
        int n = 0;
        for (const XEvent &e : w.events()) {
            n += e.type == PropertyNotify && e.xproperty.atom == a;
        }
        w.received.clear();
        return n;
    }
    void settext(Window w, const char *prop, const char *type, const std::string &value) {
        XChangeProperty(cdpy, w, atom(cdpy, prop), atom(cdpy, type), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(value.data()),
                        static_cast<int>(value.size()));
    }
    void setatoms(Window w, const char *prop, std::vector<const char *> names) {
        std::vector<long> v;
        for (const char *n : names) {
            v.push_back(static_cast<long>(atom(cdpy, n)));
        }
        XChangeProperty(cdpy, w, atom(cdpy, prop), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(v.data()), static_cast<int>(v.size()));
    }
    // A client message to the root, as EWMH asks clients to send them. With another format the
    // same bytes go as 8- or 16-bit items, in the layout of this host's long.
    void message(Window w, const char *type, long l0, long l1 = 0, long l2 = 0, int format = 32) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = atom(cdpy, type);
        ev.xclient.format = format;
        ev.xclient.data.l[0] = l0;
        ev.xclient.data.l[1] = l1;
        ev.xclient.data.l[2] = l2;
        XSendEvent(cdpy, DefaultRootWindow(cdpy), False,
                   SubstructureNotifyMask | SubstructureRedirectMask, &ev);
        drain();
    }
    void fullscreen(const Client *c, long action) {
        message(c->win, "_NET_WM_STATE", action, static_cast<long>(atom(cdpy, fs)));
    }
    std::vector<std::string> netwmstate(Window w) {
        std::vector<std::string> v;
        if (std::optional<Prop> p = getprop(cdpy, w, "_NET_WM_STATE")) {
            EXPECT_EQ(p->type, XA_ATOM);
            EXPECT_EQ(p->format, 32);
            for (long l : p->longs) {
                v.push_back(atomname(cdpy, static_cast<Atom>(l)));
            }
        }
        return v;
    }
    long hintflags(Window w) {
        XPtr<XWMHints> h(XGetWMHints(cdpy, w));
        return h ? h->flags : -1;
    }
    static constexpr const char *fs = "_NET_WM_STATE_FULLSCREEN";
};

XWMHints wmhints(long flags, Bool input = True) {
    XWMHints h{};
    h.flags = flags;
    h.input = input;
    return h;
}

// ---------------------------------------------------------------------------------------------
// titles and status

TEST_F(Props, TitleFallbacksAndTheCut) {
    struct Case {
        const char *what;
        std::function<void(Window)> set;
        std::string expect;
    };
    const std::string longname(300, 'a');
    std::string multibyte;
    for (int i = 0; i < 200; i++) {
        multibyte += "\xc3\xa9";  // é
    }
    const Case cases[] = {
        {"_NET_WM_NAME first",
         [&](Window w) {
             settext(w, "_NET_WM_NAME", "UTF8_STRING", "net");
             settext(w, "WM_NAME", "STRING", "plain");
         },
         "net"},
        {"WM_NAME alone", [&](Window w) { settext(w, "WM_NAME", "STRING", "plain"); }, "plain"},
        {"an empty _NET_WM_NAME",
         [&](Window w) {
             settext(w, "_NET_WM_NAME", "UTF8_STRING", "");
             settext(w, "WM_NAME", "STRING", "plain");
         },
         "plain"},
        {"neither", [](Window) {}, "broken"},
        {"an empty WM_NAME", [&](Window w) { settext(w, "WM_NAME", "STRING", ""); }, "broken"},
        {"cut to 255 bytes", [&](Window w) { settext(w, "WM_NAME", "STRING", longname); },
         longname.substr(0, 255)},
        {"cut inside a character",
         [&](Window w) { settext(w, "_NET_WM_NAME", "UTF8_STRING", multibyte); },
         multibyte.substr(0, 255)},
        {"STRING bytes are copied as they are",
         [&](Window w) { settext(w, "WM_NAME", "STRING", "caf\xe9"); }, "caf\xe9"},
        {"an encoding that cannot be converted",
         [&](Window w) {
             settext(w, "_NET_WM_NAME", "KIV_NO_SUCH_ENCODING", "net");
             settext(w, "WM_NAME", "STRING", "plain");
         },
         "broken"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        TestWindow &w = make();
        k.set(w.win);
        Client *c = adopt(w);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(std::string(c->name), k.expect);
    }
}

TEST_F(Props, TitleFollowsChangesButNotDeletions) {
    TestWindow &w = make();
    settext(w.win, "WM_NAME", "STRING", "first");
    Client *c = adopt(w);
    ASSERT_STREQ(c->name, "first");
    settext(w.win, "WM_NAME", "STRING", "second");
    drain();
    EXPECT_STREQ(c->name, "second");
    settext(w.win, "_NET_WM_NAME", "UTF8_STRING", "third");
    drain();
    EXPECT_STREQ(c->name, "third");
    XDeleteProperty(cdpy, w.win, atom(cdpy, "_NET_WM_NAME"));
    XDeleteProperty(cdpy, w.win, XA_WM_NAME);
    drain();
    EXPECT_STREQ(c->name, "third");
}

TEST_F(Props, StatusTextFromTheRoot) {
    EXPECT_STREQ(stext, "kiv-6.1");
    settext(root, "WM_NAME", "STRING", "status line");
    drain();
    EXPECT_STREQ(stext, "status line");
    XDeleteProperty(cdpy, root, XA_WM_NAME);
    drain();
    EXPECT_STREQ(stext, "kiv-6.1");
}

// ---------------------------------------------------------------------------------------------
// size hints

struct Sizes {
    int basew = 0, baseh = 0, incw = 0, inch = 0, maxw = 0, maxh = 0, minw = 0, minh = 0;
    float mina = 0, maxa = 0;
    int isfixed = 0;
    bool operator==(const Sizes &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Sizes &s) {
    return os << "base " << s.basew << "x" << s.baseh << " inc " << s.incw << "x" << s.inch
              << " max " << s.maxw << "x" << s.maxh << " min " << s.minw << "x" << s.minh
              << " aspect " << s.mina << ".." << s.maxa << " fixed " << s.isfixed;
}
Sizes sizes(const Client *c) {
    return {c->basew, c->baseh, c->incw, c->inch, c->maxw,   c->maxh,
            c->minw,  c->minh,  c->mina, c->maxa, c->isfixed};
}

XSizeHints normalhints(long flags) {
    XSizeHints h{};
    h.flags = flags;
    h.min_width = 10, h.min_height = 20;
    h.max_width = 300, h.max_height = 400;
    h.base_width = 5, h.base_height = 6;
    h.width_inc = 7, h.height_inc = 8;
    h.min_aspect = {1, 2};  // x, y: at most twice as high as wide
    h.max_aspect = {3, 2};  // at most 1.5 times as wide as high
    return h;
}

TEST_F(Props, SizeHintsFillTheRecord) {
    struct Case {
        const char *what;
        std::optional<XSizeHints> hints;
        Sizes expect;
    };
    XSizeHints fixed = normalhints(PMinSize | PMaxSize);
    fixed.max_width = 10, fixed.max_height = 20;
    XSizeHints nomaxw = fixed;
    nomaxw.max_width = 0;
    nomaxw.min_width = 0;
    const Case cases[] = {
        {"no hints", std::nullopt, {}},
        {"no flags", normalhints(0), {}},
        {"minimum only: the base too", normalhints(PMinSize), {10, 20, 0, 0, 0, 0, 10, 20}},
        {"base only: the minimum too", normalhints(PBaseSize), {5, 6, 0, 0, 0, 0, 5, 6}},
        {"base and minimum", normalhints(PBaseSize | PMinSize), {5, 6, 0, 0, 0, 0, 10, 20}},
        {"increments", normalhints(PResizeInc), {0, 0, 7, 8}},
        {"maximum", normalhints(PMaxSize), {0, 0, 0, 0, 300, 400}},
        {"aspect", normalhints(PAspect), {0, 0, 0, 0, 0, 0, 0, 0, 2.0f, 1.5f}},
        {"maximum equals minimum", fixed, {10, 20, 0, 0, 10, 20, 10, 20, 0, 0, 1}},
        {"a maximum of 0 is not fixed", nomaxw, {0, 20, 0, 0, 0, 20, 0, 20}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        WindowSpec spec;
        spec.normalhints = k.hints;
        Client *c = add(spec);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(sizes(c), k.expect);
        EXPECT_EQ(c->isfloating, k.expect.isfixed) << "a fixed size floats";
    }
}

// A flood of changes is read in batches: a read per window and property for each run of
// changes, not one per change, and what kiv keeps is the last value of each.
TEST_F(Props, FloodOfChangesIsReadInBatches) {
    constexpr int nwin = 20, rounds = 50;
    std::vector<Client *> cs;
    for (int i = 0; i < nwin; i++) {
        cs.push_back(add());
    }
    unsigned long before = NextRequest(dpy);
    for (int r = 0; r < rounds; r++) {
        for (int i = 0; i < nwin; i++) {
            std::string t = "title " + std::to_string(r);
            settext(windows[i].win, "_NET_WM_NAME", "UTF8_STRING", t.c_str());
            XSizeHints h = normalhints(PMaxSize);
            h.max_width = 100 + r;
            XSetWMNormalHints(cdpy, windows[i].win, &h);
        }
    }
    XSync(cdpy, False);
    drain();
    unsigned long requests = NextRequest(dpy) - before;
    EXPECT_LT(requests, 10u * nwin) << "requests for " << 2 * nwin * rounds << " changes";
    for (Client *c : cs) {
        EXPECT_STREQ(c->name, "title 49");
        EXPECT_EQ(c->maxw, 149);
    }
}

// A change of a property that kiv reads nothing of, as kiv's own WM_STATE of an adoption, or an
// icon name, sends no batch of reads and waits for nothing.
TEST_F(Props, ChangeOfAPropertyKivDoesNotReadSendsNothing) {
    Client *c = add();
    ASSERT_NE(c, nullptr);
    TestWindow &w = window(c);
    settext(w.win, "WM_ICON_NAME", "STRING", "icon");
    settext(w.win, "_KIV_TEST_OTHER", "STRING", "other");
    XSync(cdpy, False);
    XSync(dpy, False);
    ASSERT_EQ(QLength(dpy), 2);
    unsigned long before = NextRequest(dpy);
    turn();
    XSync(dpy, False);  // takes the socket back from XCB: its requests count too
    EXPECT_EQ(NextRequest(dpy) - before, 1u) << "requests besides the XSync";
}

// Changes waiting in kiv's queue are one event for each window, property and state in a run
// of them; another event ends the run, and each change of the root's name stays. What kiv
// keeps is the last value of each.
TEST_F(Props, QueuedChangesAreOneEventEach) {
    add();
    add();
    Window a = windows[0].win, b = windows[1].win;
    drain();
    for (int r = 0; r < 2000; r++) {
        std::string t = "title " + std::to_string(r);
        settext(a, "WM_NAME", "STRING", t.c_str());
        settext(b, "WM_NAME", "STRING", t.c_str());
    }
    XMoveWindow(cdpy, a, 7, 7);  // a configure request: the run ends
    for (int r = 0; r < 10; r++) {
        settext(a, "WM_NAME", "STRING", ("again " + std::to_string(r)).c_str());
    }
    for (const char *status : {"one", "two", "three"}) {
        settext(root, "WM_NAME", "STRING", status);
    }
    XSync(cdpy, False);
    XSync(dpy, False);  // every event those made is in kiv's queue now
    EXPECT_EQ(QLength(dpy), 2 + 1 + 1 + 3);
    drain();
    EXPECT_STREQ(wintoclient(a)->name, "again 9");
    EXPECT_STREQ(wintoclient(b)->name, "title 1999");
    EXPECT_STREQ(stext, "three");
}

// A change that kiv has served is noted; one of the same property that comes after it stays in
// the queue and is read too, though the rest of the run still waits there and a batch of reads
// went out between the two.
TEST_F(Props, ChangeAfterAServedOneOfTheRunIsRead) {
    add();
    add();
    Window a = windows[0].win, b = windows[1].win;
    drain();
    settext(a, "WM_NAME", "STRING", "first");
    settext(b, "WM_NAME", "STRING", "other");
    XSync(cdpy, False);
    XSync(dpy, False);
    ASSERT_EQ(QLength(dpy), 2);
    XEvent ev;
    XNextEvent(dpy, &ev);
    dispatch(&ev);  // a's change, noted
    rereadnoted();
    ASSERT_STREQ(wintoclient(a)->name, "first");
    settext(a, "WM_NAME", "STRING", "second");
    XSync(cdpy, False);
    XSync(dpy, False);  // behind b's change, which still ends the queue
    EXPECT_EQ(QLength(dpy), 2);
    drain();
    EXPECT_STREQ(wintoclient(a)->name, "second");
}

// What a change decides is read before kiv serves anything else that may use it: a window that
// says it takes no input, then is focused in the same burst, is not given the input focus.
TEST_F(Props, ChangeIsReadBeforeTheNextEventIsServed) {
    Client *a = add();
    add();
    XWMHints h{};
    h.flags = InputHint;
    h.input = False;
    XSetWMHints(cdpy, windows[0].win, &h);
    presskey(cdpy, Mod1Mask, XK_j);  // to a
    drain();
    EXPECT_EQ(selmon->sel, a);
    EXPECT_TRUE(a->neverfocus);
    EXPECT_NE(inputfocus(cdpy), a->win);
}

// An aspect with a denominator of 0 gives the ratio IEEE division would, without dividing by
// zero: infinite, or not a number when the numerator is 0 too.
TEST_F(Props, AspectWithAZeroDenominator) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int minx, miny, maxx, maxy;
        float mina, maxa;  // a NaN here: not a number expected
    };
    const Case cases[] = {
        {0, 2, 3, 0, inf, inf},
        {0, -2, -3, 0, -inf, -inf},
        {0, 0, 0, 0, std::nanf(""), std::nanf("")},
        {1, 2, 0, 0, 2.0f, std::nanf("")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "min " << k.minx << ":" << k.miny << " max " << k.maxx << ":" << k.maxy);
        XSizeHints h = normalhints(PAspect);
        h.min_aspect = {k.minx, k.miny};
        h.max_aspect = {k.maxx, k.maxy};
        WindowSpec spec;
        spec.normalhints = h;
        Client *c = add(spec);
        ASSERT_NE(c, nullptr);
        for (auto [got, want] : {std::pair{c->mina, k.mina}, std::pair{c->maxa, k.maxa}}) {
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got)) << got;
            } else {
                EXPECT_EQ(got, want);
            }
        }
    }
}

TEST_F(Props, ChangedHintsWaitForTheNextResize) {
    Client *c = add();
    TestWindow &w = window(c);
    ASSERT_EQ(recorded(c), (Rect{0, 0, 1280, 800}));
    XSizeHints h = normalhints(PMaxSize);
    XSetWMNormalHints(cdpy, w.win, &h);
    drain();
    EXPECT_EQ(c->maxw, 300);
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{0, 0, 1280, 800})) << "no re-arrangement";
    arrange(selmon);
    flush();
    XSync(dpy, False);
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{0, 0, 300, 400}));

    h.max_width = h.max_height = -1;  // hostile: the window still gets a size
    XSetWMNormalHints(cdpy, w.win, &h);
    drain();
    arrange(selmon);
    flush();
    XSync(dpy, False);
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{0, 0, 1, 1}));
}

// ---------------------------------------------------------------------------------------------
// WM hints and urgency

TEST_F(Props, InputHintSetsNeverfocus) {
    struct Case {
        const char *what;
        std::optional<XWMHints> hints;
        int neverfocus;
    };
    const Case cases[] = {
        {"no WM_HINTS", std::nullopt, 0},
        {"input false", wmhints(InputHint, False), 1},
        {"input true", wmhints(InputHint, True), 0},
        {"no input hint", wmhints(StateHint, False), 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        WindowSpec spec;
        spec.wmhints = k.hints;
        Client *c = add(spec);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->neverfocus, k.neverfocus);
        EXPECT_EQ(c->isurgent, 0);
    }
}

TEST_F(Props, UrgencySetWrittenBackAndCleared) {
    WindowSpec spec;
    spec.wmhints = wmhints(InputHint);
    Client *a = add(spec), *b = add(spec);
    ASSERT_EQ(selmon->sel, b);
    TestWindow &wa = window(a), &wb = window(b);

    XWMHints urgent = wmhints(InputHint | XUrgencyHint);
    XSetWMHints(cdpy, wa.win, &urgent);
    drain();
    EXPECT_EQ(a->isurgent, 1);
    EXPECT_TRUE(hintflags(wa.win) & XUrgencyHint);

    XSetWMHints(cdpy, wb.win, &urgent);  // the selected client: the flag is taken away at once
    drain();
    EXPECT_EQ(b->isurgent, 0);
    EXPECT_FALSE(hintflags(wb.win) & XUrgencyHint);
    EXPECT_TRUE(hintflags(wb.win) & InputHint) << "the other hints are kept";

    focus(a);  // focusing clears the urgency, in the record and on the window
    drain();
    EXPECT_EQ(a->isurgent, 0);
    EXPECT_FALSE(hintflags(wa.win) & XUrgencyHint);
    EXPECT_TRUE(hintflags(wa.win) & InputHint);
}

// Focusing an urgent client clears its urgency from the hints kept: focus() waits for no reply.
TEST_F(Props, FocusOfAnUrgentClientWaitsForNothing) {
    WindowSpec spec;
    spec.wmhints = wmhints(InputHint);
    Client *a = add(spec);
    add(spec);
    XWMHints urgent = wmhints(InputHint | XUrgencyHint);
    XSetWMHints(cdpy, window(a).win, &urgent);
    drain();
    ASSERT_EQ(a->isurgent, 1);
    XSync(dpy, False);
    unsigned long next = XNextRequest(dpy);
    focus(a);
    EXPECT_EQ(XNextRequest(dpy), next) << "no request made, nor a reply awaited";
    drain();
    EXPECT_FALSE(hintflags(window(a).win) & XUrgencyHint);
    EXPECT_TRUE(hintflags(window(a).win) & InputHint);
}

TEST_F(Props, ActivationRequestMakesUrgentOnly) {
    WindowSpec spec;
    spec.wmhints = wmhints(InputHint);
    Client *a = add(spec), *b = add(spec);
    TestWindow &wa = window(a), &wb = window(b);
    std::vector<Window> before = stacking(cdpy);
    changes(wa, "WM_HINTS");
    message(wa.win, "_NET_ACTIVE_WINDOW", 1);
    EXPECT_EQ(a->isurgent, 1);
    EXPECT_TRUE(hintflags(wa.win) & XUrgencyHint);
    EXPECT_EQ(selmon->sel, b) << "neither focused";
    EXPECT_EQ(stacking(cdpy), before) << "nor raised";
    EXPECT_EQ(changes(wa, "WM_HINTS"), 1);

    message(wa.win, "_NET_ACTIVE_WINDOW", 1);  // already urgent
    EXPECT_EQ(changes(wa, "WM_HINTS"), 0);
    changes(wb, "WM_HINTS");
    message(wb.win, "_NET_ACTIVE_WINDOW", 1);  // the selected client
    EXPECT_EQ(b->isurgent, 0);
    EXPECT_EQ(changes(wb, "WM_HINTS"), 0);
    TestWindow &other = make();  // never mapped
    message(other.win, "_NET_ACTIVE_WINDOW", 1);
    EXPECT_EQ(changes(other, "WM_HINTS"), 0);
}

// Only a format-32 message holds the longs kiv reads: the bytes of one sent as 8- or 16-bit
// items ask for nothing, even where they spell a request in the layout of the host's long.
TEST_F(Props, MessagesOfAnotherFormatAreIgnored) {
    WindowSpec spec;
    spec.wmhints = wmhints(InputHint);
    Client *a = add(spec);
    add(spec);
    TestWindow &wa = window(a);
    auto full = static_cast<long>(atom(cdpy, fs));
    for (int format : {8, 16}) {
        SCOPED_TRACE(format);
        message(wa.win, "_NET_ACTIVE_WINDOW", 1, 0, 0, format);
        EXPECT_EQ(a->isurgent, 0);
        EXPECT_FALSE(hintflags(wa.win) & XUrgencyHint);
        message(wa.win, "_NET_WM_STATE", 1, full, 0, format);
        EXPECT_FALSE(a->isfullscreen);
        message(wa.win, "_NET_WM_STATE", 2, 0, full, format);
        EXPECT_FALSE(a->isfullscreen);
    }
    message(wa.win, "_NET_WM_STATE", 1, full);
    EXPECT_TRUE(a->isfullscreen) << "the same request in format 32";
}

TEST_F(Props, UrgencyWithoutWmHintsStaysInTheRecord) {
    Client *a = add();
    add();
    TestWindow &wa = window(a);
    changes(wa, "WM_HINTS");
    message(wa.win, "_NET_ACTIVE_WINDOW", 1);
    EXPECT_EQ(a->isurgent, 1);
    EXPECT_EQ(changes(wa, "WM_HINTS"), 0) << "no hints to write the flag into";
    EXPECT_EQ(hintflags(wa.win), -1);
}

// ---------------------------------------------------------------------------------------------
// fullscreen

TEST_F(Props, FullscreenToggleInAndOutRestores) {
    Client *other = add();
    Client *c = add();
    TestWindow &w = window(c);
    XWindowChanges wc{};
    wc.border_width = 3;
    XConfigureWindow(cdpy, w.win, CWBorderWidth, &wc);
    drain();
    arrange(selmon);
    flush();
    XSync(dpy, False);
    Rect tiled = rootgeom(cdpy, w.win);
    ASSERT_EQ(borderwidth(cdpy, w.win), 3);
    ASSERT_FALSE(c->isfloating);

    Rect half = rootgeom(cdpy, other->win);
    fullscreen(c, 2);
    EXPECT_TRUE(c->isfullscreen);
    EXPECT_TRUE(c->isfloating);
    EXPECT_EQ(rootgeom(cdpy, other->win), half) << "entering arranges nothing";
    EXPECT_EQ(netwmstate(w.win), (std::vector<std::string>{fs}));
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(borderwidth(cdpy, w.win), 0);
    EXPECT_TRUE(isabove(cdpy, w.win, other->win));

    fullscreen(c, 2);
    EXPECT_FALSE(c->isfullscreen);
    EXPECT_FALSE(c->isfloating);
    EXPECT_EQ(c->bw, 3);
    EXPECT_EQ(rootgeom(cdpy, w.win), tiled);
    EXPECT_EQ(borderwidth(cdpy, w.win), 3);
    std::optional<Prop> p = getprop(cdpy, w.win, "_NET_WM_STATE");
    ASSERT_TRUE(p) << "written with no element";
    EXPECT_TRUE(p->longs.empty());
    EXPECT_EQ(p->type, XA_ATOM);
    EXPECT_EQ(p->format, 32);
}

TEST_F(Props, FullscreenOfAFloatingClientReturnsToItsPlace) {
    WindowSpec spec;
    spec.geom = {100, 100, 300, 200};
    spec.klass = "Gimp";
    Client *c = add(spec);
    fullscreen(c, 1);
    EXPECT_EQ(rootgeom(cdpy, c->win), (Rect{0, 0, 1280, 800}));
    fullscreen(c, 0);
    EXPECT_TRUE(c->isfloating);
    EXPECT_EQ(rootgeom(cdpy, c->win), (Rect{100, 100, 300, 200}));

    // a request honoured while fullscreen saves, coordinate by coordinate, the fullscreen
    // value as the one to return to
    fullscreen(c, 1);
    XWindowChanges wc{};
    wc.width = 500;
    XConfigureWindow(cdpy, c->win, CWWidth, &wc);
    drain();
    EXPECT_EQ(rootgeom(cdpy, c->win), (Rect{0, 0, 500, 800}));
    fullscreen(c, 0);
    EXPECT_EQ(rootgeom(cdpy, c->win), (Rect{100, 100, 1280, 200}));
}

TEST_F(Props, FullscreenMessagesChangeOnlyWhatDiffers) {
    Client *c = add();
    TestWindow &w = window(c);
    changes(w, "_NET_WM_STATE");
    fullscreen(c, 0);  // remove on a normal client
    EXPECT_EQ(changes(w, "_NET_WM_STATE"), 0);
    fullscreen(c, 1);
    EXPECT_TRUE(c->isfullscreen);
    EXPECT_EQ(changes(w, "_NET_WM_STATE"), 1);
    fullscreen(c, 1);  // add on a fullscreen client
    EXPECT_EQ(changes(w, "_NET_WM_STATE"), 0);
    fullscreen(c, 7);  // any other action removes
    EXPECT_FALSE(c->isfullscreen);
    EXPECT_EQ(changes(w, "_NET_WM_STATE"), 1);

    message(c->win, "_NET_WM_STATE", 1, 0, static_cast<long>(atom(cdpy, fs)));
    EXPECT_TRUE(c->isfullscreen) << "the second property slot counts too";
    message(c->win, "_NET_WM_STATE", 0, static_cast<long>(atom(cdpy, "_NET_WM_STATE_ABOVE")));
    EXPECT_TRUE(c->isfullscreen) << "other states are ignored";
    EXPECT_EQ(changes(w, "_NET_WM_STATE"), 1);
}

TEST_F(Props, FullscreenAskedBeforeMapping) {
    WindowSpec first, second;
    first.state = {fs, "_NET_WM_STATE_ABOVE"};
    second.state = {"_NET_WM_STATE_ABOVE", fs};
    Client *a = add(first), *b = add(second);
    EXPECT_TRUE(a->isfullscreen);
    EXPECT_EQ(rootgeom(cdpy, a->win), (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(netwmstate(a->win), (std::vector<std::string>{fs})) << "other states overwritten";
    EXPECT_FALSE(b->isfullscreen) << "only the first atom counts";

    setatoms(b->win, "_NET_WM_STATE", {fs});  // after adoption: only the message counts
    drain();
    EXPECT_FALSE(b->isfullscreen);
}

TEST_F(Props, AtomPropertiesMustBe32Bit) {
    // the right type with format 8: read as longs it would run past the data
    TestWindow &w = make();
    std::string bytes(3, '\x01');
    settext(w.win, "_NET_WM_STATE", "ATOM", bytes);
    settext(w.win, "_NET_WM_WINDOW_TYPE", "ATOM", bytes);
    Client *c = adopt(w);
    EXPECT_EQ(getatomprop(c, netatom[NetWMState]), static_cast<Atom>(None));
    EXPECT_EQ(getatomprop(c, netatom[NetWMWindowType]), static_cast<Atom>(None));
    EXPECT_FALSE(c->isfullscreen);
    EXPECT_EQ(getatomprop(c, XA_WM_NAME), static_cast<Atom>(None)) << "absent";
}

// ---------------------------------------------------------------------------------------------
// window type and transient-for

TEST_F(Props, DialogTypeFloats) {
    WindowSpec dialog;
    dialog.windowtype = {"_NET_WM_WINDOW_TYPE_DIALOG"};
    Client *d = add(dialog);
    EXPECT_TRUE(d->isfloating);

    Client *t = add(), *u = add();
    ASSERT_FALSE(t->isfloating);
    Rect before = rootgeom(cdpy, u->win);
    setatoms(t->win, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DIALOG"});
    drain();
    EXPECT_TRUE(t->isfloating);
    EXPECT_EQ(rootgeom(cdpy, u->win), before) << "the layout changes at the next arrangement";
    arrange(selmon);
    flush();
    XSync(dpy, False);
    EXPECT_EQ(rootgeom(cdpy, u->win), (Rect{0, 0, 1280, 800}));
}

TEST_F(Props, TransientForAManagedClientFloats) {
    Client *parent = add(), *c = add();
    Rect half = rootgeom(cdpy, parent->win);
    ASSERT_LT(half.w, 1280);
    TestWindow &stranger = make();  // never mapped: not a client
    XSetTransientForHint(cdpy, c->win, stranger.win);
    drain();
    EXPECT_FALSE(c->isfloating);
    EXPECT_EQ(rootgeom(cdpy, parent->win), half);

    XSetTransientForHint(cdpy, c->win, parent->win);
    drain();
    EXPECT_TRUE(c->isfloating);
    EXPECT_EQ(rootgeom(cdpy, parent->win), (Rect{0, 0, 1280, 800})) << "re-arranged at once";

    WindowSpec spec;
    spec.klass = "Gimp";
    Client *f = add(spec);
    XSetTransientForHint(cdpy, f->win, stranger.win);
    drain();
    EXPECT_TRUE(f->isfloating) << "a floating client is left alone";
}

}  // namespace
