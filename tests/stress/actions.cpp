// The hostile clients' repertoire: one random step of window lifecycles, properties, configure
// requests, messages, synthetic events, focus changes and XTEST input.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <climits>
#include <string>
#include <unordered_set>

#include "stress.h"

namespace {

Rng &R() {
    return W.rng;
}
Window rootwin() {
    return DefaultRootWindow(W.ctl);
}
Display *owner(const Win &w) {
    return W.conns[static_cast<size_t>(w.conn)].dpy;
}
Display *anyconn() {
    return W.conns[static_cast<size_t>(R().below(W.conns.size()))].dpy;
}
// Mostly the window's own client, sometimes another one: any client may act on any window.
Display *actor(const Win &w) {
    return R().chance(85) ? owner(w) : anyconn();
}

std::string hex(Window w) {
    char buf[24];
    snprintf(buf, sizeof buf, "0x%lx", w);
    return buf;
}

Win *pick(bool (*pred)(const Win &)) {
    if (W.wins.empty()) {
        return nullptr;
    }
    for (int tries = 0; tries < 24; tries++) {
        Win &w = W.wins[static_cast<size_t>(R().below(W.wins.size()))];
        if (!pred || pred(w)) {
            return &w;
        }
    }
    return nullptr;
}

bool isunmapped(const Win &w) {
    return !w.mapped;
}
bool ismapped(const Win &w) {
    return w.mapped;
}
bool istoplevel(const Win &w) {
    return w.parent == None;
}
bool isnested(const Win &w) {
    return w.parent != None;
}
// An InputOnly window takes no InputOutput child: the server refuses to put one there.
bool canparent(const Win &w) {
    return !w.inputonly;
}

// Whether kiv treats a border width request of w as a managed client's (and so never changes
// the real border width): w is mapped by its client, a top-level, and nothing muddied that.
bool surelymanaged(const Win &w) {
    return w.mapped && !w.ambiguous && !w.override && !w.tainted && w.parent == None;
}

void forget(const std::unordered_set<Window> &gone) {
    for (Window id : gone) {
        W.dead.push_back(id);
    }
    if (W.dead.size() > 400) {
        W.dead.erase(W.dead.begin(), W.dead.begin() + 200);
    }
    std::erase_if(W.wins, [&](const Win &w) { return gone.count(w.id) != 0; });
}

// Destroying a window destroys its descendants, whichever client made them.
void withdescendants(std::unordered_set<Window> &gone) {
    for (bool grew = true; grew;) {
        grew = false;
        for (const Win &w : W.wins) {
            if (w.parent != None && gone.count(w.parent) && !gone.count(w.id)) {
                gone.insert(w.id);
                grew = true;
            }
        }
    }
}

void mapwin(Display *d, Win &w) {
    if (!w.mapped && !w.ambiguous) {
        w.statedirty = false;  // adoption writes NormalState after this map
    }
    // A parent whose client redirects its children's maps keeps the window unmapped unless
    // that same client maps it: whether it is mapped, and so managed once back at the root,
    // cannot be told from here.
    if (const Win *p = w.parent ? findwin(w.parent) : nullptr; p && p->redirectsubs) {
        w.ambiguous = true;
    }
    w.mapped = true;
    w.pendingmap = true;
    XMapWindow(d, w.id);
}

void unmapwin(Display *d, Win &w) {
    // The map may not have reached kiv yet: it then maps the window after this unmap.
    w.ambiguous = w.pendingmap && !w.override && w.parent == None;
    w.mapped = false;
    XUnmapWindow(d, w.id);
}

int coord(Rng &r) {
    static constexpr int edges[] = {-32768, 32767, -1, 0, 1, 799, 800, 1439, 1440, -5000, 20000};
    return r.chance(85) ? r.range(-400, 1800) : r.pick(edges);
}

int size(Rng &r) {
    static constexpr int edges[] = {1, 2, 32767, 32768, 65535, 3000, 10000};
    return r.chance(85) ? r.range(1, 1200) : r.pick(edges);
}

// Any event mask but button presses, which kiv's grabs own; resize redirection only rarely.
long randommask(Rng &r) {
    long m = static_cast<long>(r.u32() & 0x1ffffff & ~ButtonPressMask);
    return r.chance(10) ? m : m & ~ResizeRedirectMask;
}

// The id Xlib hands out next on d is reuse while this lives: a client may give a window the id
// of one of its own that it destroyed.
struct ReuseId {
    static inline XID wanted = None;
    _XPrivDisplay d;
    XID (*saved)(_XDisplay *);
    ReuseId(Display *dpy, XID id)
        : d(reinterpret_cast<_XPrivDisplay>(dpy)), saved(d->resource_alloc) {
        if (id != None) {
            wanted = id;
            d->resource_alloc = [](_XDisplay *) { return wanted; };
        }
    }
    ~ReuseId() { d->resource_alloc = saved; }
    ReuseId(const ReuseId &) = delete;
    ReuseId &operator=(const ReuseId &) = delete;
};

// A new window of connection conn; with reuse, it takes that id, which conn's own destroyed
// window had.
Win &createwin(int conn, Window parent, bool burst, Window reuse = None) {
    Rng &r = R();
    Display *d = W.conns[static_cast<size_t>(conn)].dpy;
    Win w;
    w.conn = conn;
    w.parent = parent;
    w.override = r.chance(burst ? 2 : 10);
    w.inputonly = !burst && r.chance(4);
    w.ownbw = r.chance(70) ? r.below(4) : (r.chance(90) ? r.range(4, 40) : r.range(41, 2000));
    XSetWindowAttributes a{};
    a.override_redirect = w.override;
    a.event_mask = r.chance(50) ? 0 : randommask(r);
    w.sizeredirect = a.event_mask & ResizeRedirectMask;
    w.redirectsubs = a.event_mask & SubstructureRedirectMask;
    // Painted backgrounds cost the nested server a redraw on every move: keep them rare.
    a.background_pixel = r.u32() & 0xffffff;
    unsigned long bg = r.chance(10) ? CWBackPixel : CWBackPixmap;
    int x = coord(r), y = coord(r);
    auto width = static_cast<unsigned>(size(r)), height = static_cast<unsigned>(size(r));
    ReuseId id(d, reuse);
    if (w.inputonly) {  // no border, no background: it shows nothing
        w.ownbw = 0;
        w.id = XCreateWindow(d, parent ? parent : rootwin(), x, y, width, height, 0, 0, InputOnly,
                             CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    } else {
        w.id = XCreateWindow(d, parent ? parent : rootwin(), x, y, width, height,
                             static_cast<unsigned>(w.ownbw), CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWEventMask | bg, &a);
    }
    W.created++;
    W.wins.push_back(w);
    return W.wins.back();
}

// ---------------------------------------------------------------------------------------------
// Window lifecycles

void actcreate() {
    Rng &r = R();
    int conn = r.below(W.conns.size());
    Window parent = None;
    if (r.chance(10)) {
        if (Win *p = pick(canparent)) {
            parent = p->id;
            conn = r.chance(50) ? conn : p->conn;
        }
    }
    Win &w = createwin(conn, parent, false);
    presetproperties(W.conns[static_cast<size_t>(conn)].dpy, w.id, r, &w);
    bool map = r.chance(75);
    note("create " + hex(w.id) + (w.override ? " override-redirect" : "") +
         (w.inputonly ? " InputOnly" : "") + (parent ? " inside " + hex(parent) : "") +
         (map ? " and map" : ""));
    if (map) {
        mapwin(owner(w), w);
    }
}

void actmap() {
    if (Win *w = pick(isunmapped)) {
        note("map " + hex(w->id));
        mapwin(actor(*w), *w);
    }
}

void actunmap() {
    if (Win *w = pick(ismapped)) {
        note("unmap " + hex(w->id));
        unmapwin(actor(*w), *w);
    }
}

void destroy(Display *d, Window id) {
    std::unordered_set<Window> gone{id};
    withdescendants(gone);
    XDestroyWindow(d, id);
    forget(gone);
}

void actdestroy() {
    if (Win *w = pick(nullptr)) {
        note("destroy " + hex(w->id));
        destroy(actor(*w), w->id);
    }
}

// Races: the map request reaches kiv after the window has changed again.
void actrace() {
    Rng &r = R();
    Win *w = pick(isunmapped);
    if (!w) {
        return;
    }
    Display *d = actor(*w);
    Window id = w->id;
    switch (r.below(4)) {
        case 0:
            note("map and destroy " + hex(id));
            mapwin(d, *w);
            destroy(d, id);
            break;
        case 1:
            note("map and unmap " + hex(id));
            mapwin(d, *w);
            unmapwin(d, *w);
            break;
        case 2:
            note("map, unmap and map " + hex(id));
            mapwin(d, *w);
            unmapwin(d, *w);
            mapwin(d, *w);
            break;
        default:
            note("map, set properties and destroy " + hex(id));
            mapwin(d, *w);
            for (int i = r.below(5); i >= 0; i--) {
                randomproperty(d, id, r);
            }
            if (r.chance(50)) {
                XMoveResizeWindow(d, id, coord(r), coord(r), static_cast<unsigned>(size(r)),
                                  static_cast<unsigned>(size(r)));
            }
            destroy(d, id);
            break;
    }
}

// Destroys a top-level window and at once makes a new one of the same client with its id, and
// maps it; sometimes a new window is mapped first, so that kiv arranges before it reads the
// destroy. kiv's requests for the old window that are on their way may reach the new one: its
// border width is not kiv's to keep.
void reuseid(Win *w) {
    int conn = w->conn;
    Display *d = owner(*w);
    Window id = w->id;
    destroy(d, id);
    Win &n = createwin(conn, None, false, id);
    n.bwdirty = true;
    note(std::string("  new ") + (n.inputonly ? "InputOnly " : "") + "window " + hex(n.id));
    if (n.id == id) {
        mapwin(d, n);
    }
}

void actreuse() {
    Rng &r = R();
    Win *w = pick([](const Win &x) { return x.parent == None && x.mapped && !x.override; });
    if (!w) {
        return;
    }
    note("destroy " + hex(w->id) + " and map a new window with its id");
    if (r.chance(40)) {
        Window keep = w->id;
        Win &first = createwin(w->conn, None, false);  // w is stale from here
        note("  after mapping " + hex(first.id));
        mapwin(owner(first), first);
        w = nullptr;
        for (Win &x : W.wins) {
            w = x.id == keep ? &x : w;
        }
    }
    reuseid(w);
}

bool isancestor(Window anc, Window w) {
    while (w != None) {
        if (w == anc) {
            return true;
        }
        auto it =
            std::find_if(W.wins.begin(), W.wins.end(), [&](const Win &x) { return x.id == w; });
        w = it == W.wins.end() ? None : it->parent;
    }
    return false;
}

void actreparent() {
    Rng &r = R();
    Win *w = pick(r.chance(60) ? istoplevel : isnested);
    if (!w) {
        return;
    }
    Display *d = actor(*w);
    if (w->parent != None) {
        note("reparent " + hex(w->id) + " back to the root");
        XReparentWindow(d, w->id, rootwin(), coord(r), coord(r));
        w->parent = None;
        if (w->mapped && !w->override) {
            w->pendingmap = true;  // the server maps it again, through kiv
            if (!w->ambiguous) {
                w->statedirty = false;
            }
        }
        return;
    }
    Win *p = pick(canparent);
    if (!p || isancestor(w->id, p->id)) {
        return;
    }
    note("reparent " + hex(w->id) + " away into " + hex(p->id));
    w->bwdirty = w->bwdirty || p->redirectsubs;  // kiv's restore would be redirected
    XReparentWindow(d, w->id, p->id, r.range(-50, 300), r.range(-50, 300));
    w->parent = p->id;
}

void actburst() {
    Rng &r = R();
    int room = W.opt.maxwindows - static_cast<int>(W.wins.size());
    int n = std::min(room, r.range(W.opt.burst / 4, W.opt.burst));
    if (n <= 0) {
        return;
    }
    int conn = r.below(W.conns.size());
    Display *d = W.conns[static_cast<size_t>(conn)].dpy;
    note("burst of " + std::to_string(n) + " windows");
    std::vector<Window> made;
    for (int i = 0; i < n; i++) {
        Win &w = createwin(conn, None, true);
        // Nearly all go to a tag that is not in view: a long list of hidden clients. Every
        // visible one costs each later arrangement a round trip, so few are.
        XClassHint ch{const_cast<char *>("burst"),
                      const_cast<char *>(r.chance(97) ? "Firefox" : "kiv-stress")};
        XSetClassHint(d, w.id, &ch);
        if (r.chance(10)) {
            randomproperty(d, w.id, r);
        }
        if (r.chance(90)) {
            mapwin(d, w);
        }
        made.push_back(w.id);
    }
    // All of them managed at once; then most go again, before a key can show their tag.
    if (!barrier()) {
        fail(kivalive() ? "hang: kiv does not answer after a burst" : "kiv ended in a burst");
    }
    std::unordered_set<Window> gone;
    for (Window id : made) {
        if (r.chance(95)) {
            gone.insert(id);
            XDestroyWindow(d, id);
        }
    }
    withdescendants(gone);
    forget(gone);
}

void actmassdestroy() {
    Rng &r = R();
    if (W.wins.size() < 50) {
        return;
    }
    std::unordered_set<Window> gone;
    for (const Win &w : W.wins) {
        if (r.chance(60)) {
            gone.insert(w.id);
        }
    }
    note("destroy " + std::to_string(gone.size()) + " windows at once");
    for (Window id : gone) {
        XDestroyWindow(anyconn(), id);
    }
    withdescendants(gone);
    forget(gone);
}

void actcloseconn() {
    int i = R().below(W.conns.size());
    note("close client connection " + std::to_string(i) + " with its windows");
    XCloseDisplay(W.conns[static_cast<size_t>(i)].dpy);
    std::unordered_set<Window> gone;
    for (const Win &w : W.wins) {
        if (w.conn == i) {
            gone.insert(w.id);
        }
    }
    withdescendants(gone);
    forget(gone);
    W.conns[static_cast<size_t>(i)].dpy = XOpenDisplay(W.display.c_str());
    if (!W.conns[static_cast<size_t>(i)].dpy) {
        fail("cannot reopen a client connection");
    }
}

void actattributes() {
    Rng &r = R();
    Win *w = pick(nullptr);
    if (!w) {
        return;
    }
    Display *d = actor(*w);
    XSetWindowAttributes a{};
    unsigned long mask = CWEventMask | (r.chance(10) && !w->inputonly ? CWBackPixel : 0);
    a.event_mask = randommask(r);
    w->sizeredirect = w->sizeredirect || (a.event_mask & ResizeRedirectMask);
    if (a.event_mask & SubstructureRedirectMask) {
        // kiv's border restore of a window released into this one goes to this client now
        w->redirectsubs = true;
        for (Win &c : W.wins) {
            c.bwdirty = c.bwdirty || c.parent == w->id;
        }
    }
    a.background_pixel = r.u32();
    if (!w->mapped && r.chance(50)) {
        // Only while unmapped: a mapped window's redirect state then stays what it was.
        w->override = !w->override;
        a.override_redirect = w->override;
        mask |= CWOverrideRedirect;
    }
    if (r.chance(30)) {
        a.win_gravity = r.below(11);
        a.bit_gravity = r.below(11);
        mask |= CWWinGravity | CWBitGravity;
    }
    note("attributes of " + hex(w->id) +
         (mask & CWOverrideRedirect ? " override-redirect " + std::to_string(w->override) : ""));
    XChangeWindowAttributes(d, w->id, mask, &a);
    if (r.chance(3)) {  // selecting on the root: redirection and button presses are refused
        XSelectInput(d, rootwin(), static_cast<long>(r.u32() & 0x1ffffff));
        XSelectInput(d, rootwin(), 0);
    }
}

void actstacking() {
    Rng &r = R();
    Win *w = pick(nullptr);
    if (!w) {
        return;
    }
    Display *d = actor(*w);
    note("restack " + hex(w->id));
    switch (r.below(4)) {
        case 0:
            XRaiseWindow(d, w->id);
            break;
        case 1:
            XLowerWindow(d, w->id);
            break;
        case 2:
            XCirculateSubwindows(d, rootwin(), r.below(2));
            break;
        default:
            if (Win *o = pick(nullptr)) {
                Window ws[2] = {w->id, o->id};
                XRestackWindows(d, ws, 2);
            }
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// Properties, configure requests, messages

void actproperty() {
    Rng &r = R();
    Win *w = pick(nullptr);
    if (!w) {
        return;
    }
    Display *d = actor(*w);
    int n = r.chance(90) ? 1 : r.range(2, 30);  // sometimes a storm of changes
    note("properties of " + hex(w->id) + " x" + std::to_string(n));
    for (int i = 0; i < n; i++) {
        randomproperty(d, w->id, r);
    }
}

void acttransientcycle() {
    Rng &r = R();
    Win *a = pick(nullptr), *b = pick(nullptr), *c = pick(nullptr);
    if (!a || !b || !c) {
        return;
    }
    note("transient cycle " + hex(a->id) + " " + hex(b->id) + " " + hex(c->id));
    Window ids[3] = {a->id, b->id, c->id};
    int len = r.range(1, 3);  // 1: a window transient for itself
    for (int i = 0; i < len; i++) {
        Display *d = W.conns[static_cast<size_t>(r.below(W.conns.size()))].dpy;
        XSetTransientForHint(d, ids[i], ids[(i + 1) % len]);
    }
}

void actconfigure() {
    Rng &r = R();
    Win *w = pick(nullptr);
    if (!w) {
        return;
    }
    Display *d = actor(*w);
    unsigned mask = static_cast<unsigned>(r.below(128));  // every combination of the seven bits
    XWindowChanges wc{};
    wc.x = coord(r);
    wc.y = coord(r);
    wc.width = r.chance(5) ? 0 : size(r);
    wc.height = r.chance(5) ? 0 : size(r);
    wc.border_width = r.chance(60) ? w->ownbw : (r.chance(80) ? r.below(50) : r.below(65536));
    Win *sib = pick(nullptr);
    wc.sibling = sib && r.chance(80) ? sib->id : static_cast<Window>(r.u32());
    wc.stack_mode = r.below(r.chance(95) ? 5 : 8);
    if ((mask & CWBorderWidth) && wc.border_width != w->ownbw && !surelymanaged(*w)) {
        w->bwdirty = true;
    }
    if (mask & (CWX | CWY)) {
        w->selfplaced = true;
    }
    w->ownborder = w->ownborder || (mask & CWBorderWidth);
    note("configure " + hex(w->id) + " mask " + std::to_string(mask) + " " + std::to_string(wc.x) +
         "," + std::to_string(wc.y) + " " + std::to_string(wc.width) + "x" +
         std::to_string(wc.height) + " bw " + std::to_string(wc.border_width));
    XConfigureWindow(d, w->id, mask, &wc);
}

long dataword(Rng &r, Window self) {
    // the states the switches act on or keep: attention, above, sticky, hidden (minimize), others
    static const char *const states[] = {"_NET_WM_STATE_DEMANDS_ATTENTION",
                                         "_NET_WM_STATE_ABOVE",
                                         "_NET_WM_STATE_STICKY",
                                         "_NET_WM_STATE_HIDDEN",
                                         "_NET_WM_STATE_SKIP_TASKBAR",
                                         "_NET_WM_STATE_MODAL"};
    switch (r.below(7)) {
        case 0:
            return static_cast<long>(A("_NET_WM_STATE_FULLSCREEN"));
        case 6:
            return static_cast<long>(A(r.pick(states)));
        case 1:
            return r.below(4);
        case 2:
            return static_cast<long>(self);
        case 3:
            return static_cast<int32_t>(r.u32());
        default:
            return r.below(3);
    }
}

// The requests of pagers that kiv answers with the switches on: a desktop to view, a window to
// move to a desktop, a window to activate as a pager does. A window to close is asked of no
// window of the program's own: kiv would kill the connection of one that cannot be asked.
void pagermessage(Rng &r, XClientMessageEvent &m, const Win *w) {
    static const char *const types[] = {"_NET_CURRENT_DESKTOP", "_NET_WM_DESKTOP",
                                        "_NET_ACTIVE_WINDOW", "_NET_CLOSE_WINDOW"};
    if (r.chance(50)) {
        m.message_type = A(r.pick(types));
    }
    if (m.message_type == A("_NET_CLOSE_WINDOW")) {
        m.window = r.chance(50) ? rootwin() : static_cast<Window>(r.u32());
        return;
    }
    if (m.message_type == A("_NET_ACTIVE_WINDOW") && r.chance(60)) {
        m.data.l[0] = 2;
    } else if (m.message_type != A("_NET_ACTIVE_WINDOW") && r.chance(70)) {
        static const long desktops[] = {
            0, 1, 3, 7, 9, -1, static_cast<long>(0xFFFFFFFFUL), static_cast<long>(0x80000000UL),
            -2};
        m.data.l[0] = r.pick(desktops);
    }
    if (m.message_type == A("_NET_CURRENT_DESKTOP") && r.chance(50)) {
        m.window = rootwin();
    } else if (w && r.chance(80)) {
        m.window = w->id;
    }
}

void actmessage() {
    Rng &r = R();
    Win *w = pick(nullptr);
    Window target = w && r.chance(85) ? w->id : static_cast<Window>(r.u32());
    static const char *const types[] = {"_NET_WM_STATE",  "_NET_WM_STATE",   "_NET_ACTIVE_WINDOW",
                                        "WM_PROTOCOLS",   "WM_CHANGE_STATE", "_NET_CLOSE_WINDOW",
                                        "KIV_STRESS_JUNK"};
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = r.chance(95) ? A(r.pick(types)) : static_cast<Atom>(r.u32());
    ev.xclient.format = r.chance(80) ? 32 : (r.chance(50) ? 8 : 16);
    for (long &l : ev.xclient.data.l) {
        l = dataword(r, target);
    }
    if (W.opt.ewmh) {
        pagermessage(r, ev.xclient, w);
    }
    if (w && ev.xclient.message_type == A("_NET_WM_STATE")) {
        w->fullscreened = true;
    }
    Display *d = w ? actor(*w) : anyconn();
    long mask = SubstructureRedirectMask | SubstructureNotifyMask;
    bool toroot = r.chance(85);
    note("client message " + std::to_string(ev.xclient.message_type) + " for " + hex(target));
    XSendEvent(d, toroot ? rootwin() : target, False, toroot ? mask : r.u32() & 0x1ffffff, &ev);
}

// Synthetic events that only a hostile client sends, naming windows of any kind.
void actfake() {
    Rng &r = R();
    Win *w = pick(nullptr);
    if (!w) {
        return;
    }
    Display *d = actor(*w);
    XEvent ev{};
    long mask = SubstructureRedirectMask | SubstructureNotifyMask;
    switch (r.below(7)) {
        case 0:  // the ICCCM withdrawal notice
            ev.xunmap.type = UnmapNotify;
            ev.xunmap.event = rootwin();
            ev.xunmap.window = w->id;
            w->statedirty = true;
            note("withdrawal notice for " + hex(w->id));
            break;
        case 1:
            ev.xdestroywindow.type = DestroyNotify;
            ev.xdestroywindow.event = rootwin();
            ev.xdestroywindow.window = w->id;
            w->tainted = true;
            note("fake DestroyNotify for " + hex(w->id));
            break;
        case 2:
            ev.xmaprequest.type = MapRequest;
            ev.xmaprequest.parent = rootwin();
            ev.xmaprequest.window = r.chance(90) ? w->id : rootwin();
            w->tainted = true;
            note("fake MapRequest for " + hex(ev.xmaprequest.window));
            break;
        case 3:
            ev.xconfigurerequest.type = ConfigureRequest;
            ev.xconfigurerequest.parent = rootwin();
            ev.xconfigurerequest.window = w->id;
            ev.xconfigurerequest.x = coord(r);
            ev.xconfigurerequest.y = coord(r);
            ev.xconfigurerequest.width = r.chance(10) ? 0 : size(r);
            ev.xconfigurerequest.height = r.chance(10) ? 0 : size(r);
            ev.xconfigurerequest.border_width = r.below(100);
            ev.xconfigurerequest.above = static_cast<Window>(r.u32());
            ev.xconfigurerequest.detail = r.below(10);
            ev.xconfigurerequest.value_mask = r.chance(80) ? r.below(128) : r.u32();
            w->bwdirty = true;
            note("fake ConfigureRequest for " + hex(w->id));
            break;
        case 4:
            ev.xproperty.type = PropertyNotify;
            ev.xproperty.window = w->id;
            ev.xproperty.atom = r.chance(50) ? XA_WM_NORMAL_HINTS : A("_NET_WM_WINDOW_TYPE");
            ev.xproperty.state = r.below(2);
            mask = PropertyChangeMask;
            note("fake PropertyNotify for " + hex(w->id));
            XSendEvent(d, w->id, False, mask, &ev);
            return;
        case 5:  // Mod1 and a button on a client: kiv starts a drag that a real release ends
            ev.xbutton.type = ButtonPress;
            ev.xbutton.window = w->id;
            ev.xbutton.root = rootwin();
            ev.xbutton.state = Mod1Mask;
            ev.xbutton.button = r.chance(50) ? Button1 : Button3;
            ev.xbutton.x_root = r.below(1440);
            ev.xbutton.y_root = r.below(600);
            ev.xbutton.same_screen = True;
            note("fake ButtonPress for " + hex(w->id));
            XSendEvent(d, rootwin(), False, ButtonPressMask, &ev);
            return;
        default:
            ev.xcrossing.type = EnterNotify;
            ev.xcrossing.window = w->id;
            ev.xcrossing.root = rootwin();
            ev.xcrossing.mode = r.below(3);
            ev.xcrossing.detail = r.below(5);
            mask = EnterWindowMask;
            note("fake EnterNotify for " + hex(w->id));
            XSendEvent(d, w->id, False, mask, &ev);
            return;
    }
    XSendEvent(d, rootwin(), False, mask, &ev);
}

// Every key binding kiv has, sent as a client's event in every way a client can send one: to
// the root with each mask, to any window, propagated from a nested window, to the pointer
// window or the input focus. kiv must run none (quit, kill a client and start programs too).
struct Binding {
    unsigned mods;
    KeySym sym;
};
constexpr Binding sentbindings[] = {
    {Mod1Mask, XK_p},
    {Mod1Mask | ShiftMask, XK_Return},
    {Mod1Mask, XK_b},
    {Mod1Mask, XK_j},
    {Mod1Mask, XK_k},
    {Mod1Mask, XK_i},
    {Mod1Mask, XK_d},
    {Mod1Mask, XK_h},
    {Mod1Mask, XK_l},
    {Mod1Mask, XK_Return},
    {Mod1Mask, XK_Tab},
    {Mod1Mask | ShiftMask, XK_c},
    {Mod1Mask, XK_t},
    {Mod1Mask, XK_f},
    {Mod1Mask, XK_m},
    {Mod1Mask, XK_space},
    {Mod1Mask | ShiftMask, XK_space},
    {Mod1Mask, XK_0},
    {Mod1Mask | ShiftMask, XK_0},
    {Mod1Mask, XK_comma},
    {Mod1Mask, XK_period},
    {Mod1Mask | ShiftMask, XK_comma},
    {Mod1Mask | ShiftMask, XK_period},
    {Mod1Mask | ShiftMask, XK_q},
};

void actsentkey() {
    Rng &r = R();
    KeySym sym;
    unsigned mods;
    if (r.chance(40)) {  // the tag keys, 1 to 9, each with its four modifier sets
        static constexpr unsigned tagmods[] = {Mod1Mask, Mod1Mask | ControlMask,
                                               Mod1Mask | ShiftMask,
                                               Mod1Mask | ControlMask | ShiftMask};
        sym = XK_1 + static_cast<KeySym>(r.below(9));
        mods = r.pick(tagmods);
    } else {
        const Binding &b = r.pick(sentbindings);
        sym = b.sym;
        mods = b.mods;
    }
    static constexpr unsigned locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
    Win *w = pick(nullptr);
    Display *d = w ? actor(*w) : anyconn();
    XEvent ev{};
    ev.xkey.type = r.chance(90) ? KeyPress : KeyRelease;
    ev.xkey.root = rootwin();
    ev.xkey.keycode = XKeysymToKeycode(W.ctl, sym);
    ev.xkey.state = mods | r.pick(locks);
    ev.xkey.same_screen = True;
    ev.xkey.time = r.chance(50) ? CurrentTime : r.u32();
    static constexpr long rootmasks[] = {SubstructureNotifyMask, SubstructureRedirectMask,
                                         StructureNotifyMask,    PropertyChangeMask,
                                         ButtonPressMask,        PointerMotionMask,
                                         EnterWindowMask,        LeaveWindowMask,
                                         KeyPressMask,           0};
    static constexpr long winmasks[] = {StructureNotifyMask, FocusChangeMask, PropertyChangeMask,
                                        EnterWindowMask,     KeyPressMask,    0};
    Window dest;
    bool propagate = r.chance(30);
    long mask;
    std::string how;
    switch (r.below(5)) {
        case 0:
        case 1:
            dest = rootwin();
            mask = r.chance(90) ? r.pick(rootmasks) : static_cast<long>(r.u32() & 0x1ffffff);
            how = "to the root";
            break;
        case 2:
            dest = w ? w->id : rootwin();
            mask = r.chance(90) ? r.pick(winmasks) : static_cast<long>(r.u32() & 0x1ffffff);
            how = "to a window";
            break;
        case 3: {
            Win *n = pick(isnested);
            dest = n ? n->id : (w ? w->id : rootwin());
            mask = r.chance(80) ? StructureNotifyMask : r.pick(winmasks);
            propagate = true;
            how = "propagated from a nested window";
            break;
        }
        default:
            dest = r.chance(50) ? PointerWindow : InputFocus;
            mask = r.pick(winmasks);
            how = dest == PointerWindow ? "to the pointer window" : "to the input focus";
            break;
    }
    ev.xkey.window = dest == PointerWindow || dest == InputFocus ? rootwin() : dest;
    note(std::string("client-sent key ") + XKeysymToString(sym) + " mods " +
         std::to_string(ev.xkey.state) + " " + how + " mask " + std::to_string(mask));
    XSendEvent(d, dest, propagate, mask, &ev);
}

// ---------------------------------------------------------------------------------------------
// Focus and input

void actfocus() {
    Rng &r = R();
    Win *w = pick(nullptr);
    Window target = None;
    switch (r.below(6)) {
        case 0:
            target = None;
            break;
        case 1:
            target = PointerRoot;
            break;
        case 2:
            target = rootwin();
            break;
        case 3:
            target = W.dead.empty() ? None : W.dead[static_cast<size_t>(r.below(W.dead.size()))];
            break;
        default:
            target = w ? w->id : None;
            break;
    }
    note("XSetInputFocus to " + hex(target));
    XSetInputFocus(w ? actor(*w) : anyconn(), target, r.below(3), CurrentTime);
}

KeyCode kc(KeySym s) {
    return XKeysymToKeycode(W.inp, s);
}

void fakekey(KeyCode k, bool press) {
    XTestFakeKeyEvent(W.inp, k, press, CurrentTime);
}

void motion(int x, int y, unsigned long delay) {
    XTestFakeMotionEvent(W.inp, -1, x, y, delay);
}

void pointanywhere(int *x, int *y) {
    const Head &s = W.opt.screens[static_cast<size_t>(R().below(W.opt.screens.size()))];
    *x = s.x + R().below(s.w);
    *y = s.y + R().below(s.h);
}

// Every binding but those that start programs, kill clients or quit, and those that would show
// tag 9, where the bursts go: kiv tiles each window it adopts on a visible tag with a round trip
// per tiled client, so showing a burst of n windows costs n * n / 2 round trips.
constexpr Binding bindings[] = {
    {Mod1Mask, XK_b},
    {Mod1Mask, XK_j},
    {Mod1Mask, XK_k},
    {Mod1Mask, XK_i},
    {Mod1Mask, XK_d},
    {Mod1Mask, XK_h},
    {Mod1Mask, XK_l},
    {Mod1Mask, XK_Return},
    {Mod1Mask, XK_Tab},
    {Mod1Mask, XK_t},
    {Mod1Mask, XK_f},
    {Mod1Mask, XK_m},
    {Mod1Mask, XK_space},
    {Mod1Mask | ShiftMask, XK_space},
    {Mod1Mask | ShiftMask, XK_0},
    {Mod1Mask, XK_comma},
    {Mod1Mask, XK_period},
    {Mod1Mask | ShiftMask, XK_comma},
    {Mod1Mask | ShiftMask, XK_period},
    {Mod1Mask, XK_1},
    {Mod1Mask, XK_2},
    {Mod1Mask, XK_5},
    {Mod1Mask | ControlMask, XK_3},
    {Mod1Mask | ShiftMask, XK_4},
    {Mod1Mask | ShiftMask, XK_1},
    {Mod1Mask | ControlMask | ShiftMask, XK_9},
    {Mod1Mask | ControlMask, XK_2},
    {0, XK_a},
    {ControlMask, XK_j},
};

void withmods(unsigned mods, bool press) {
    static const std::pair<unsigned, KeySym> keys[] = {
        {ShiftMask, XK_Shift_L}, {ControlMask, XK_Control_L}, {Mod1Mask, XK_Alt_L}};
    for (const auto &[m, sym] : keys) {
        if (mods & m) {
            fakekey(kc(sym), press);
        }
    }
}

void actkey() {
    const Binding &b = R().pick(bindings);
    note(std::string("key ") + XKeysymToString(b.sym) + " mods " + std::to_string(b.mods));
    withmods(b.mods, true);
    fakekey(kc(b.sym), true);
    fakekey(kc(b.sym), false);
    withmods(b.mods, false);
}

// Fullscreen asked and left by windows on tags that are not shown, and by a window just mapped,
// which kiv focuses: the keys then move it to the other monitor, or tag it away and back.
void actfullscreen() {
    Rng &r = R();
    Win *w = nullptr;
    bool fresh = r.chance(50);
    if (fresh) {
        w = &createwin(r.below(W.conns.size()), None, false);
        note("create " + hex(w->id) + (w->inputonly ? " InputOnly" : "") + " and map");
        mapwin(owner(*w), *w);
        XSync(owner(*w), False);  // mapped before the message comes
    } else if (!(w = pick(nullptr))) {
        return;
    }
    w->fullscreened = true;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w->id;
    ev.xclient.message_type = A("_NET_WM_STATE");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = r.below(3);  // remove, add, toggle
    if (fresh) {
        ev.xclient.data.l[0] = 1;
    }
    ev.xclient.data.l[r.chance(80) ? 1 : 2] = static_cast<long>(A("_NET_WM_STATE_FULLSCREEN"));
    note("fullscreen " + std::to_string(ev.xclient.data.l[0]) + " for " + hex(w->id));
    Display *d = actor(*w);
    XSendEvent(d, rootwin(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(d, False);  // ahead of the keys
    static constexpr std::pair<unsigned, KeySym> keys[] = {
        {Mod1Mask | ShiftMask, XK_period},
        {Mod1Mask | ShiftMask, XK_comma},
        {Mod1Mask, XK_2},
        {Mod1Mask, XK_1},
        {Mod1Mask, XK_Tab},
        {Mod1Mask | ShiftMask, XK_4},
        {Mod1Mask, XK_period},
    };
    for (int i = r.below(4); i > 0; i--) {
        auto [mods, sym] = r.pick(keys);
        note(std::string("  key ") + XKeysymToString(sym) + " mods " + std::to_string(mods));
        withmods(mods, true);
        fakekey(kc(sym), true);
        fakekey(kc(sym), false);
        withmods(mods, false);
        XSync(W.inp, False);
        if (r.chance(30)) {
            ev.xclient.data.l[0] = r.below(3);
            note("  fullscreen " + std::to_string(ev.xclient.data.l[0]) + " again");
            XSendEvent(d, rootwin(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
            XSync(d, False);
        }
    }
}

void actmotion() {
    int x, y;
    pointanywhere(&x, &y);
    note("pointer to " + std::to_string(x) + "," + std::to_string(y));
    motion(x, y, CurrentTime);
}

void actclick() {
    Rng &r = R();
    int x, y;
    pointanywhere(&x, &y);
    unsigned button = static_cast<unsigned>(r.range(1, 5));
    unsigned mods = r.chance(40) ? Mod1Mask : 0;
    note("click " + std::to_string(button) + " mods " + std::to_string(mods) + " at " +
         std::to_string(x) + "," + std::to_string(y));
    motion(x, y, CurrentTime);
    withmods(mods, true);
    XTestFakeButtonEvent(W.inp, button, True, CurrentTime);
    XTestFakeButtonEvent(W.inp, button, False, CurrentTime);
    withmods(mods, false);
}

// What a client does to its windows while the user drags one: ids reused, windows unmapped and
// mapped again, reparented away and back and mapped, new windows mapped, windows destroyed
// (the dragged one, too). Sent from the clients' connections while the drag's input waits.
void duringdrag() {
    Rng &r = R();
    auto toplevel = [](const Win &x) { return x.parent == None && x.mapped && !x.override; };
    for (int i = r.range(1, 3); i > 0; i--) {
        switch (r.below(5)) {
            case 0:
                if (Win *w = pick(toplevel)) {
                    note("  during the drag: destroy " + hex(w->id) + " and reuse its id");
                    reuseid(w);
                }
                break;
            case 1:
                if (Win *w = pick(toplevel)) {
                    note("  during the drag: unmap and map " + hex(w->id));
                    unmapwin(owner(*w), *w);
                    mapwin(owner(*w), *w);
                }
                break;
            case 2: {
                Win *w = pick(toplevel), *p = pick(canparent);
                if (w && p && !isancestor(w->id, p->id)) {
                    note("  during the drag: reparent " + hex(w->id) + " into " + hex(p->id) +
                         ", back, and map");
                    Display *d = owner(*w);
                    w->bwdirty = w->bwdirty || p->redirectsubs;
                    XReparentWindow(d, w->id, p->id, 0, 0);
                    XReparentWindow(d, w->id, rootwin(), coord(r), coord(r));
                    mapwin(d, *w);
                }
                break;
            }
            case 3: {
                Win &w = createwin(r.below(W.conns.size()), None, false);
                note("  during the drag: map the new " + hex(w.id));
                mapwin(owner(w), w);
                break;
            }
            default:
                if (Win *w = pick(toplevel)) {
                    note("  during the drag: destroy " + hex(w->id));
                    destroy(owner(*w), w->id);
                }
                break;
        }
    }
}

// Mod1 and button 1 or 3 held over a client: a move or resize, often ending on the other
// monitor. Motions are spaced by more than kiv's 16 ms throttle, in server time; the first waits
// longer, for what the clients do during the drag.
void actdrag() {
    Rng &r = R();
    int x, y;
    pointanywhere(&x, &y);
    unsigned button = r.chance(65) ? 1 : 3;
    int n = r.range(2, 6);
    bool during = r.chance(50);
    note("drag with button " + std::to_string(button) + " from " + std::to_string(x) + "," +
         std::to_string(y) + " in " + std::to_string(n) + " motions");
    motion(x, y, CurrentTime);
    withmods(Mod1Mask, true);
    XTestFakeButtonEvent(W.inp, button, True, CurrentTime);
    for (int i = 0; i < n; i++) {
        if (i == n - 1 && r.chance(60) && W.opt.screens.size() > 1) {
            const Head &s = W.opt.screens[x < W.opt.screens[1].x ? 1 : 0];
            x = s.x + r.below(s.w);
            y = s.y + r.below(s.h);
        } else {
            x = std::clamp(x + r.range(-300, 300), -20, 1460);
            y = std::clamp(y + r.range(-300, 300), -20, 620);
        }
        motion(x, y, i == 0 && during ? 60 : 20);
    }
    XTestFakeButtonEvent(W.inp, button, False, 20);
    withmods(Mod1Mask, false);
    if (during) {
        XFlush(W.inp);
        duringdrag();
    }
}

// A client that grabs the pointer or keyboard for a moment: kiv's own grabs fail meanwhile.
void actgrab() {
    Rng &r = R();
    Win *w = pick(ismapped);
    if (!w) {
        return;
    }
    Display *d = actor(*w);
    note("client grab on " + hex(w->id));
    bool pointer = r.chance(50);
    if (pointer) {
        XGrabPointer(d, w->id, r.below(2), ButtonPressMask | PointerMotionMask, GrabModeAsync,
                     GrabModeAsync, None, None, CurrentTime);
    } else {
        XGrabKeyboard(d, w->id, r.below(2), GrabModeAsync, GrabModeAsync, CurrentTime);
    }
    XSync(d, False);
    if (r.chance(50)) {
        actclick();
    } else {
        actkey();
    }
    XSync(W.inp, False);
    if (pointer) {
        XUngrabPointer(d, CurrentTime);
    } else {
        XUngrabKeyboard(d, CurrentTime);
    }
}

// ---------------------------------------------------------------------------------------------
// Attacks on single faults: each checks its outcome at once, after a barrier, on windows that
// no other step has touched.

// The server's view of a window of the clients, read on the control connection.
struct Seen {
    bool ok = false;
    bool viewable = false;
    long state = -1;     // WM_STATE's first item, -1 when there is none
    long othermask = 0;  // events selected by other clients than its own
    Window parent = None;
    int x = 0, y = 0, w = 0, h = 0;
};

Seen seen(const Win &win) {
    Seen s;
    XWindowAttributes a, own;
    if (!XGetWindowAttributes(W.ctl, win.id, &a) ||
        !XGetWindowAttributes(owner(win), win.id, &own)) {
        return s;
    }
    Window r, *kids = nullptr;
    unsigned n;
    if (XQueryTree(W.ctl, win.id, &r, &s.parent, &kids, &n) && kids) {
        XFree(kids);
    }
    s.ok = true;
    s.viewable = a.map_state != IsUnmapped;
    s.othermask = a.all_event_masks & ~own.your_event_mask;
    s.x = a.x;
    s.y = a.y;
    s.w = a.width;
    s.h = a.height;
    Atom t;
    int format;
    unsigned long items, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(W.ctl, win.id, A("WM_STATE"), 0, 2, False, A("WM_STATE"), &t, &format,
                           &items, &after, &data) == Success &&
        data && format == 32 && items > 0) {
        s.state = reinterpret_cast<long *>(data)[0];
    }
    if (data) {
        XFree(data);
    }
    return s;
}

void mustbarrier(const char *after) {
    if (!barrier()) {
        fail(kivalive() ? std::string("hang: kiv does not answer after ") + after
                        : std::string("kiv ended after ") + after);
    }
}

// A plain window of conn: InputOutput, not override-redirect, selecting nothing that kiv's
// requests would be redirected by, with no property.
Win &plainwin(int conn, Window parent = None, Window reuse = None) {
    Win &w = createwin(conn, parent, false, reuse);
    XSetWindowAttributes a{};
    a.override_redirect = False;
    a.event_mask = StructureNotifyMask | PropertyChangeMask;
    XChangeWindowAttributes(owner(w), w.id, CWOverrideRedirect | CWEventMask, &a);
    w.override = w.sizeredirect = w.redirectsubs = false;
    return w;
}

// A client maps its new top-level window and at once reparents it into another window of its
// (as an embedder does), sometimes back to the root too, under a server grab so that kiv reads
// nothing in between. Away, the map request is left alone: kiv neither maps the window nor
// changes its place or state, and hears none of its events. Back at the root, kiv adopts it.
void actembed() {
    Rng &r = R();
    Win *p = pick([](const Win &x) { return !x.inputonly && !x.redirectsubs; });
    if (!p || p->inputonly) {
        return;
    }
    Window parent = p->id;
    Win &w = plainwin(p->conn);
    if (w.inputonly) {
        return;
    }
    Display *d = owner(w);
    bool back = r.chance(30);
    int x = r.range(-50, 300), y = r.range(-50, 300);
    note("map " + hex(w.id) + " and reparent it into " + hex(parent) + (back ? " and back" : ""));
    XGrabServer(d);
    XMapWindow(d, w.id);
    XReparentWindow(d, w.id, parent, x, y);
    if (back) {
        XReparentWindow(d, w.id, rootwin(), x, y);
        // its map and WM_STATE, which kiv may send after the barrier when it is far behind
        XSelectInput(W.ctl, w.id, StructureNotifyMask | PropertyChangeMask);
    }
    XUngrabServer(d);
    w.mapped = back;
    w.pendingmap = back;
    w.parent = back ? None : parent;
    mustbarrier("a window was mapped and reparented");
    Win *now = findwin(w.id);
    Seen s = seen(*now);
    if (!s.ok) {
        return;  // its parent went in the meantime, with it
    }
    if (back) {
        auto adopted = [](const XEvent &, const void *arg) {
            Seen t = seen(*static_cast<const Win *>(arg));
            return t.viewable && t.state == NormalState;
        };
        if (!waitevent(W.ctl, W.opt.bound, adopted, now)) {
            fail("a window mapped, reparented away and back at once was not adopted: WM_STATE " +
                 std::to_string(seen(*now).state));
        }
        XSelectInput(W.ctl, now->id, NoEventMask);
        return;
    }
    if (s.viewable || s.state != -1 || s.othermask != 0 || s.x != x || s.y != y) {
        fail("kiv touched a window reparented away before its adoption: " + hex(w.id) +
             (s.viewable ? " mapped," : "") + " WM_STATE " + std::to_string(s.state) + ", at " +
             std::to_string(s.x) + "," + std::to_string(s.y) + " (its client put it at " +
             std::to_string(x) + "," + std::to_string(y) + "), events of others " +
             hex(static_cast<Window>(s.othermask)));
    }
}

// A client maps its new window, destroys it and gives its id to a new window, unmapped, all
// under a server grab: kiv's read of the map request's window finds the new one, which nobody
// mapped. kiv must leave it alone, and select none of its events.
void actreusequeued() {
    int conn = R().below(W.conns.size());
    Win &old = plainwin(conn);
    if (old.inputonly) {
        return;
    }
    Window id = old.id;
    Display *d = owner(old);
    note("map " + hex(id) + ", destroy it and make a new unmapped window with its id");
    XGrabServer(d);
    XMapWindow(d, id);
    destroy(d, id);
    Win &n = plainwin(conn, None, id);
    XUngrabServer(d);
    if (n.id != id || n.inputonly) {
        return;
    }
    mustbarrier("a window was destroyed and its id given to a new one");
    Win *now = findwin(id);
    Seen s = seen(*now);
    if (s.ok && (s.viewable || s.state != -1 || s.othermask != 0)) {
        fail("kiv touched the new window that took a destroyed window's id before its adoption: " +
             hex(id) + (s.viewable ? " mapped," : "") + " WM_STATE " + std::to_string(s.state) +
             ", events of others " + hex(static_cast<Window>(s.othermask)));
    }
}

// Overlay windows, which place themselves: kiv parks them right of the screen at adoption and
// moves them left of it when their tag is left, and never moves them back; sometimes they place
// themselves, anywhere. At quit each must lie on a monitor (the final check).
void actoverlay() {
    Rng &r = R();
    Win &w = createwin(r.below(W.conns.size()), None, false);
    Display *d = owner(w);
    XClassHint ch{const_cast<char *>("overlay"), const_cast<char *>("mirabel-arm")};
    XSetClassHint(d, w.id, &ch);
    w.overlay = true;
    note("overlay " + hex(w.id) + (w.inputonly ? " InputOnly" : ""));
    mapwin(d, w);
    XSync(d, False);
    if (r.chance(40)) {
        w.selfplaced = true;
        XMoveWindow(d, w.id, coord(r), coord(r));
    }
    if (r.chance(50)) {  // tagged away while it is the selected client
        XSync(d, False);
        withmods(Mod1Mask | ShiftMask, true);
        KeySym tagkey = XK_2 + static_cast<KeySym>(r.below(7));
        fakekey(kc(tagkey), true);
        fakekey(kc(tagkey), false);
        withmods(Mod1Mask | ShiftMask, false);
    }
}

// Whether another client holds a passive grab of the key combination on the root: ours is then
// refused.
bool keyheld(KeyCode code, unsigned mods) {
    static bool refused;
    refused = false;
    XSync(W.ctl, False);
    XErrorHandler saved = XSetErrorHandler([](Display *, XErrorEvent *e) {
        refused = refused || e->error_code == BadAccess;
        return 0;
    });
    XGrabKey(W.ctl, code, mods, rootwin(), True, GrabModeAsync, GrabModeAsync);
    XSync(W.ctl, False);
    XSetErrorHandler(saved);
    if (!refused) {
        XUngrabKey(W.ctl, code, mods, rootwin());
        XSync(W.ctl, False);
    }
    return refused;
}

// The modifier map changes: Num_Lock's key moves to another modifier (or to none), and NumLock
// is turned on or left off. kiv must hold its bindings with the new Num Lock bit at once.
void actmodmap() {
    Rng &r = R();
    KeyCode numlock = XKeysymToKeycode(W.inp, XK_Num_Lock);
    if (!numlock) {
        return;
    }
    static constexpr int rows[] = {Mod2MapIndex, Mod3MapIndex, Mod5MapIndex, -1};
    int row = r.pick(rows);
    XModifierKeymap *map = XGetModifierMapping(W.inp);
    // A lock holds the modifier bit it had when it was set: NumLock goes off before its key
    // moves, or its old bit would stay locked as a modifier of its own, which no binding has
    // (a user would have to find that bit's key to unlock it).
    XkbLockModifiers(W.inp, XkbUseCoreKbd, Mod2Mask | Mod3Mask | Mod5Mask, 0);
    for (int i = 0; i < 8; i++) {
        map = XDeleteModifiermapEntry(map, numlock, i);
    }
    if (row >= 0) {
        map = XInsertModifiermapEntry(map, numlock, row);
    }
    int st = XSetModifierMapping(W.inp, map);
    XFreeModifiermap(map);
    bool toggle = r.chance(50);
    note("Num_Lock to modifier row " + std::to_string(row) + (toggle ? ", NumLock on" : "") +
         (st == MappingSuccess ? "" : " (refused)"));
    if (toggle) {
        fakekey(numlock, true);
        fakekey(numlock, false);
    }
    if (st != MappingSuccess || row < 0) {
        return;
    }
    mustbarrier("a modifier-map change");
    auto mask = static_cast<unsigned>(1 << row);
    for (unsigned lock : {0u, static_cast<unsigned>(LockMask)}) {
        if (!keyheld(kc(XK_j), Mod1Mask | mask | lock)) {
            fail("after Num_Lock moved to modifier row " + std::to_string(row) +
                 ", kiv does not hold Mod1+j with NumLock on (mods " +
                 std::to_string(Mod1Mask | mask | lock) + ")");
        }
    }
}

// Client messages whose bytes spell, in the layout of this host's long, a request kiv knows
// (add fullscreen, activate), sent as 8- or 16-bit items. kiv reads format-32 messages only.
void actbadformat() {
    Rng &r = R();
    int conn = r.below(W.conns.size());
    Win &target = plainwin(conn);
    if (target.inputonly) {
        return;
    }
    Display *d = owner(target);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(d, target.id, &hints);
    mapwin(d, target);
    Window id = target.id;
    Win &after = plainwin(conn);  // selected after the target, which then may become urgent
    mapwin(d, after);             // (target is stale from here)
    mustbarrier("two windows were mapped");
    Win *t = findwin(id);
    if (!t || seen(*t).state != NormalState) {
        return;  // not adopted: a rule or a burst elsewhere took it out of the test
    }
    // _NET_WM_STATE may hold other states (attention, kept ones): only fullscreen counts
    auto isfullscreen = [id] {
        Atom type;
        int fmt;
        unsigned long items, left;
        unsigned char *data = nullptr;
        bool full = false;
        if (XGetWindowProperty(W.ctl, id, A("_NET_WM_STATE"), 0, 16, False, XA_ATOM, &type, &fmt,
                               &items, &left, &data) == Success &&
            data && fmt == 32) {
            const auto *atoms = reinterpret_cast<const long *>(data);
            for (unsigned long i = 0; i < items; i++) {
                full = full || static_cast<Atom>(atoms[i]) == A("_NET_WM_STATE_FULLSCREEN");
            }
        }
        if (data) {
            XFree(data);
        }
        return full;
    };
    auto isurgent = [id] {
        XWMHints *h = XGetWMHints(W.ctl, id);
        bool u = h && (h->flags & XUrgencyHint);
        if (h) {
            XFree(h);
        }
        return u;
    };
    if (isfullscreen() || isurgent()) {
        return;  // urgent already (mapped beside a fullscreen window, say): nothing to tell
    }
    int format = r.chance(50) ? 8 : 16;
    note("format-" + std::to_string(format) + " fullscreen and activation messages for " + hex(id));
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = id;
    ev.xclient.format = format;
    ev.xclient.message_type = A("_NET_WM_STATE");
    ev.xclient.data.l[0] = 1;  // add
    ev.xclient.data.l[1] = static_cast<long>(A("_NET_WM_STATE_FULLSCREEN"));
    long mask = SubstructureRedirectMask | SubstructureNotifyMask;
    XSendEvent(d, rootwin(), False, mask, &ev);
    ev.xclient.data.l[1] = 0;
    ev.xclient.data.l[2] = static_cast<long>(A("_NET_WM_STATE_FULLSCREEN"));
    XSendEvent(d, rootwin(), False, mask, &ev);
    ev.xclient.message_type = A("_NET_ACTIVE_WINDOW");
    ev.xclient.data.l[2] = 0;
    XSendEvent(d, rootwin(), False, mask, &ev);
    mustbarrier("format-8 and format-16 messages");
    bool fullscreen = isfullscreen(), urgent = isurgent();
    if (fullscreen || urgent) {
        fail("a format-" + std::to_string(format) + " client message for " + hex(id) +
             " was read as format 32: " + (fullscreen ? "made fullscreen" : "made urgent"));
    }
}

// --ewmh: docks, as bars and panels are: a new one with its struts, mapped; or one that
// changes its struts (to garbage too), moves to another monitor or off them all, goes and
// comes back.
void actdock() {
    Rng &r = R();
    Win *w = pick([](const Win &x) { return x.maybedock && x.parent == None && !x.inputonly; });
    if (!w || r.chance(25)) {
        int conn = r.below(W.conns.size());
        Win &n = createwin(conn, None, false);
        Display *d = W.conns[static_cast<size_t>(conn)].dpy;
        long type = static_cast<long>(A("_NET_WM_WINDOW_TYPE_DOCK"));
        XChangeProperty(d, n.id, A("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&type), 1);
        strutproperty(d, n.id, r);
        n.maybedock = n.selfplaced = true;
        note("dock " + hex(n.id));
        mapwin(d, n);
        return;
    }
    Display *d = actor(*w);
    w->selfplaced = true;
    switch (r.below(4)) {
        case 0:
            note("dock " + hex(w->id) + " moves");
            XMoveWindow(d, w->id, coord(r), r.chance(50) ? 0 : coord(r));
            break;
        case 1:
            note("dock " + hex(w->id) + (w->mapped ? " unmapped" : " mapped"));
            w->mapped ? unmapwin(d, *w) : mapwin(d, *w);
            break;
        default:
            note("dock " + hex(w->id) + " struts");
            strutproperty(d, w->id, r);
            break;
    }
}

struct Action {
    int weight;
    void (*run)();
    bool fake;
};

constexpr Action actions[] = {
    {14, actcreate, false},     {8, actmap, false},
    {6, actunmap, false},       {5, actdestroy, false},
    {5, actrace, false},        {3, actreparent, false},
    {24, actproperty, false},   {1, acttransientcycle, false},
    {12, actconfigure, false},  {6, actmessage, false},
    {3, actfake, true},         {4, actfocus, false},
    {1, actgrab, false},        {6, actkey, false},
    {3, actclick, false},       {2, actdrag, false},
    {3, actmotion, false},      {1, actburst, false},
    {1, actmassdestroy, false}, {1, actcloseconn, false},
    {3, actattributes, false},  {2, actstacking, false},
    {2, actreuse, false},       {3, actsentkey, true},
    {3, actfullscreen, false},  {1, actembed, false},
    {1, actreusequeued, false}, {2, actoverlay, false},
    {1, actmodmap, false},      {1, actbadformat, false},
    {1, actpropflood, false},   {1, actmassrelease, false},
    {3, actdock, false},        {1, actactivationflood, false},
    {1, actspread, false},
};

// Client connections get events they never read; they are dropped here.
void drainclients() {
    for (Conn &c : W.conns) {
        while (XEventsQueued(c.dpy, QueuedAlready) > 0) {
            XEvent ev;
            XNextEvent(c.dpy, &ev);
        }
    }
}

// Docks, the activation flood and the spread come with --ewmh only: without it, every seed runs the
// steps it always ran.
int weight(const Action &a) {
    bool ewmhonly = a.run == actdock || a.run == actactivationflood || a.run == actspread;
    return (a.fake && !W.opt.fakes) || (ewmhonly && !W.opt.ewmh) ? 0 : a.weight;
}

}  // namespace

void randomstep() {
    int total = 0;
    for (const Action &a : actions) {
        total += weight(a);
    }
    int x = R().below(total);
    for (const Action &a : actions) {
        int wgt = weight(a);
        if (x < wgt) {
            bool many = a.run == actburst || a.run == actpropflood || a.run == actmassrelease ||
                        a.run == actactivationflood || a.run == actspread;
            if (!many || R().chance(30)) {
                a.run();
            }
            break;
        }
        x -= wgt;
    }
    syncall();
    drainclients();
}

// Windows that exist before kiv starts, for its scan: mapped, iconic, override-redirect,
// transient ones, with garbage properties.
void presetwindows() {
    Rng &r = R();
    for (int i = 0; i < 24; i++) {
        int conn = r.below(W.conns.size());
        Display *d = W.conns[static_cast<size_t>(conn)].dpy;
        Win &w = createwin(conn, None, false);
        presetproperties(d, w.id, r, &w);
        switch (r.below(4)) {
            case 0: {  // iconic: adopted by the scan though unmapped
                long st[2] = {IconicState, None};
                XChangeProperty(d, w.id, A("WM_STATE"), A("WM_STATE"), 32, PropModeReplace,
                                reinterpret_cast<unsigned char *>(st), 2);
                w.ambiguous = true;
                w.statedirty = true;
                break;
            }
            case 1:
                XSetTransientForHint(d, w.id,
                                     W.wins[static_cast<size_t>(r.below(W.wins.size()))].id);
                XMapWindow(d, w.id);
                w.mapped = true;
                break;
            default:
                XMapWindow(d, w.id);
                w.mapped = true;
                break;
        }
    }
    syncall();
    drainclients();
}

// Tiled windows, floating ones (transient for a tiled one), fullscreen ones (the state asked
// before the map), overlays; a hundred to a tag, the tags and the monitors taken in turn.
void populate(int n) {
    watchdog("windows for the quit", W.opt.bound * 4);
    Window tiled = None;
    for (int i = 0; static_cast<int>(W.wins.size()) < n; i++) {
        if (i % 100 == 0) {
            press(0, XK_period);
            press(0, static_cast<KeySym>(XK_1 + (i / 100) % 5));
        }
        Win &w = plainwin(i % static_cast<int>(W.conns.size()));
        Display *d = owner(w);
        switch (w.inputonly ? 0 : i % 5) {
            case 2:
                if (tiled != None) {
                    XSetTransientForHint(d, w.id, tiled);
                }
                break;
            case 3: {
                long fs = static_cast<long>(A("_NET_WM_STATE_FULLSCREEN"));
                XChangeProperty(d, w.id, A("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char *>(&fs), 1);
                w.fullscreened = true;
                break;
            }
            case 4: {
                XClassHint ch{const_cast<char *>("overlay"), const_cast<char *>("mirabel-arm")};
                XSetClassHint(d, w.id, &ch);
                w.overlay = true;
                break;
            }
            default:
                tiled = w.inputonly ? tiled : w.id;
                break;
        }
        mapwin(d, w);
    }
    if (!barrier()) {
        fail("kiv does not answer once the windows for the quit are mapped");
    }
}
