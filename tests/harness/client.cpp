// Test clients and queries of the server's view: windows, properties, stacking, input.
#include "harness.h"  // first: GoogleTest before Xlib

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// Each name goes through atom(), which creates a missing atom, so the result has one valid atom
// per name, in the same order.
std::vector<Atom> atoms(Display *d, const std::vector<std::string> &names) {
    std::vector<Atom> v;
    for (const std::string &n : names) {
        v.push_back(atom(d, n.c_str()));
    }
    return v;
}

// An empty list leaves the property off the window instead of writing an empty one, so getprop
// still reports it as absent.
void setatoms(Display *d, Window w, const char *prop, const std::vector<std::string> &names) {
    if (names.empty()) {
        return;
    }
    // Format 32 data travels as an array of long, whatever the size of long.
    std::vector<long> v;
    for (Atom a : atoms(d, names)) {
        v.push_back(static_cast<long>(a));
    }
    XChangeProperty(d, w, atom(d, prop), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(v.data()), static_cast<int>(v.size()));
}

void setclass(Display *d, Window w, const WindowSpec &spec) {
    if (spec.klass.empty() && spec.instance.empty()) {
        return;
    }
    // XClassHint takes pointers to writable chars, hence the copies of the const spec. When only
    // one of the two is given, the other goes out as an empty string.
    std::string instance = spec.instance, klass = spec.klass;
    XClassHint ch{instance.data(), klass.data()};
    XSetClassHint(d, w, &ch);
}

}  // namespace

TestWindow::TestWindow(Display *d, const WindowSpec &spec) : dpy(d) {
    XSetWindowAttributes wa{};
    wa.override_redirect = spec.overrideredirect;
    wa.event_mask = spec.eventmask;
    wa.background_pixel = BlackPixel(d, DefaultScreen(d));
    // override_redirect and the event mask are part of the creation request, so they hold before
    // map() can raise a map request and no early event of the window is missed.
    win = XCreateWindow(d, DefaultRootWindow(d), spec.geom.x, spec.geom.y,
                        static_cast<unsigned>(spec.geom.w), static_cast<unsigned>(spec.geom.h),
                        static_cast<unsigned>(spec.borderwidth), CopyFromParent, InputOutput,
                        CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel, &wa);
    if (!spec.name.empty()) {
        XStoreName(d, win, spec.name.c_str());
    }
    if (!spec.netname.empty()) {
        XChangeProperty(d, win, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(spec.netname.data()),
                        static_cast<int>(spec.netname.size()));
    }
    setclass(d, win, spec);
    if (spec.normalhints) {
        XSizeHints h = *spec.normalhints;
        XSetWMNormalHints(d, win, &h);
    }
    if (spec.wmhints) {
        XWMHints h = *spec.wmhints;
        XSetWMHints(d, win, &h);
    }
    if (!spec.protocols.empty()) {
        std::vector<Atom> p = atoms(d, spec.protocols);
        XSetWMProtocols(d, win, p.data(), static_cast<int>(p.size()));
    }
    if (spec.transientfor != None) {
        XSetTransientForHint(d, win, spec.transientfor);
    }
    setatoms(d, win, "_NET_WM_WINDOW_TYPE", spec.windowtype);
    setatoms(d, win, "_NET_WM_STATE", spec.state);
    // Once this returns the server knows the window and its properties, so another connection can
    // already read them when the window is mapped.
    XSync(d, False);
}

TestWindow::~TestWindow() {
    destroy();
}

void TestWindow::map() {
    XMapWindow(dpy, win);
    XSync(dpy, False);
}

void TestWindow::unmap() {
    XUnmapWindow(dpy, win);
    XSync(dpy, False);
}

// Setting win to None makes a second call do nothing, which lets a test destroy the window early
// and the destructor run afterwards.
void TestWindow::destroy() {
    if (win != None) {
        XDestroyWindow(dpy, win);
        XSync(dpy, False);
        win = None;
    }
}

// The sync brings in what the server has sent so far. The list grows over the window's life, so
// the filters below count from its creation, not from the last call. A later call may append and
// so invalidate iterators into the returned vector.
const std::vector<XEvent> &TestWindow::events() {
    XSync(dpy, False);
    XEvent ev;
    // In a ConfigureNotify this field is the window the event was reported to. A copy reported to
    // the root is therefore not taken for this window's.
    auto mine = [](Display *, XEvent *e, XPointer arg) -> Bool {
        return e->xany.window == *reinterpret_cast<Window *>(arg);
    };
    // Only matching events leave the queue, so other windows of the connection keep theirs. After
    // destroy() nothing more is collected, but what was received stays readable.
    while (win != None && XCheckIfEvent(dpy, &ev, mine, reinterpret_cast<XPointer>(&win))) {
        received.push_back(ev);
    }
    return received;
}

std::vector<XClientMessageEvent> TestWindow::messages() {
    std::vector<XClientMessageEvent> v;
    for (const XEvent &e : events()) {
        if (e.type == ClientMessage) {
            v.push_back(e.xclient);
        }
    }
    return v;
}

int TestWindow::protocolcount(const char *protocol) {
    Atom wmprotocols = atom(dpy, "WM_PROTOCOLS"), p = atom(dpy, protocol);
    int n = 0;
    for (const XClientMessageEvent &m : messages()) {
        n += m.message_type == wmprotocols && m.format == 32 && static_cast<Atom>(m.data.l[0]) == p;
    }
    return n;
}

std::vector<XConfigureEvent> TestWindow::configures() {
    std::vector<XConfigureEvent> v;
    for (const XEvent &e : events()) {
        if (e.type == ConfigureNotify) {
            v.push_back(e.xconfigure);
        }
    }
    return v;
}

// Xlib asks the display's resource_alloc for the id of a new window, so swapping that function for
// one call decides the id. The wanted id is static because a plain function pointer can carry no
// captured state.
Window createwithid(Display *d, Window id, unsigned int cls) {
    static XID wanted;
    wanted = id;
    auto x = reinterpret_cast<_XPrivDisplay>(d);  // the allocator that XAllocID calls
    XID (*saved)(_XDisplay *) = x->resource_alloc;
    x->resource_alloc = [](_XDisplay *) -> XID { return wanted; };
    XSetWindowAttributes a{};
    // An InputOnly window must have depth 0 and no border, or the server refuses it with BadMatch.
    Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0,
                             cls == InputOnly ? 0 : CopyFromParent, cls, CopyFromParent, 0, &a);
    // Put back at once, or the next resource made on this connection would get the same id.
    x->resource_alloc = saved;
    return w;
}

Atom atom(Display *d, const char *name) {
    return XInternAtom(d, name, False);
}

void askfullscreen(Display *d, Window w, long action) {
    askstate(d, w, action, "_NET_WM_STATE_FULLSCREEN");
}

// The event names w but is sent to the root. The two substructure masks make it reach a window
// manager, which selects SubstructureRedirectMask there.
void askstate(Display *d, Window w, long action, const char *state) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = atom(d, "_NET_WM_STATE");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = action;
    ev.xclient.data.l[1] = static_cast<long>(atom(d, state));
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ev);
    XSync(d, False);
}

std::string atomname(Display *d, Atom a) {
    if (a == None) {
        return "None";
    }
    char *n = XGetAtomName(d, a);
    std::string s = n ? n : "?";
    XFree(n);
    return s;
}

// The length limit counts 32-bit units, so up to 4 MiB are read and anything beyond is left out.
// Data of format 16 is not copied: type and format are set, but both containers stay empty.
std::optional<Prop> getprop(Display *d, Window w, const char *name) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, w, atom(d, name), 0, 1 << 20, False, AnyPropertyType, &type, &format,
                           &n, &after, &data) != Success) {
        return std::nullopt;
    }
    // A missing property is still a Success, with type None. An existing but empty one gives a
    // Prop with no items instead.
    if (type == None) {
        XFree(data);
        return std::nullopt;
    }
    Prop p{type, format, {}, {}};
    if (format == 32) {
        const long *l = reinterpret_cast<const long *>(data);
        p.longs.assign(l, l + n);
    } else if (format == 8) {
        p.bytes.assign(reinterpret_cast<const char *>(data), n);
    }
    XFree(data);
    return p;
}

Rect rootgeom(Display *d, Window w) {
    Window r, child;
    int x, y, rx, ry;
    unsigned int width, height, bw, depth;
    if (!XGetGeometry(d, w, &r, &x, &y, &width, &height, &bw, &depth)) {
        throw std::runtime_error("XGetGeometry failed");
    }
    // Translating 0,0 gives the corner inside the border, so the border is taken off again: with a
    // border of 2 and an inside corner at 102,52 the result is 100,50. The x and y of XGetGeometry
    // would not do, being relative to the parent.
    XTranslateCoordinates(d, w, r, 0, 0, &rx, &ry, &child);
    int b = static_cast<int>(bw);
    return {rx - b, ry - b, static_cast<int>(width), static_cast<int>(height)};
}

int borderwidth(Display *d, Window w) {
    XWindowAttributes wa;
    return XGetWindowAttributes(d, w, &wa) ? wa.border_width : -1;
}

bool isviewable(Display *d, Window w) {
    XWindowAttributes wa;
    return XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable;
}

std::vector<Window> stacking(Display *d) {
    Window r, parent, *children = nullptr;
    unsigned int n = 0;
    std::vector<Window> v;
    if (XQueryTree(d, DefaultRootWindow(d), &r, &parent, &children, &n)) {
        v.assign(children, children + n);
        XFree(children);
    }
    return v;
}

// A later place in the list is higher. A window that is not a direct child of the root is not
// found, and the answer is then false both ways round.
bool isabove(Display *d, Window upper, Window lower) {
    std::vector<Window> s = stacking(d);
    auto u = std::find(s.begin(), s.end(), upper), l = std::find(s.begin(), s.end(), lower);
    return u != s.end() && l != s.end() && u > l;
}

// The -1 stays distinct from WithdrawnState, which is 0.
long wmstate(Display *d, Window w) {
    std::optional<Prop> p = getprop(d, w, "WM_STATE");
    return p && !p->longs.empty() ? p->longs[0] : -1;
}

// An absent property and an empty one both give an empty list; use getprop to tell them apart.
std::vector<Window> clientlist(Display *d) {
    std::optional<Prop> p = getprop(d, DefaultRootWindow(d), "_NET_CLIENT_LIST");
    std::vector<Window> v;
    if (p) {
        for (long l : p->longs) {
            v.push_back(static_cast<Window>(l));
        }
    }
    return v;
}

Window activewindow(Display *d) {
    std::optional<Prop> p = getprop(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW");
    return p && !p->longs.empty() ? static_cast<Window>(p->longs[0]) : None;
}

// Besides a window this may be None or PointerRoot.
Window inputfocus(Display *d) {
    Window w;
    int revert;
    XGetInputFocus(d, &w, &revert);
    return w;
}

namespace {

// Xlib's error handler has no argument for user data, so the code is passed to taken() through
// this variable.
int proberror;
int catcherror(Display *, XErrorEvent *e) {
    proberror = e->error_code;
    return 0;
}

// The first sync lets errors of earlier requests reach the old handler; the second brings in the
// grab's own error before the verdict. Any error but BadAccess counts as not taken, and only a
// grab that succeeded is undone.
template <class Grab, class Ungrab>
bool taken(Display *d, Grab grab, Ungrab ungrab) {
    XSync(d, False);
    proberror = 0;
    XErrorHandler old = XSetErrorHandler(catcherror);
    grab();
    XSync(d, False);
    bool refused = proberror == BadAccess;
    if (!proberror) {
        ungrab();
        XSync(d, False);
    }
    XSetErrorHandler(old);
    return refused;
}

}  // namespace

// d must not be the connection that holds the grab: a client may grab its own combination again,
// so the answer would be false and the ungrab would remove the real one.
bool keytaken(Display *d, KeyCode code, unsigned int mods) {
    Window r = DefaultRootWindow(d);
    return taken(
        d, [&] { XGrabKey(d, code, mods, r, True, GrabModeAsync, GrabModeAsync); },
        [&] { XUngrabKey(d, code, mods, r); });
}

bool buttontaken(Display *d, Window w, unsigned int button, unsigned int mods) {
    return taken(
        d,
        [&] {
            XGrabButton(d, button, mods, w, False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                        None, None);
        },
        [&] { XUngrabButton(d, button, mods, w); });
}

void warppointer(Display *d, int x, int y) {
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XSync(d, False);
}

namespace {

// One key of the modifier map row that mask names (ShiftMask, Mod1Mask, ...).
KeyCode modifierkey(Display *d, unsigned int mask) {
    XModifierKeymap *map = XGetModifierMapping(d);
    KeyCode key = 0;
    for (int row = 0; row < 8 && !key; row++) {
        if (mask != (1u << row)) {
            continue;
        }
        for (int k = 0; k < map->max_keypermod && !key; k++) {
            // The map is one flat array, a row per modifier. With 4 keys per modifier, Mod1 (row
            // 3) has entries 12 to 15. Unused entries are 0 and are passed over.
            key = map->modifiermap[row * map->max_keypermod + k];
        }
    }
    XFreeModifiermap(map);
    return key;
}

std::vector<KeyCode> modifierkeys(Display *d, unsigned int mods) {
    std::vector<KeyCode> keys;
    for (int row = 0; row < 8; row++) {
        if (mods & (1u << row)) {
            KeyCode k = modifierkey(d, 1u << row);
            if (!k) {
                // Thrown before withmodifiers presses anything, so no modifier is left held down.
                throw std::runtime_error("no key for modifier " + std::to_string(row));
            }
            keys.push_back(k);
        }
    }
    return keys;
}

template <class F>
void withmodifiers(Display *d, unsigned int mods, F stroke) {
    std::vector<KeyCode> keys = modifierkeys(d, mods);
    for (KeyCode k : keys) {
        // The last argument of the XTEST calls is a delay in milliseconds; CurrentTime is 0, so
        // there is none.
        XTestFakeKeyEvent(d, k, True, CurrentTime);
    }
    stroke();
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
        XTestFakeKeyEvent(d, *k, False, CurrentTime);
    }
    XSync(d, False);
}

}  // namespace

// Only the key is looked up, not the shift level: for a symbol on the shifted level the caller
// must include ShiftMask in mods.
void presskey(Display *d, unsigned int mods, KeySym sym) {
    KeyCode code = XKeysymToKeycode(d, sym);
    if (!code) {
        throw std::runtime_error("no key for keysym " + std::to_string(sym));
    }
    withmodifiers(d, mods, [&] {
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
    });
}

// The click lands wherever the pointer is, so call warppointer first.
void clickbutton(Display *d, unsigned int mods, unsigned int button) {
    withmodifiers(d, mods, [&] {
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
    });
}

void queuedrag(Display *d, unsigned int button, Point from, const std::vector<Point> &path) {
    KeyCode alt = XKeysymToKeycode(d, XK_Alt_L);
    int scr = DefaultScreen(d);
    warppointer(d, from.x, from.y);
    XTestFakeKeyEvent(d, alt, True, CurrentTime);
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XSync(d, False);
    // Each delay counts from the event before. Three points move at about 400, 420 and 440 ms, and
    // the button is released at 460.
    unsigned long delay = 400;
    for (const Point &p : path) {
        XTestFakeMotionEvent(d, scr, p.x, p.y, delay);
        delay = 20;
    }
    XTestFakeButtonEvent(d, button, False, 20);
    XTestFakeKeyEvent(d, alt, False, CurrentTime);
    // Only a flush: the server holds back this connection's later requests during the delays, so
    // an XSync here, or any query on d, would wait for the drag to end.
    XFlush(d);
}
