// What kiv sends once it has nothing left to read: only what differs from what the server was
// last told, the stacking moves that change the order and no more, a view of the server's
// stacking order that agrees with the server, and what goes again when the server refuses it.
#include "harness.h"  // first: GoogleTest before Xlib

#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "config.h"
#include "defer.h"
#include "focus.h"
#include "geom.h"
#include "kiv.h"
#include "layout.h"
#include "model.h"
#include "stacking.h"
#include "tags.h"
#include "wm.h"
#include "xutil.h"

namespace {

const Layout *const tilelayout = &layouts[0];
const Layout *const monoclelayout = &layouts[2];

// The errors the server sends kiv while it is counted, before kiv's own handler sees them.
int refusals;
int (*kivhandler)(Display *, XErrorEvent *);
int counting(Display *d, XErrorEvent *e) {
    refusals++;
    return kivhandler(d, e);
}

struct Defer : KivFixture {
    void TearDown() override {
        XSetErrorHandler(kivhandler ? kivhandler : XSetErrorHandler(nullptr));
        KivFixture::TearDown();
    }
    TestWindow &add(WindowSpec spec = {}) {
        TestWindow &w = windows.make(spec);
        adopt(w);
        return w;
    }
    void countrefusals() {
        refusals = 0;
        kivhandler = XSetErrorHandler(counting);
    }
};

// ---------------------------------------------------------------------------------------------
// A window that moves and comes back within one burst is sent nothing.

TEST_F(Defer, ChangesThatCancelOutSendNothing) {
    for (int i = 0; i < 4; i++) {
        add();
    }
    for (auto &w : windows) {
        w->events();
        w->received.clear();  // what the adoptions made
    }
    Recorder watch(server->display());
    std::vector<Window> order = stacking(cdpy);
    Arg monocle{.v = monoclelayout}, tile{.v = tilelayout};
    Arg more{.i = 1}, fewer{.i = -1};
    setlayout(&monocle);
    incnmaster(&more);
    setlayout(&tile);
    incnmaster(&fewer);
    const Arg tag2{.ui = 2}, tag1{.ui = 1};
    view(&tag2);
    view(&tag1);
    drain();
    for (auto &w : windows) {
        for (const XConfigureEvent &e : w->configures()) {
            ADD_FAILURE() << (e.send_event ? "synthetic " : "real ") << e.width << "x" << e.height
                          << "+" << e.x << "+" << e.y << " bw " << e.border_width;
        }
    }
    EXPECT_EQ(watch.restacks(order), 0);
}

// ---------------------------------------------------------------------------------------------
// Stacking: the moves that change the order, and none that the server refuses.

struct Focusnext {
    const char *what;
    const Layout *layout;
    int windows;
    int moves;  // at most
};

class DeferFocusNext : public Defer, public ::testing::WithParamInterface<Focusnext> {};

TEST_P(DeferFocusNext, MovesOnlyWhatChangesItsPlace) {
    const Focusnext &k = GetParam();
    Arg layout{.v = k.layout};
    setlayout(&layout);
    for (int i = 0; i < k.windows; i++) {
        add();
    }
    std::vector<Window> order = stacking(cdpy);
    Recorder watch(server->display());
    countrefusals();
    for (int step = 0; step < 2 * k.windows; step++) {
        presskey(cdpy, Mod1Mask, step % 3 == 2 ? XK_k : XK_j);
        drain();
        EXPECT_LE(watch.restacks(order), k.moves) << "step " << step;
    }
    EXPECT_EQ(refusals, 0) << "no request the server refuses";
    EXPECT_EQ(knownstacking(), stacking(cdpy));
}

const Focusnext focusnexts[] = {
    {"tiled", &layouts[0], 12, 1},
    {"tiledmany", &layouts[0], 40, 1},
    {"monocle", &layouts[2], 12, 1},
    {"floating", &layouts[1], 6, 1},
};

INSTANTIATE_TEST_SUITE_P(Defer, DeferFocusNext, ::testing::ValuesIn(focusnexts),
                         [](const ::testing::TestParamInfo<Focusnext> &p) {
                             return std::string(p.param.what);
                         });

// A chain in any order: its first window keeps its place among the windows outside the chain,
// which keep theirs among themselves, and the others lie right below it, the second first.
// Orders of up to 40 windows and chains of up to 30 of them (some not in the order), picked by
// a fixed seed: chains nearly in place, which are moved window by window, and chains far from
// it, which are taken out and put back whole.
TEST(StackingOrder, ChainLeavesItsWindowsRightBelowItsFirst) {
    std::mt19937 rng(29);
    for (int round = 0; round < 2000; round++) {
        std::vector<Window> order;
        for (Window w = 1; w <= 1 + rng() % 40; w++) {
            order.push_back(w);
        }
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<Window> pool = order;
        pool.push_back(100);  // no window of the order
        pool.push_back(101);
        std::shuffle(pool.begin(), pool.end(), rng);
        std::vector<Window> chain(pool.begin(),
                                  pool.begin() + 1 + rng() % std::min<size_t>(30, pool.size()));
        if (round % 2) {  // nearly in place: the order the chain leaves, with a window or two moved
            orderchain(order, chain);
            for (unsigned n = rng() % 3; n-- > 0;) {
                std::rotate(order.begin(), order.begin() + rng() % order.size(), order.end());
                std::swap(order[rng() % order.size()], order[rng() % order.size()]);
            }
        }
        std::vector<Window> want = order;
        if (chain.size() > 1 && orderhas(order, chain[0])) {
            std::erase_if(want, [&](Window w) {
                return std::find(chain.begin() + 1, chain.end(), w) != chain.end();
            });
            want.insert(std::find(want.begin(), want.end(), chain[0]), chain.rbegin(),
                        std::prev(chain.rend()));
        }
        orderchain(order, chain);
        ASSERT_EQ(order, want) << "round " << round;
    }
}

// A chain that is the one before with a window moved (a restack after a focus change), on the
// order that one left, or on one where windows moved since or that is another order: the same
// order as a chain in any order gives. Chains of up to 30 windows of orders of up to 40.
TEST(StackingOrder, ChainWithOneWindowMovedIsWhatAnyChainGives) {
    std::mt19937 rng(7);
    auto reference = [](std::vector<Window> order, const std::vector<Window> &chain) {
        if (chain.size() > 1 && orderhas(order, chain[0])) {
            std::erase_if(order, [&](Window w) {
                return std::find(chain.begin() + 1, chain.end(), w) != chain.end();
            });
            order.insert(std::find(order.begin(), order.end(), chain[0]), chain.rbegin(),
                         std::prev(chain.rend()));
        }
        return order;
    };
    for (int round = 0; round < 2000; round++) {
        std::vector<Window> order;
        for (Window w = 1; w <= 2 + rng() % 39; w++) {
            order.push_back(w);
        }
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<Window> chain = order;
        std::shuffle(chain.begin(), chain.end(), rng);
        chain.resize(2 + rng() % std::min<size_t>(29, chain.size() - 1));
        orderchain(order, chain);
        switch (round % 4) {
            case 1:  // a window of the order moved
                orderraise(order, order[rng() % order.size()]);
                break;
            case 2:  // a window of the chain gone
                orderremove(order, chain[rng() % chain.size()]);
                break;
            case 3:  // another order
                std::shuffle(order.begin(), order.end(), rng);
                break;
            default:
                break;
        }
        size_t from = rng() % chain.size(), to = rng() % chain.size();
        Window moved = chain[from];
        chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(from));
        chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(to), moved);
        std::vector<Window> want = reference(order, chain);
        orderchain(order, chain);
        ASSERT_EQ(order, want) << "round " << round;
    }
}

// Layers: the places the layered windows hold go to them sorted by layer, each layer in the
// order it had, the windows not layered staying where they are; a window listed twice is in the
// lower of its layers, and one the order lacks is left out.
TEST(StackingOrder, LayersSortTheirWindowsInThePlacesTheyHold) {
    std::mt19937 rng(4);
    for (int round = 0; round < 2000; round++) {
        std::vector<Window> order;
        for (Window w = 1; w <= 1 + rng() % 40; w++) {
            order.push_back(w);
        }
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<std::pair<Window, signed char>> layer;
        for (unsigned n = rng() % 45; n-- > 0;) {
            layer.emplace_back(1 + rng() % 44, static_cast<signed char>(int(rng() % 6) - 1));
        }
        auto layerof = [&](Window w) {
            int l = 99;
            for (const auto &[x, xl] : layer) {
                l = x == w ? std::min(l, int(xl)) : l;
            }
            return l;
        };
        std::vector<size_t> places;
        std::vector<Window> held;
        for (size_t i = 0; i < order.size(); i++) {
            if (layerof(order[i]) != 99) {
                places.push_back(i);
                held.push_back(order[i]);
            }
        }
        std::stable_sort(held.begin(), held.end(),
                         [&](Window a, Window b) { return layerof(a) < layerof(b); });
        std::vector<Window> want = order;
        for (size_t i = 0; i < places.size(); i++) {
            want[places[i]] = held[i];
        }
        orderlayers(order, layer);
        ASSERT_EQ(order, want) << "round " << round;
    }
}

// ---------------------------------------------------------------------------------------------
// The stacking order kiv knows is the server's, whatever other clients do with their windows.

TEST_F(Defer, KnownStackingFollowsOtherClientsWindows) {
    add();
    add(WindowSpec{.geom = {50, 50, 100, 100}, .windowtype = {"_NET_WM_WINDOW_TYPE_DIALOG"}});
    TestWindow menu(cdpy, WindowSpec{.overrideredirect = true});
    menu.map();
    TestWindow unmapped(cdpy);
    Window holder = XCreateSimpleWindow(cdpy, DefaultRootWindow(cdpy), 0, 0, 10, 10, 0, 0, 0);
    drain();
    EXPECT_EQ(knownstacking(), stacking(cdpy));

    XRaiseWindow(cdpy, menu.win);  // not kiv's: it goes where it asks
    XLowerWindow(cdpy, unmapped.win);
    XWindowChanges wc{};
    wc.sibling = windows[0].win;
    wc.stack_mode = Above;
    XConfigureWindow(cdpy, holder, CWSibling | CWStackMode, &wc);
    XCirculateSubwindowsUp(cdpy, DefaultRootWindow(cdpy));
    drain();
    EXPECT_EQ(knownstacking(), stacking(cdpy));

    add();  // kiv restacks around the others' windows, which stay where they are
    presskey(cdpy, Mod1Mask, XK_j);
    drain();
    EXPECT_EQ(knownstacking(), stacking(cdpy));

    XReparentWindow(cdpy, unmapped.win, holder, 0, 0);
    XDestroyWindow(cdpy, menu.win);
    menu.win = None;
    drain();
    EXPECT_EQ(knownstacking(), stacking(cdpy));
    XReparentWindow(cdpy, unmapped.win, DefaultRootWindow(cdpy), 0, 0);
    presskey(cdpy, Mod1Mask, XK_k);
    drain();
    EXPECT_EQ(knownstacking(), stacking(cdpy));
}

// Most of the root's children destroyed in one burst, among other clients' restacks and new
// windows: the order kiv knows and the one it wants lose each window at its own place.
TEST_F(Defer, KnownStackingFollowsABurstOfDestroys) {
    for (int i = 0; i < 48; i++) {
        add();
    }
    std::vector<Window> others;
    for (int i = 0; i < 8; i++) {
        others.push_back(XCreateSimpleWindow(cdpy, DefaultRootWindow(cdpy), 0, 0, 10, 10, 0, 0, 0));
    }
    drain();
    ASSERT_EQ(knownstacking(), stacking(cdpy));

    for (size_t i = 0; i < 48; i++) {
        if (i % 6 != 5) {
            windows[i].destroy();
        }
        if (i % 8 == 3) {
            XRaiseWindow(cdpy, others[i / 8]);
        }
        if (i % 16 == 7) {
            XDestroyWindow(cdpy, others[i / 16]);
            others[i / 16] =
                XCreateSimpleWindow(cdpy, DefaultRootWindow(cdpy), 0, 0, 10, 10, 0, 0, 0);
        }
    }
    XLowerWindow(cdpy, others[7]);
    drain();
    EXPECT_EQ(knownstacking(), stacking(cdpy));
    std::vector<Window> kivs;
    for (Window w : stacking(cdpy)) {
        if (wintoclient(w)) {
            kivs.push_back(w);
        }
    }
    EXPECT_EQ(kivs.size(), 8u);
    presskey(cdpy, Mod1Mask, XK_j);
    add();
    drain();
    EXPECT_EQ(knownstacking(), stacking(cdpy));
    for (Window w : others) {
        XDestroyWindow(cdpy, w);
    }
}

// A stacking request whose events kiv has not read yet is in its view already: a second
// restack before they come needs no move again, and the moves in flight are not sent twice.
TEST_F(Defer, MovesInFlightCountAsDone) {
    for (int i = 0; i < 6; i++) {
        add();
    }
    std::vector<Window> order = stacking(cdpy);
    Recorder watch(server->display());
    Arg next{.i = 1};
    focusstack(&next);
    flush();
    focusstack(&next);  // before the events of the first are read
    flush();
    XSync(dpy, False);
    EXPECT_EQ(knownstacking(), stacking(cdpy));
    int moves = watch.restacks(order);
    EXPECT_LE(moves, 2);
    drain();
    EXPECT_EQ(knownstacking(), stacking(cdpy));
}

// A raise goes out even when the window is on top of the order kiv knows: a window the server
// made since, which kiv has not read of yet, would stay above it.
TEST_F(Defer, RaiseGoesOutAboveWindowsNotReadOfYet) {
    TestWindow &f =
        add(WindowSpec{.geom = {50, 50, 100, 100}, .windowtype = {"_NET_WM_WINDOW_TYPE_DIALOG"}});
    ASSERT_EQ(knownstacking().back(), f.win);
    Window later = XCreateSimpleWindow(cdpy, DefaultRootWindow(cdpy), 0, 0, 10, 10, 0, 0, 0);
    XSync(cdpy, False);  // made on the server; kiv has read nothing of it
    raisewindow(f.win);
    flush();
    XSync(dpy, False);
    EXPECT_TRUE(isabove(cdpy, f.win, later));
    drain();
    EXPECT_EQ(knownstacking(), stacking(cdpy));
}

// A stacking move the server refuses is not in its order: a window that was to go right below
// another's, destroyed before the request came, stays where it was, and kiv moves it again;
// also when the refusal is read while kiv holds the server grabbed, every error ignored.
class DeferRefusedMove : public Defer, public ::testing::WithParamInterface<bool> {};

TEST_P(DeferRefusedMove, IsNotInTheKnownOrder) {
    TestWindow &a = add();
    TestWindow &x = add();
    TestWindow &y = add();
    TestWindow menu(cdpy, WindowSpec{.overrideredirect = true});
    menu.map();
    drain();
    ASSERT_EQ(stacking(cdpy), (std::vector<Window>{a.win, x.win, y.win, menu.win}));
    focus(wintoclient(a.win));  // a keeps its place, the others go below it: a right below menu
    restack(selmon);
    menu.destroy();  // before kiv's move reaches the server, whose sibling it names
    XSync(cdpy, False);
    countrefusals();
    flush();
    if (GetParam()) {
        ServerGrab grab;  // reads the refusal with its handler in place
    } else {
        XSync(dpy, False);
        ASSERT_GT(refusals, 0) << "the move refused";
    }
    drain();
    EXPECT_EQ(knownstacking(), stacking(cdpy));
    EXPECT_EQ(stacking(cdpy), (std::vector<Window>{x.win, y.win, a.win}));
}

INSTANTIATE_TEST_SUITE_P(Defer, DeferRefusedMove, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return std::string(p.param ? "ReadInAServerGrab" : "Read");
                         });

// The colour of a window's border as the screen shows it, at the outer top-left corner.
unsigned long bordercolour(Display *d, Window w) {
    Rect r = rootgeom(d, w);
    XImage *img = XGetImage(d, DefaultRootWindow(d), r.x, r.y, 1, 1, AllPlanes, ZPixmap);
    unsigned long pixel = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return pixel & 0xffffff;
}

// Two windows mapped in one burst: the one mapped last goes first, and the other, given its
// border in the same flush, shows its colour once that flush is carried out.
TEST_F(Defer, WindowAdoptedBesideTheWaitedForOneHasItsBorderColour) {
    borderpx = 2;
    TestWindow first(cdpy), last(cdpy);
    first.map();
    last.map();
    XSync(cdpy, False);
    XSync(dpy, False);  // both map requests read
    turn();             // one flush
    XSync(dpy, False);
    borderpx = 0;
    ASSERT_EQ(borderwidth(cdpy, first.win), 2);
    EXPECT_EQ(bordercolour(cdpy, first.win), 0x444444ul) << "the normal border colour";
    EXPECT_EQ(bordercolour(cdpy, last.win), 0x005577ul) << "the selected border colour";
}

// A window not kiv's that asks to be moved, then is reparented into another window by its
// client before kiv carries the request out, is left where its new parent's client put it.
TEST_F(Defer, ConfigureRequestOfAWindowReparentedAwayIsDropped) {
    TestWindow other(cdpy), asking(cdpy);
    Window parent = XCreateSimpleWindow(cdpy, DefaultRootWindow(cdpy), 0, 0, 400, 400, 0, 0, 0);
    XMoveWindow(cdpy, asking.win, 300, 300);  // a request to kiv: the window is top-level
    other.map();                              // a map request served before the reparenting is
    XReparentWindow(cdpy, asking.win, parent, 10, 20);
    drain();
    Window r;
    int x, y;
    unsigned int w, h, bw, depth;
    XGetGeometry(cdpy, asking.win, &r, &x, &y, &w, &h, &bw, &depth);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
}

// A place refused with a move whose sibling is gone goes again once the refusal is read,
// though no event comes after it: the loop does not sleep on it.
TEST_F(Defer, RefusedPlaceGoesAgainWithNoEventAfterIt) {
    TestWindow &a = add();
    TestWindow &x = add();
    TestWindow &y = add();
    focus(wintoclient(a.win));
    drain();
    raisewindow(x.win);  // a focused, at the bottom
    raisewindow(y.win);
    drain();
    TestWindow menu(cdpy, WindowSpec{.overrideredirect = true});
    menu.map();
    drain();
    ASSERT_EQ(stacking(cdpy), (std::vector<Window>{a.win, x.win, y.win, menu.win}));
    resize(wintoclient(a.win), 100, 100, 300, 200, 0);
    restack(selmon);  // a keeps its place, the others go below it: a right below menu
    flush();          // a's place and move in one request, not sent yet
    menu.destroy();   // before that request reaches the server
    XEventsQueued(dpy, QueuedAfterReading);  // the destroy read, nothing sent
    ASSERT_GT(QLength(dpy), 0);
    turn();  // serves it: nothing more to send as far as kiv knows
    idle();  // the request is refused, and no event comes
    turn();
    XSync(dpy, False);
    EXPECT_EQ(rootgeom(cdpy, a.win), (Rect{100, 100, 300, 200}));
    EXPECT_EQ(stacking(cdpy), (std::vector<Window>{x.win, y.win, a.win}));
}

// A request made after a read that left events waiting in Xlib's queue goes out before kiv
// sleeps, though what kiv serves next sends nothing: the loop does not wait for a report that
// only that request can bring. Should kiv sleep on it, another client wakes it after a bound.
TEST_F(Defer, RequestMadeWhileEventsWaitedGoesOutBeforeTheWait) {
    add();
    drain();
    auto note = [&](Display *d, const char *name) {
        long v = 1;
        XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char *>(&v), 1);
    };
    note(cdpy, "_KIV_TEST_FIRST");
    XSync(cdpy, False);
    idle();  // reads it: nothing else has come
    turn();
    note(dpy, "_KIV_TEST_OWN");  // kiv's request, still in Xlib's buffer
    note(cdpy, "_KIV_TEST_WAITING");
    XSync(cdpy, False);
    XEventsQueued(dpy, QueuedAfterReading);  // reads the change, sends nothing
    ASSERT_GT(QLength(dpy), 0);
    idle();  // returns at once: an event waits
    turn();  // serves it, which sends nothing

    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    std::string display = server->display();
    std::thread guard([&] {
        pollfd p{stop[0], POLLIN, 0};
        if (poll(&p, 1, 5000) == 0) {  // not answered: wake kiv
            Display *d = XOpenDisplay(display.c_str());
            note(d, "_KIV_TEST_WAKE");
            XCloseDisplay(d);
        }
    });
    idle();
    ASSERT_EQ(write(stop[1], "x", 1), 1);
    guard.join();
    close(stop[0]);
    close(stop[1]);
    ASSERT_GT(QLength(dpy), 0);
    XEvent ev;
    XPeekEvent(dpy, &ev);
    ASSERT_EQ(ev.type, PropertyNotify);
    EXPECT_EQ(ev.xproperty.atom, XInternAtom(dpy, "_KIV_TEST_OWN", False))
        << "kiv slept with its request unsent";
    drain();
}

}  // namespace
