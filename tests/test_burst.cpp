// Bursts of events: arranged once, yet ending where an arrangement at every step ends; the enter
// events of kiv's own restacking; the events of client windows heard through the root.
#include "harness.h"  // first: GoogleTest before Xlib

#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "client.h"
#include "config.h"
#include "ctl.h"
#include "defer.h"
#include "kiv.h"
#include "layout.h"
#include "model.h"
#include "wm.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The rule: once kiv has nothing left to read, what it has reached is what an arrangement at
// every step reaches.

// What a user or a client can see of the test's windows, each named by its index.
struct Seen {
    std::vector<Rect> geom;
    std::vector<int> bw;
    std::vector<bool> viewable;
    std::vector<long> state;
    std::vector<int> stacking;     // bottom to top
    std::vector<int> clients;      // _NET_CLIENT_LIST
    int focus, active;             // -1: none of them
    std::vector<bool> clicktaken;  // a plain click on the window goes to kiv: it is not focused
    // Offered the focus by WM_TAKE_FOCUS, of those that list it. How many offers there are
    // depends on timing even step by step: each FocusIn that kiv reads of a window that it
    // no longer has selected makes one more offer to the selected one.
    std::vector<bool> offered;
    std::vector<int> closes;   // WM_DELETE_WINDOW messages received
    std::vector<long> urgent;  // WM_HINTS' urgency flag; -1: no WM_HINTS
    // What the desktop switches write: each window's _NET_WM_STATE and _NET_WM_DESKTOP (-1:
    // none), the root's _NET_CURRENT_DESKTOP (-1: none), _NET_CLIENT_LIST_STACKING and
    // _NET_WORKAREA, and _KIV_STATE with the windows named by index.
    std::vector<std::vector<std::string>> netstate;
    std::vector<long> desktop;
    long current;
    std::vector<int> clientstacking;
    std::vector<long> workarea;
    std::string kivstate;
    bool operator==(const Seen &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Seen &s) {
    auto list = [&](const char *what, const auto &v) {
        os << what << ":";
        for (const auto &x : v) {
            os << " " << x;
        }
        os << "\n";
    };
    list("geometry", s.geom);
    list("border", s.bw);
    list("viewable", s.viewable);
    list("WM_STATE", s.state);
    list("stacking", s.stacking);
    list("client list", s.clients);
    list("click taken", s.clicktaken);
    list("offered the focus", s.offered);
    list("closes", s.closes);
    list("urgent", s.urgent);
    os << "_NET_WM_STATE:";
    for (const auto &v : s.netstate) {
        os << " [";
        for (const std::string &a : v) {
            os << " " << a;
        }
        os << " ]";
    }
    os << "\n";
    list("_NET_WM_DESKTOP", s.desktop);
    list("_NET_CLIENT_LIST_STACKING", s.clientstacking);
    list("_NET_WORKAREA", s.workarea);
    os << "_NET_CURRENT_DESKTOP " << s.current << "\n_KIV_STATE " << s.kivstate << "\n";
    return os << "focus " << s.focus << ", active " << s.active << "\n";
}

// A script's view of the test client: windows by index, created and mapped on demand.
struct Script {
    Display *d;
    std::function<void()> drain;
    std::function<void()> serve;  // kiv serves what it has read, without waiting for the client
    WindowPool &wins;

    TestWindow &make(WindowSpec spec = {}) { return wins.make(spec); }
    // n new windows mapped at once: one burst of map requests
    void mapmany(int n, WindowSpec spec = {}) { wins.mapmany(n, spec); }
    void transient(size_t parent) {
        WindowSpec spec;
        spec.geom = {40, 40, 150, 90};
        spec.transientfor = wins[parent].win;
        make(spec).map();
    }
    void destroy(size_t i) { wins[i].destroy(); }
    void pointer(int x, int y) { warppointer(d, x, y); }
    void unmap(size_t i) { wins[i].unmap(); }
    void key(unsigned int mods, KeySym sym) { presskey(d, mods, sym); }
    void fullscreen(size_t i, long action) { askfullscreen(d, wins[i].win, action); }
    void request(size_t i, unsigned int mask, XWindowChanges wc) {
        XConfigureWindow(d, wins[i].win, mask, &wc);
        XSync(d, False);
    }
    // a window of the client's that no window manager manages: a menu, a tooltip
    void popup(Rect geom) { make(WindowSpec{.geom = geom, .overrideredirect = true}).map(); }
    void raise(size_t i) { XRaiseWindow(d, wins[i].win); }
    void lower(size_t i) { XLowerWindow(d, wins[i].win); }
    void urgent(size_t i) {
        XWMHints h{};
        h.flags = XUrgencyHint;
        XSetWMHints(d, wins[i].win, &h);
    }
    void maxsize(size_t i, int w, int h) {
        XSizeHints hints{};
        hints.flags = PMaxSize;
        hints.max_width = w;
        hints.max_height = h;
        XSetWMNormalHints(d, wins[i].win, &hints);
    }
    // A Mod1 drag with button 1 (move) or 3 (resize), from a point along a path. kiv serves
    // the press, and with it the drag to its end, while the server still holds the motions.
    void drag(unsigned int button, Point from, const std::vector<Point> &path) {
        queuedrag(d, button, from, path);
        serve();
    }
    // A window of the dock type with a partial strut, mapped.
    void dock(Rect geom, const std::vector<long> &partial) {
        TestWindow &w = make({.geom = geom, .windowtype = {"_NET_WM_WINDOW_TYPE_DOCK"}});
        strut(wins.size() - 1, partial);
        w.map();
    }
    void strut(size_t i, std::vector<long> partial) {
        XChangeProperty(d, wins[i].win, atom(d, "_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char *>(partial.data()),
                        static_cast<int>(partial.size()));
        XSync(d, False);
    }
    // A message to the root as a pager sends it, about window i (the root when i < 0).
    void pager(const char *type, int i, long l0, long l1 = 0) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = i < 0 ? DefaultRootWindow(d) : wins[static_cast<size_t>(i)].win;
        ev.xclient.message_type = atom(d, type);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = l0;
        ev.xclient.data.l[1] = l1;
        XSendEvent(d, DefaultRootWindow(d), False,
                   SubstructureNotifyMask | SubstructureRedirectMask, &ev);
        XSync(d, False);
    }
    // n changes of window i's properties as fast as the client can make them, ending where the
    // last one leaves them: titles, size hints, then the urgency hint.
    void flood(size_t i, int n) {
        Window w = wins[i].win;
        for (int k = 0; k < n; k++) {
            std::string title = "title " + std::to_string(k);
            XStoreName(d, w, title.c_str());
            XSizeHints h{};
            h.flags = PMinSize;
            h.min_width = 100 + k % 7 * 40;
            h.min_height = 60 + k % 5 * 30;
            XSetWMNormalHints(d, w, &h);
            XWMHints wm{};
            wm.flags = InputHint | (k % 2 ? XUrgencyHint : 0);
            wm.input = True;
            XSetWMHints(d, w, &wm);
        }
        XSync(d, False);
    }

    int index(Window w) const { return wins.index(w); }
    // The text with every window id (0x...) that is one of the windows replaced by its index.
    std::string byindex(const std::string &text) const {
        std::string out;
        for (size_t at = 0; at < text.size();) {
            size_t hex = text.find("0x", at);
            if (hex == std::string::npos) {
                out += text.substr(at);
                break;
            }
            size_t end = text.find_first_not_of("0123456789abcdef", hex + 2);
            end = end == std::string::npos ? text.size() : end;
            int i = end > hex + 2
                        ? index(std::stoul(text.substr(hex + 2, end - hex - 2), nullptr, 16))
                        : -1;
            out += text.substr(at, hex - at) +
                   (i >= 0 ? "#" + std::to_string(i) : text.substr(hex, end - hex));
            at = end;
        }
        return out;
    }

    Seen seen() const {
        Seen s;
        for (const auto &w : wins) {
            bool alive = w->win != None;
            s.geom.push_back(alive ? rootgeom(d, w->win) : Rect{});
            s.bw.push_back(alive ? borderwidth(d, w->win) : -1);
            s.viewable.push_back(alive && isviewable(d, w->win));
            s.state.push_back(alive ? wmstate(d, w->win) : -2);
            s.clicktaken.push_back(alive && buttontaken(d, w->win, Button1, 0));
            s.offered.push_back(alive && w->protocolcount("WM_TAKE_FOCUS") > 0);
            s.closes.push_back(w->protocolcount("WM_DELETE_WINDOW"));
            XWMHints *h = alive ? XGetWMHints(d, w->win) : nullptr;
            s.urgent.push_back(h ? h->flags & XUrgencyHint : -1);
            XFree(h);
            s.netstate.emplace_back();
            std::optional<Prop> p = alive ? getprop(d, w->win, "_NET_WM_STATE") : std::nullopt;
            for (long a : p ? p->longs : std::vector<long>{}) {
                s.netstate.back().push_back(atomname(d, static_cast<Atom>(a)));
            }
            p = alive ? getprop(d, w->win, "_NET_WM_DESKTOP") : std::nullopt;
            s.desktop.push_back(p && !p->longs.empty() ? p->longs[0] : -1);
        }
        Window r = DefaultRootWindow(d);
        std::optional<Prop> p = getprop(d, r, "_NET_CURRENT_DESKTOP");
        s.current = p && !p->longs.empty() ? p->longs[0] : -1;
        p = getprop(d, r, "_NET_CLIENT_LIST_STACKING");
        for (long w : p ? p->longs : std::vector<long>{}) {
            s.clientstacking.push_back(index(static_cast<Window>(w)));
        }
        p = getprop(d, r, "_NET_WORKAREA");
        s.workarea = p ? p->longs : std::vector<long>{};
        p = getprop(d, r, "_KIV_STATE");
        s.kivstate = p ? byindex(p->bytes) : "";
        for (Window w : stacking(d)) {
            if (int i = index(w); i >= 0) {
                s.stacking.push_back(i);
            }
        }
        for (Window w : clientlist(d)) {
            s.clients.push_back(index(w));
        }
        s.focus = index(inputfocus(d));
        s.active = index(activewindow(d));
        return s;
    }
};

struct Sequence {
    const char *what;
    bool twoscreens;
    std::function<void(Script &)> run;  // ends with its last burst drained
    const char *fault = nullptr;        // a known fault of kiv's with the switches on: skipped
};

std::ostream &operator<<(std::ostream &os, const Sequence &s) {
    return os << s.what;
}

constexpr unsigned int mod = Mod1Mask;
// Partial struts of a bar at the top and one at the bottom of the 1280x800 screen.
const std::vector<long> topstrut = {0, 0, 24, 0, 0, 0, 0, 0, 0, 1279, 0, 0};
const std::vector<long> tallstrut = {0, 0, 60, 0, 0, 0, 0, 0, 0, 1279, 0, 0};
const std::vector<long> bottomstrut = {0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 1279};
constexpr long pagersource = 2;  // of _NET_ACTIVE_WINDOW: a pager asks, on the user's behalf

const Sequence sequences[] = {
    {"maps of many windows at once", false,
     [](Script &s) {
         s.mapmany(12);
         s.drain();
         s.mapmany(7);
         s.drain();
     }},
    {"maps and destroys in one burst", false,
     [](Script &s) {
         s.mapmany(6);
         s.drain();
         s.mapmany(4);
         s.destroy(0);
         s.destroy(7);
         s.unmap(3);
         s.destroy(9);
         s.drain();
     }},
    // the client list as each release leaves it, with the windows adopted since at its end:
    // a zoom or a move to another monitor after a release in the same burst changes neither
    {"releases among zooms, maps and moves to the other monitor", true,
     [](Script &s) {
         s.mapmany(6);
         s.drain();
         s.destroy(1);
         s.key(mod, XK_Return);
         s.mapmany(2);
         s.destroy(3);
         s.unmap(4);
         s.key(mod | ShiftMask, XK_period);
         s.destroy(6);
         s.key(mod, XK_Return);
         s.drain();
         s.destroy(0);
         s.key(mod, XK_j);
         s.key(mod, XK_Return);
         s.mapmany(1);
         s.drain();
     }},
    {"a map and the destroy of the new window at once", false,
     [](Script &s) {
         s.mapmany(4);
         s.drain();
         s.mapmany(1);
         s.destroy(4);
         s.drain();
     }},
    {"transients among maps", false,
     [](Script &s) {
         s.mapmany(3);
         s.drain();
         s.transient(1);
         s.mapmany(2);
         s.transient(0);
         s.drain();
         s.destroy(1);
         s.mapmany(1);
         s.drain();
     }},
    {"tag moves and views in a burst", false,
     [](Script &s) {
         s.mapmany(6);
         s.drain();
         s.key(mod | ShiftMask, XK_2);
         s.key(mod, XK_j);
         s.key(mod | ShiftMask, XK_2);
         s.mapmany(2);
         s.key(mod | ControlMask, XK_2);
         s.drain();
         s.key(mod, XK_2);
         s.mapmany(3);
         s.key(mod, XK_Tab);
         s.drain();
     }},
    {"layout and mfact changes with maps", false,
     [](Script &s) {
         s.mapmany(5);
         s.drain();
         s.key(mod, XK_l);
         s.mapmany(2);
         s.key(mod, XK_m);
         s.key(mod, XK_i);
         s.destroy(1);
         s.key(mod, XK_t);
         s.key(mod, XK_h);
         s.key(mod, XK_h);
         s.drain();
         s.key(mod, XK_f);
         s.mapmany(2);
         s.key(mod, XK_space);
         s.drain();
     }},
    {"fullscreen in and out", false,
     [](Script &s) {
         s.mapmany(4);
         s.drain();
         s.fullscreen(2, 1);
         s.mapmany(2);
         s.drain();
         s.mapmany(1);
         s.fullscreen(2, 0);
         s.fullscreen(0, 2);
         s.destroy(5);
         s.drain();
         s.fullscreen(0, 2);
         s.mapmany(1);
         s.drain();
     }},
    {"floating windows raised and restacked", false,
     [](Script &s) {
         WindowSpec dialog;
         dialog.geom = {100, 100, 300, 200};
         dialog.windowtype = {"_NET_WM_WINDOW_TYPE_DIALOG"};
         s.mapmany(3);
         s.mapmany(2, dialog);
         s.drain();
         s.mapmany(2);
         s.key(mod, XK_k);
         s.destroy(6);
         s.mapmany(1, dialog);
         XWindowChanges wc{};
         wc.x = 30;
         wc.y = 20;
         s.request(3, CWX | CWY, wc);
         s.key(mod | ShiftMask, XK_space);
         s.drain();
     }},
    {"a window mapped under the pointer on the monitor not selected", true,
     [](Script &s) {
         s.key(mod, XK_period);
         s.mapmany(1);
         s.drain();
         s.pointer(850, 80);  // into the window on the second monitor: it is selected
         s.drain();
         s.key(mod, XK_comma);  // the first monitor, the pointer left where it is
         s.drain();
         s.transient(0);  // on its parent's monitor, under the pointer
         s.drain();
         s.mapmany(1);
         s.transient(0);
         s.drain();
     }},
    {"other clients' windows raised and lowered among kiv's", false,
     [](Script &s) {
         s.mapmany(4);
         s.popup({100, 100, 80, 40});
         s.drain();
         s.mapmany(2);
         s.raise(4);  // the popup raises itself
         s.key(mod, XK_j);
         s.popup({300, 300, 80, 40});
         s.lower(5);  // redirected: kiv forwards nothing for its own clients
         s.key(mod, XK_Return);
         s.raise(4);
         s.drain();
         s.make().map();
         s.lower(4);
         s.key(mod, XK_k);
         s.destroy(7);
         s.drain();
     }},
    {"hints, urgency and unmaps among maps", false,
     [](Script &s) {
         s.mapmany(5);
         s.drain();
         s.maxsize(1, 300, 200);
         s.urgent(2);
         s.mapmany(1);
         s.unmap(3);
         s.key(mod, XK_f);
         s.maxsize(0, 100, 100);
         s.key(mod, XK_t);
         s.drain();
         s.wins[3].map();
         s.urgent(0);
         s.key(mod, XK_j);
         s.unmap(1);
         s.drain();
     }},
    {"focus by pointer among restacks", false,
     [](Script &s) {
         s.mapmany(3);
         s.drain();
         s.pointer(900, 700);
         s.mapmany(2);
         s.key(mod, XK_j);
         s.pointer(100, 100);
         s.drain();
         s.pointer(1000, 100);
         s.key(mod, XK_Return);
         s.key(mod, XK_m);
         s.pointer(600, 400);
         s.drain();
     }},
    {"many windows destroyed and unmapped at once", false,
     [](Script &s) {
         s.mapmany(24);
         s.drain();
         s.key(mod, XK_j);
         for (size_t i = 0; i < 24; i += (i % 5 == 3 ? 2 : 1)) {
             i % 7 == 2 ? s.unmap(i) : s.destroy(i);
         }
         s.mapmany(2);
         s.drain();
     }},
    {"windows of every kind unmapped at once, then restacked", false,
     [](Script &s) {
         s.mapmany(10);
         s.drain();
         s.transient(1);
         s.transient(4);
         s.fullscreen(6, 1);
         s.popup({300, 300, 80, 40});
         s.drain();
         s.raise(1);
         for (size_t i : {0, 2, 3, 6, 10, 8}) {
             s.unmap(i);
         }
         s.mapmany(2);
         s.key(mod, XK_Return);
         s.drain();
         s.unmap(11);
         s.unmap(4);
         s.key(mod, XK_j);
         s.drain();
     }},
    {"floating, tiled, fullscreen and overlay windows let go in turn among other restacks", false,
     [](Script &s) {
         s.mapmany(5);                            // 0-4 tiled
         s.mapmany(2, {.klass = "Gimp"});         // 5, 6 floating
         s.mapmany(2, {.klass = "mirabel-arm"});  // 7, 8 overlays
         s.transient(3);                          // 9
         s.popup({300, 300, 80, 40});             // 10
         s.drain();
         s.fullscreen(2, 1);
         s.fullscreen(6, 1);
         s.drain();
         for (size_t i : {0, 5, 9, 3, 7, 1}) {
             s.raise(i);
         }
         s.lower(8);
         s.drain();
         for (size_t i : {5, 1, 7, 2, 0, 6, 8, 4}) {
             s.unmap(i);
         }
         s.drain();
         s.key(mod, XK_j);
         s.key(mod, XK_Return);
         s.drain();
     }},
    {"a floating window let go below a menu, then a tiled one", false,
     [](Script &s) {
         s.mapmany(1);                     // 0 tiled
         s.mapmany(1, {.klass = "Gimp"});  // 1 floating
         s.popup({300, 300, 80, 40});      // 2
         s.mapmany(1);                     // 3 tiled
         s.drain();
         s.lower(1);
         s.drain();
         s.unmap(1);
         s.unmap(3);
         s.drain();
     }},
    {"focus moves among many tiled windows", false,
     [](Script &s) {
         s.mapmany(30);
         s.drain();
         for (int i = 0; i < 12; i++) {
             s.key(mod, i % 4 == 3 ? XK_k : XK_j);
         }
         s.key(mod, XK_Return);
         s.drain();
         s.key(mod, XK_j);
         s.drain();
     }},
    {"a monitor's clients sent to the other", true,
     [](Script &s) {
         s.mapmany(4);
         s.drain();
         s.key(mod | ShiftMask, XK_period);
         s.mapmany(2);
         s.key(mod | ShiftMask, XK_period);
         s.key(mod | ShiftMask, XK_period);
         s.drain();
         s.key(mod, XK_period);
         s.mapmany(3);
         s.key(mod | ShiftMask, XK_comma);
         s.destroy(0);
         s.drain();
     }},
    {"drags that move and resize tiled and floating windows", false,
     [](Script &s) {
         WindowSpec dialog;
         dialog.geom = {700, 300, 300, 200};
         dialog.windowtype = {"_NET_WM_WINDOW_TYPE_DIALOG"};
         s.mapmany(3);
         s.mapmany(1, dialog);
         s.drain();
         s.drag(Button1, {200, 300}, {{260, 330}, {400, 360}, {420, 380}});  // the master floats
         s.drain();
         s.drag(Button3, {800, 350}, {{900, 500}, {1000, 600}});  // the dialog grows
         s.mapmany(1);
         s.key(mod, XK_j);
         s.drain();
         s.drag(Button1, {1000, 100}, {{990, 110}, {5, 5}, {3, 3}});  // a tiled one, snapped
         s.destroy(1);
         s.drain();
         s.drag(Button3, {100, 600}, {{130, 620}, {2000, 2000}});
         s.key(mod, XK_space);
         s.drain();
     }},
    {"a window dragged onto the other monitor", true,
     [](Script &s) {
         WindowSpec dialog;
         dialog.geom = {100, 100, 300, 200};
         dialog.windowtype = {"_NET_WM_WINDOW_TYPE_DIALOG"};
         s.mapmany(2);
         s.mapmany(1, dialog);
         s.drain();
         s.drag(Button1, {250, 200}, {{300, 220}, {700, 220}, {1000, 240}});
         s.mapmany(1);
         s.drain();
         s.drag(Button1, {200, 400}, {{240, 420}, {900, 300}});  // a tiled one goes over too
         s.drain();
     }},
    {"dock struts appear, change and go", false,
     [](Script &s) {
         s.mapmany(3);
         s.drain();
         s.dock({0, 0, 1280, 24}, topstrut);
         s.mapmany(1);
         s.drain();
         s.strut(3, tallstrut);
         s.key(mod, XK_j);
         s.dock({0, 770, 1280, 30}, bottomstrut);
         s.drain();
         s.strut(3, topstrut);
         s.mapmany(1);
         s.drain();
         s.destroy(3);
         s.strut(5, tallstrut);
         s.key(mod, XK_m);
         s.drain();
         s.unmap(5);
         s.drain();
     }},
    {"docks lowered and raised again by togglebar", false,
     [](Script &s) {
         s.mapmany(2);
         s.drain();
         s.dock({0, 0, 1280, 24}, topstrut);
         s.drain();
         s.dock({0, 770, 1280, 30}, bottomstrut);
         s.drain();
         s.key(mod, XK_b);  // the docks go below every window, their space given back
         s.drain();
         s.key(mod, XK_b);
         s.mapmany(1);
         s.drain();
     },
     nullptr},
    {"a pager's desktop messages", false,
     [](Script &s) {
         s.mapmany(4);
         s.drain();
         s.pager("_NET_CURRENT_DESKTOP", -1, 2);
         s.pager("_NET_WM_DESKTOP", 0, 2);
         s.pager("_NET_ACTIVE_WINDOW", 1, pagersource);  // on a desktop not shown
         s.drain();
         s.pager("_NET_WM_DESKTOP", 2, 0xFFFFFFFF);  // every desktop
         s.pager("_NET_CLOSE_WINDOW", 3, 0);
         s.pager("_NET_CURRENT_DESKTOP", -1, 0);
         s.mapmany(1);
         s.pager("_NET_ACTIVE_WINDOW", 0, pagersource);
         s.drain();
         s.pager("_NET_WM_DESKTOP", 1, 5);
         s.pager("_NET_CURRENT_DESKTOP", -1, 5);
         s.pager("_NET_WM_DESKTOP", 1, 4);
         s.pager("_NET_CLOSE_WINDOW", 1, 0);
         s.key(mod, XK_j);
         s.pager("_NET_ACTIVE_WINDOW", 4, 1);  // an application asks
         s.drain();
         s.pager("_NET_CURRENT_DESKTOP", -1, 99);  // no such desktop
         s.pager("_NET_WM_DESKTOP", 4, 99);
         s.pager("_NET_ACTIVE_WINDOW", 2, pagersource);
         s.drain();
     }},
    {"tags toggled and moved with urgency among them", false,
     [](Script &s) {
         s.mapmany(4);
         s.drain();
         s.key(mod | ControlMask | ShiftMask, XK_3);  // in view still, on a tag more
         s.urgent(1);
         s.key(mod, XK_j);
         s.key(mod | ShiftMask, XK_0);  // every tag
         s.pager("_NET_WM_DESKTOP", 1, 4);
         s.drain();
         s.key(mod, XK_5);
         s.urgent(2);
         s.pager("_NET_WM_DESKTOP", 2, 4);
         s.destroy(1);
         s.key(mod | ControlMask | ShiftMask, XK_1);
         s.drain();
         s.key(mod, XK_1);
         s.mapmany(1);
         s.key(mod | ControlMask | ShiftMask, XK_5);
         s.drain();
     }},
    {"a window sent to the other monitor among tag changes", true,
     [](Script &s) {
         s.mapmany(3);
         s.drain();
         s.urgent(0);
         s.key(mod | ShiftMask, XK_period);
         s.key(mod | ControlMask | ShiftMask, XK_2);
         s.drain();
         s.key(mod, XK_period);
         s.key(mod | ShiftMask, XK_comma);
         s.mapmany(1);
         s.drain();
     }},
    {"runs of activations of windows on several tags", false,
     [](Script &s) {
         s.mapmany(7);
         s.drain();
         for (int i = 0; i < 7; i++) {
             s.pager("_NET_WM_DESKTOP", i, 1 + i % 3);  // tags 2, 3 and 4
         }
         s.key(mod | ShiftMask, XK_3);  // the focused window, with the switches off too
         s.urgent(1);
         s.urgent(5);
         s.drain();
         for (int k = 0; k < 60; k++) {  // one run, every activation viewing another tag
             s.pager("_NET_ACTIVE_WINDOW", (k * 5 + k / 7) % 7, k % 9 == 4 ? 0 : pagersource);
         }
         s.drain();
         s.key(mod, XK_Tab);  // the view before, and the top of its focus stack
         s.drain();
         s.key(mod | ControlMask, XK_2);  // a view of two tags
         s.pager("_NET_ACTIVE_WINDOW", 2, pagersource);
         s.pager("_NET_ACTIVE_WINDOW", 3, pagersource);  // shown, in a view of two tags
         s.pager("_NET_ACTIVE_WINDOW", 4, pagersource);
         s.pager("_NET_ACTIVE_WINDOW", 1, 1);  // an application's: urgency only
         s.pager("_NET_ACTIVE_WINDOW", 6, pagersource);
         s.key(mod, XK_j);
         s.pager("_NET_ACTIVE_WINDOW", 0, pagersource);
         s.pager("_NET_ACTIVE_WINDOW", 0, pagersource);  // shown and focused already
         s.pager("_NET_ACTIVE_WINDOW", 5, pagersource);
         s.drain();
         s.mapmany(2);  // on the tag in view, then one run with them
         s.urgent(8);
         s.drain();
         for (int k = 0; k < 30; k++) {
             s.pager("_NET_ACTIVE_WINDOW", (k * 3) % 9, pagersource);
         }
         s.key(mod, XK_Tab);
         s.drain();
         s.pager("_NET_WM_DESKTOP", 7, 0xFFFFFFFF);  // on every tag: no run holds them
         s.transient(0);                             // floating
         s.drain();
         for (int k = 0; k < 20; k++) {
             s.pager("_NET_ACTIVE_WINDOW", (k * 4) % 10, pagersource);
         }
         s.drain();
         s.destroy(9);
         s.pager("_NET_WM_DESKTOP", 7, 5);
         s.drain();
         for (int k = 0; k < 40; k++) {  // the last run, with nothing after it
             s.pager("_NET_ACTIVE_WINDOW", (k * 7 + k / 5) % 9, pagersource);
         }
         s.drain();
     }},
    {"a pager's messages on two monitors", true,
     [](Script &s) {
         s.mapmany(2);
         s.key(mod, XK_period);
         s.mapmany(2);
         s.drain();
         s.pager("_NET_ACTIVE_WINDOW", 0, pagersource);  // on the other monitor
         s.pager("_NET_WM_DESKTOP", 2, 1);
         s.drain();
         s.pager("_NET_CURRENT_DESKTOP", -1, 1);
         s.pager("_NET_ACTIVE_WINDOW", 2, pagersource);
         s.pager("_NET_CLOSE_WINDOW", 3, 0);
         s.drain();
     }},
    {"configure requests of windows kiv does not manage", false,
     [](Script &s) {
         s.mapmany(2);
         s.drain();
         s.make();  // 2: never mapped
         XWindowChanges wc{};
         wc.x = 50;
         wc.y = 60;
         wc.width = 300;
         wc.height = 200;
         wc.border_width = 3;
         s.request(2, CWX | CWY | CWWidth | CWHeight, wc);
         s.request(2, CWBorderWidth, wc);
         wc.sibling = s.wins[0].win;
         wc.stack_mode = Above;
         s.request(2, CWSibling | CWStackMode, wc);
         s.mapmany(1);
         wc.stack_mode = Below;
         s.request(2, CWStackMode, wc);
         s.drain();
         s.make();  // 4: its requests before and after its map request, in one burst
         wc.x = 500;
         s.request(4, CWX | CWY | CWWidth, wc);
         s.wins[4].map();
         wc.y = 400;
         s.request(4, CWY | CWHeight | CWBorderWidth, wc);
         s.key(mod, XK_j);
         s.drain();
         s.wins[2].map();  // adopted at last
         wc.width = 10;
         s.request(2, CWWidth, wc);
         wc.sibling = s.wins[3].win;
         wc.stack_mode = Above;
         s.request(2, CWSibling | CWStackMode, wc);  // a managed window's request now
         s.make();                                   // 5
         s.request(5, CWX | CWY, wc);
         s.drain();
     }},
    {"floods of property changes", false,
     [](Script &s) {
         s.mapmany(4);
         s.drain();
         s.flood(1, 200);
         s.key(mod, XK_j);
         s.flood(2, 150);
         s.drain();
         s.flood(0, 100);
         s.mapmany(1);
         s.flood(4, 60);
         s.destroy(1);
         s.flood(3, 61);
         s.drain();
     }},
    {"a flood of strut changes", false,
     [](Script &s) {
         s.mapmany(2);
         s.dock({0, 0, 1280, 24}, topstrut);
         s.drain();
         for (long k = 0; k < 120; k++) {
             s.strut(2, {0, 0, 10 + k % 50, 0, 0, 0, 0, 0, 0, 1279, 0, 0});
         }
         s.mapmany(1);
         s.drain();
     }},
};

// One kiv in this process, started twice on the same server: first arranging at every step,
// then leaving the arrangements of each burst to its end; with every desktop switch off, or
// with those on that a pager, a bar and docks use.
using EquivalenceCase = std::tuple<Sequence, bool>;

struct BurstEquivalence : KivFixture, ::testing::WithParamInterface<EquivalenceCase> {
    BurstEquivalence() {
        if (std::get<0>(GetParam()).twoscreens) {
            screens = {{0, 0, 800, 600}, {800, 0, 640, 480}};
        }
        startinsetup = false;
    }
    void TearDown() override {
        switches(0);
        KivFixture::TearDown();
    }
    static void switches(int on) {
        ewmhdesktops = activation = floattypes = floatabove = docks = ctl = on;
    }

    void SetUp() override {
        if (const char *fault = std::get<0>(GetParam()).fault; fault && std::get<1>(GetParam())) {
            GTEST_SKIP() << fault;
        }
        KivFixture::SetUp();
    }

    Seen play(int defer) {
        deferflush = defer;
        switches(std::get<1>(GetParam()));
        // where the pointer is when kiv starts selects its first monitor: the same for both
        warppointer(cdpy, 3, 3);
        startkiv();
        drain();
        // every other window takes the focus itself too: the messages offering it count; and
        // every window can be asked to close, which would otherwise end the test's connection
        windows.shape = [](WindowSpec &spec, size_t i) {
            if (i % 2 == 0) {
                spec.protocols.emplace_back("WM_TAKE_FOCUS");
            }
            spec.protocols.emplace_back("WM_DELETE_WINDOW");
        };
        Script s{cdpy, [this] { drain(); },
                 [] {
                     XSync(dpy, False);
                     turn();
                 },
                 windows};
        std::get<0>(GetParam()).run(s);
        drain();
        Seen seen = s.seen();
        if (ctl) {  // what the flushes wrote is what the records say, counted afresh
            std::optional<Prop> p = getprop(cdpy, DefaultRootWindow(cdpy), "_KIV_STATE");
            EXPECT_EQ(p ? p->bytes : "", ctlstate());
        }
        // kiv's font set lives as long as its process, which here starts kiv twice: it stays
        // reachable (a trivial static, still there when the leak check runs at exit)
        static std::array<Fnt *, 2> fontsets{};
        fontsets.at(static_cast<size_t>(defer)) = fontset;
        cleanup();  // releases every window and closes kiv's connection
        windows.clear();
        XSync(cdpy, False);
        return seen;
    }
};

TEST_P(BurstEquivalence, EndsWhereAnArrangementAtEveryStepEnds) {
    Seen stepwise = play(0);
    Seen bursts = play(1);
    EXPECT_EQ(bursts, stepwise);
}

INSTANTIATE_TEST_SUITE_P(Burst, BurstEquivalence,
                         ::testing::Combine(::testing::ValuesIn(sequences),
                                            ::testing::Values(false, true)),
                         [](const ::testing::TestParamInfo<EquivalenceCase> &p) {
                             std::string s = std::get<0>(p.param).what;
                             std::replace_if(
                                 s.begin(), s.end(),
                                 [](unsigned char ch) { return !std::isalnum(ch); }, '_');
                             return s + (std::get<1>(p.param) ? "_switches_on" : "_switches_off");
                         });

// ---------------------------------------------------------------------------------------------
// Enter events: those of kiv's own restacking are dropped, without waiting for the server; a
// pointer that moves later still moves the focus.

using BurstFocus = KivFixture;

TEST_F(BurstFocus, RestackingEnterIsDroppedAndALaterCrossingFocuses) {
    TestWindow a(cdpy), b(cdpy), c(cdpy);
    adopt(a);
    adopt(b);
    warppointer(cdpy, 800, 100);  // the stack column, b the master: over a
    drain();
    adopt(c);  // the new master pushes b into the stack column, under the pointer
    ASSERT_EQ(rootgeom(cdpy, b.win), (Rect{704, 0, 576, 400}));
    EXPECT_EQ(inputfocus(cdpy), c.win) << "the crossing that the new tiling caused is dropped";

    warppointer(cdpy, 1279, 799);  // kiv idle: the pointer really moves onto a
    drain();
    EXPECT_EQ(inputfocus(cdpy), a.win);
    EXPECT_EQ(selmon->sel, wintoclient(a.win));
}

// A queue that never runs dry does not hold an arrangement, or what the server is to be told
// of the focus, back for ever: both are done after a bounded number of events.
TEST_F(BurstFocus, ArrangementAndFocusWaitForABoundedNumberOfEvents) {
    TestWindow w(cdpy);
    w.map();
    XSync(dpy, False);  // kiv reads the map request
    XEvent ev{};
    while (ev.type != MapRequest && QLength(dpy) > 0) {
        XNextEvent(dpy, &ev);
        dispatch(&ev);
    }
    ASSERT_EQ(ev.type, MapRequest);
    XSync(dpy, False);
    ASSERT_FALSE(isviewable(cdpy, w.win)) << "adopted, its place and map not sent yet";
    ASSERT_NE(inputfocus(cdpy), w.win) << "its focus not told yet";
    XEvent other{};
    other.xclient.type = ClientMessage;  // of no client's: each is served and changes nothing
    other.xclient.window = root;
    other.xclient.format = 32;
    for (int i = 0; i < 5000; i++) {
        XPutBackEvent(dpy, &other);
    }
    while (QLength(dpy) > 0 && !isviewable(cdpy, w.win)) {
        XNextEvent(dpy, &ev);
        dispatch(&ev);
        XSync(dpy, False);
    }
    EXPECT_GT(QLength(dpy), 0) << "arranged before the queue ran dry";
    EXPECT_EQ(rootgeom(cdpy, w.win), (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(inputfocus(cdpy), w.win);
    EXPECT_EQ(activewindow(cdpy), w.win);
}

// ---------------------------------------------------------------------------------------------
// Client windows select no StructureNotify: the root's SubstructureNotify tells kiv of each
// change, and a client's withdrawal notice goes to the root.

struct StructureCase {
    const char *what;
    std::function<void(Display *, Window)> act;
    bool managed;  // afterwards
    long state;    // WM_STATE afterwards, -1 when the window is gone
};

std::ostream &operator<<(std::ostream &os, const StructureCase &k) {
    return os << k.what;
}

void withdrawalnotice(Display *d, Window w) {
    XEvent ev{};
    ev.xunmap.type = UnmapNotify;
    ev.xunmap.event = DefaultRootWindow(d);
    ev.xunmap.window = w;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ev);
}

const StructureCase structurecases[] = {
    {"unmapped", [](Display *d, Window w) { XUnmapWindow(d, w); }, false, WithdrawnState},
    {"destroyed", [](Display *d, Window w) { XDestroyWindow(d, w); }, false, -1},
    {"reparented away",
     [](Display *d, Window w) {
         Window parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
         XReparentWindow(d, w, parent, 0, 0);
     },
     false, WithdrawnState},
    {"withdrawal notice to the root", withdrawalnotice, true, WithdrawnState},
    {"withdrawn as ICCCM asks",
     [](Display *d, Window w) { XWithdrawWindow(d, w, DefaultScreen(d)); }, false, WithdrawnState},
};

struct BurstStructure : KivFixture, ::testing::WithParamInterface<StructureCase> {};

TEST_P(BurstStructure, EventsOfAClientWindowComeThroughTheRoot) {
    WindowSpec spec;
    spec.eventmask = PropertyChangeMask;  // so that every StructureNotify selected is kiv's
    TestWindow w(cdpy, spec);
    ASSERT_NE(adopt(w), nullptr);
    XWindowAttributes wa;
    ASSERT_TRUE(XGetWindowAttributes(cdpy, w.win, &wa));
    EXPECT_EQ(wa.all_event_masks & StructureNotifyMask, 0) << "kiv selects no StructureNotify";
    EXPECT_TRUE(wa.all_event_masks & EnterWindowMask);

    GetParam().act(cdpy, w.win);
    drain();
    EXPECT_EQ(wintoclient(w.win) != nullptr, GetParam().managed);
    EXPECT_EQ(wmstate(cdpy, w.win), GetParam().state);
    EXPECT_EQ(clientlist(cdpy).size(), GetParam().managed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Burst, BurstStructure, ::testing::ValuesIn(structurecases),
                         [](const ::testing::TestParamInfo<StructureCase> &p) {
                             std::string s = p.param.what;
                             std::replace_if(
                                 s.begin(), s.end(),
                                 [](unsigned char ch) { return !std::isalnum(ch); }, '_');
                             return s;
                         });

// ---------------------------------------------------------------------------------------------
// Nothing for a window whose destruction kiv has read: its id may be another window's by then.

// A client that chooses its windows' ids, as the protocol lets it: it can give a new window
// the id of one it has just destroyed, in the same flush.
struct IdPicker {
    xcb_connection_t *c;
    explicit IdPicker(const std::string &display) : c(xcb_connect(display.c_str(), nullptr)) {}
    ~IdPicker() { xcb_disconnect(c); }
    IdPicker(const IdPicker &) = delete;
    IdPicker &operator=(const IdPicker &) = delete;

    xcb_window_t create(xcb_window_t id, uint16_t bw) {
        xcb_screen_t *s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, s->root, 30, 40, 300, 200, bw,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        return id;
    }
    xcb_window_t create(uint16_t bw) { return create(xcb_generate_id(c), bw); }
    void map(xcb_window_t w) { xcb_map_window(c, w); }
    void destroy(xcb_window_t w) { xcb_destroy_window(c, w); }
    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
};

struct ReuseCase {
    const char *what;
    bool mapped;  // whether the client maps the new window with the old id
};

std::ostream &operator<<(std::ostream &os, const ReuseCase &k) {
    return os << k.what;
}

struct BurstReuse : KivFixture, ::testing::WithParamInterface<ReuseCase> {};

// One flush of one client: map a new window; destroy its managed window w (border width 5);
// create a window with w's id and border width 5; maybe map it. Serving the first map
// re-tiles w and unfocuses it: none of that may reach the window that has w's id now.
TEST_P(BurstReuse, WindowWithTheIdOfADestroyedOneGetsNothingMeantForThatOne) {
    IdPicker p(server->display());
    xcb_window_t w = p.create(5);
    p.map(w);
    p.sync();
    drain();
    ASSERT_NE(wintoclient(w), nullptr);
    ASSERT_EQ(borderwidth(cdpy, w), 0) << "kiv's border width";

    p.map(p.create(0));
    p.destroy(w);
    p.create(w, 5);
    if (GetParam().mapped) {
        p.map(w);
    }
    p.sync();
    drain();
    if (GetParam().mapped) {
        Client *c = wintoclient(w);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->oldbw, 5) << "the border width read at adoption is the window's own";
        unmanage(c, Release::Alive);
        XSync(dpy, False);
    } else {
        EXPECT_EQ(wintoclient(w), nullptr);
        EXPECT_FALSE(buttontaken(cdpy, w, Button1, AnyModifier)) << "no grab of kiv's";
    }
    EXPECT_EQ(borderwidth(cdpy, w), 5);
}

const ReuseCase reusecases[] = {
    {"mapped", true},
    {"left unmapped", false},
};

INSTANTIATE_TEST_SUITE_P(Burst, BurstReuse, ::testing::ValuesIn(reusecases),
                         [](const ::testing::TestParamInfo<ReuseCase> &p) {
                             std::string s = p.param.what;
                             std::replace_if(
                                 s.begin(), s.end(),
                                 [](unsigned char ch) { return !std::isalnum(ch); }, '_');
                             return s;
                         });

}  // namespace
