// Reading window attributes and properties in batches on Xlib's own XCB connection.
#include "fetch.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <poll.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "dock.h"
#include "keep.h"
#include "kiv.h"

// _XEventsQueued; the header's min and max would hide std's
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

// What a slot asks for: the property, the type it must have and the length in 32-bit units,
// as the Xlib call that reads it asks.
struct PropSpec {
    const Atom *atom;
    const Atom *type;
    uint32_t length;
};

constexpr Atom anytype = AnyPropertyType, xatom = XA_ATOM, xstring = XA_STRING, xwindow = XA_WINDOW,
               xwmname = XA_WM_NAME, xtransient = XA_WM_TRANSIENT_FOR, xclass = XA_WM_CLASS,
               xnormalhints = XA_WM_NORMAL_HINTS, xsizehints = XA_WM_SIZE_HINTS,
               xhints = XA_WM_HINTS, xcardinal = XA_CARDINAL;

constexpr long sizehintslength = 18;  // the current WM_NORMAL_HINTS; the old one has 15
constexpr long oldsizehintslength = 15;
constexpr long wmhintslength = 9;  // a WM_HINTS of 8 lacks only the window group

// A title is read only as far as kiv keeps it (Client::name), four times over for the bytes a
// conversion from another encoding may take: a change of a 1 MiB title costs 1 KiB.
constexpr long titlelength = 256;

constexpr std::array<PropSpec, PropLast> specs = {{
    {&netatom[NetWMName], &anytype, titlelength},
    {&xwmname, &anytype, titlelength},
    {&xtransient, &xwindow, 1},
    {&xclass, &xstring, BUFSIZ},
    {&netatom[NetWMState], &xatom, 16},  // the states kept (states.cpp) and kiv's own
    {&netatom[NetWMWindowType], &xatom, 4},
    {&xnormalhints, &xsizehints, sizehintslength},
    {&xhints, &xhints, wmhintslength},
    {&wmatom[WMProtocols], &xatom, textlength},
    {&wmatom[WMState], &wmatom[WMState], 2},
    {&dockatom[DockStrutPartial], &xcardinal, 12},
    {&dockatom[DockStrut], &xcardinal, 4},
    {&keepatom[KeepClient], &xcardinal, 16},
    {&keepatom[KeepMonitors], &xcardinal, 4 + 9 * 64},
    {&wmatom[WMClientLeader], &xwindow, 1},
}};

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
template <class T>
using CPtr = std::unique_ptr<T, FreeDeleter>;  // an XCB reply or error

unsigned long xcbuses;  // what directuses() counts

xcb_connection_t *xcb() {
    xcbuses++;
    return XGetXCBConnection(dpy);
}

// The reply as XGetWindowProperty converts it.
Property toproperty(const xcb_get_property_reply_t *r) {
    Property p;
    if (!r || r->type == XCB_NONE) {
        return p;
    }
    size_t itemsize = r->format == 32 ? sizeof(long) : r->format == 16 ? sizeof(short) : 1;
    if (r->format != 8 && r->format != 16 && r->format != 32) {
        return p;  // Xlib reports such a reply as a failure
    }
    unsigned long n = r->value_len;
    size_t nbytes = n * itemsize;
    auto *buf = static_cast<unsigned char *>(malloc(nbytes + 1));
    if (!buf) {
        return p;
    }
    const void *value = xcb_get_property_value(r);
    if (r->format == 32) {
        auto *items = reinterpret_cast<long *>(buf);
        for (unsigned long i = 0; i < n; i++) {
            uint32_t v;
            memcpy(&v, static_cast<const unsigned char *>(value) + 4 * i, 4);
            items[i] = static_cast<long>(static_cast<int32_t>(v));
        }
    } else if (nbytes > 0) {
        memcpy(buf, value, nbytes);
    }
    buf[nbytes] = '\0';
    p.type = r->type;
    p.format = r->format;
    p.nitems = n;
    p.data.reset(buf);
    return p;
}

const long *items32(const Property &p) {
    return reinterpret_cast<const long *>(p.data.get());
}

// The Visual of an id, as Xlib finds it for XGetWindowAttributes.
Visual *visualof(VisualID id) {
    for (int i = 0; i < ScreenCount(dpy); i++) {
        const Screen *s = ScreenOfDisplay(dpy, i);
        for (int d = 0; d < s->ndepths; d++) {
            for (int v = 0; v < s->depths[d].nvisuals; v++) {
                if (s->depths[d].visuals[v].visualid == id) {
                    return &s->depths[d].visuals[v];
                }
            }
        }
    }
    return nullptr;
}

Screen *screenof(Window rootwin) {
    for (int i = 0; i < ScreenCount(dpy); i++) {
        if (RootWindow(dpy, i) == rootwin) {
            return ScreenOfDisplay(dpy, i);
        }
    }
    return nullptr;
}

}  // namespace

unsigned long directuses() {
    return xcbuses;
}

Fetch::Fetch(Fetch &&o) noexcept {
    *this = std::move(o);
}

Fetch &Fetch::operator=(Fetch &&o) noexcept {
    if (this != &o) {
        discard();
        win = o.win;
        attrs = o.attrs;
        props = o.props;
        attrcookie = o.attrcookie;
        geomcookie = o.geomcookie;
        propcookie = o.propcookie;
        o.attrs = false;
        o.props = 0;
    }
    return *this;
}

Fetch::~Fetch() {
    discard();
}

void Fetch::discard() {
    if (!dpy || (!attrs && !props)) {
        return;
    }
    xcb_connection_t *c = xcb();
    if (attrs) {
        xcb_discard_reply(c, attrcookie.sequence);
        xcb_discard_reply(c, geomcookie.sequence);
    }
    for (int s = 0; s < PropLast; s++) {
        if (props & (1u << s)) {
            xcb_discard_reply(c, propcookie[static_cast<size_t>(s)].sequence);
        }
    }
    attrs = false;
    props = 0;
}

void fetchstart(Fetch &f, Window w, bool attrs, unsigned int props) {
    xcb_connection_t *c = xcb();
    f.win = w;
    if (attrs) {
        f.attrcookie = xcb_get_window_attributes(c, static_cast<xcb_window_t>(w));
        f.geomcookie = xcb_get_geometry(c, static_cast<xcb_drawable_t>(w));
        f.attrs = true;
    }
    for (int s = 0; s < PropLast; s++) {
        if (props & (1u << s)) {
            const PropSpec &p = specs[static_cast<size_t>(s)];
            f.propcookie[static_cast<size_t>(s)] = xcb_get_property(
                c, 0, static_cast<xcb_window_t>(w), static_cast<xcb_atom_t>(*p.atom),
                static_cast<xcb_atom_t>(*p.type), 0, p.length);
            f.props |= 1u << s;
        }
    }
    xcb_flush(c);  // the server can work on the batch while kiv does something else
}

// XEventsQueued reads nothing while Xlib's queue holds an event; its inner function reads
// whatever the queue holds.
void readsent() {
    LockDisplay(dpy);
    _XEventsQueued(dpy, QueuedAfterReading);
    UnlockDisplay(dpy);
}

// A request sent after the batch whose reply, once come, says every reply before it has come
// too. Meanwhile Xlib's queue takes every event read, as it would if kiv served them, rather
// than XCB's queue holding all that comes during the wait.
void fetchawait() {
    xcb_connection_t *c = xcb();
    xcb_get_input_focus_cookie_t last = xcb_get_input_focus(c);
    xcb_flush(c);
    for (;;) {
        readsent();  // what XCB holds, through Xlib's hooks
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        if (xcb_poll_for_reply(c, last.sequence, &reply, &error)) {  // reads if not there yet
            free(reply);
            free(error);
            return;
        }
        if (xcb_connection_has_error(c)) {
            return;  // the waits that follow report it
        }
        pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&fd, 1, -1);  // the reply is on its way: this ends
    }
}

bool fetchattributes(Fetch &f, XWindowAttributes *wa) {
    if (!f.attrs) {
        return false;
    }
    f.attrs = false;
    xcb_connection_t *c = xcb();
    CPtr<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c, f.attrcookie, nullptr));
    CPtr<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, f.geomcookie, nullptr));
    if (!a || !g) {
        return false;  // gone before or between the two replies: either error means gone
    }
    *wa = XWindowAttributes{};
    wa->x = g->x;
    wa->y = g->y;
    wa->width = g->width;
    wa->height = g->height;
    wa->border_width = g->border_width;
    wa->depth = g->depth;
    wa->root = g->root;
    wa->screen = screenof(g->root);
    wa->visual = visualof(a->visual);
    wa->c_class = a->_class;
    wa->bit_gravity = a->bit_gravity;
    wa->win_gravity = a->win_gravity;
    wa->backing_store = a->backing_store;
    wa->backing_planes = a->backing_planes;
    wa->backing_pixel = a->backing_pixel;
    wa->save_under = a->save_under;
    wa->colormap = a->colormap;
    wa->map_installed = a->map_is_installed;
    wa->map_state = a->map_state;
    wa->all_event_masks = a->all_event_masks;
    wa->your_event_mask = a->your_event_mask;
    wa->do_not_propagate_mask = a->do_not_propagate_mask;
    wa->override_redirect = a->override_redirect;
    return true;
}

Property fetchprop(Fetch &f, PropSlot s) {
    unsigned int bit = propbit(s);
    if (!(f.props & bit)) {
        return {};
    }
    f.props &= ~bit;
    // an error (the window is gone) comes back in place of the reply, not to the handler
    xcb_generic_error_t *e = nullptr;
    CPtr<xcb_get_property_reply_t> r(
        xcb_get_property_reply(xcb(), f.propcookie[static_cast<size_t>(s)], &e));
    free(e);
    return toproperty(r.get());
}

Property getprop(Window w, PropSlot s) {
    Fetch f;
    fetchstart(f, w, false, propbit(s));
    return fetchprop(f, s);
}

Property getproperty(Window w, Atom prop, Atom type, long length) {
    xcb_connection_t *c = xcb();
    xcb_get_property_cookie_t ck =
        xcb_get_property(c, 0, static_cast<xcb_window_t>(w), static_cast<xcb_atom_t>(prop),
                         static_cast<xcb_atom_t>(type), 0, static_cast<uint32_t>(length));
    xcb_generic_error_t *e = nullptr;
    CPtr<xcb_get_property_reply_t> r(xcb_get_property_reply(c, ck, &e));
    free(e);
    return toproperty(r.get());
}

int textprop(const Property &p, char *text, unsigned int size) {
    if (!text || size == 0) {
        return 0;
    }
    text[0] = '\0';
    if (p.type == None || !p.nitems) {
        return 0;
    }
    if (p.type == XA_STRING) {
        strncpy(text, reinterpret_cast<const char *>(p.data.get()), size - 1);
    } else {
        XTextProperty tp{};
        tp.value = p.data.get();
        tp.encoding = p.type;
        tp.format = p.format;
        tp.nitems = p.nitems;
        char **list = nullptr;
        int n = 0;
        if (XmbTextPropertyToTextList(dpy, &tp, &list, &n) >= Success && n > 0 && *list) {
            strncpy(text, *list, size - 1);
        }
        if (list) {
            XFreeStringList(list);
        }
    }
    text[size - 1] = '\0';
    return 1;
}

bool sizehints(const Property &p, XSizeHints *h) {
    if (p.type != XA_WM_SIZE_HINTS || p.nitems < oldsizehintslength || p.format != 32) {
        return false;
    }
    const long *v = items32(p);
    // flags, x, y, width, height, min, max, increments, aspects; then base size and gravity
    h->flags = v[0];
    h->x = static_cast<int>(v[1]);
    h->y = static_cast<int>(v[2]);
    h->width = static_cast<int>(v[3]);
    h->height = static_cast<int>(v[4]);
    h->min_width = static_cast<int>(v[5]);
    h->min_height = static_cast<int>(v[6]);
    h->max_width = static_cast<int>(v[7]);
    h->max_height = static_cast<int>(v[8]);
    h->width_inc = static_cast<int>(v[9]);
    h->height_inc = static_cast<int>(v[10]);
    h->min_aspect.x = static_cast<int>(v[11]);
    h->min_aspect.y = static_cast<int>(v[12]);
    h->max_aspect.x = static_cast<int>(v[13]);
    h->max_aspect.y = static_cast<int>(v[14]);
    long supplied = USPosition | USSize | PAllHints;
    if (p.nitems >= sizehintslength) {
        h->base_width = static_cast<int>(v[15]);
        h->base_height = static_cast<int>(v[16]);
        h->win_gravity = static_cast<int>(v[17]);
        supplied |= PBaseSize | PWinGravity;
    }
    h->flags &= supplied;
    return true;
}

bool wmhints(const Property &p, XWMHints *h) {
    if (p.type != XA_WM_HINTS || p.nitems < wmhintslength - 1 || p.format != 32) {
        return false;
    }
    const long *v = items32(p);
    *h = XWMHints{};
    h->flags = v[0];
    h->input = v[1] ? True : False;
    h->initial_state = static_cast<int>(v[2]);
    h->icon_pixmap = static_cast<Pixmap>(v[3]);
    h->icon_window = static_cast<Window>(v[4]);
    h->icon_x = static_cast<int>(v[5]);
    h->icon_y = static_cast<int>(v[6]);
    h->icon_mask = static_cast<Pixmap>(v[7]);
    h->window_group = p.nitems >= wmhintslength ? static_cast<XID>(v[8]) : 0;
    return true;
}

bool transientfor(const Property &p, Window *w) {
    *w = None;
    if (p.type == XA_WINDOW && p.format == 32 && p.nitems != 0) {
        *w = static_cast<Window>(items32(p)[0]);
        return true;
    }
    return false;
}

bool classhint(const Property &p, const char **instance, const char **klass) {
    if (p.type != XA_STRING || p.format != 8) {
        return false;
    }
    // the instance, a NUL, the class; the data ends in a NUL of its own in any case
    const char *data = reinterpret_cast<const char *>(p.data.get());
    size_t len = strlen(data);
    *instance = data;
    // with no NUL inside the data, the class is the empty string after it
    *klass = len == p.nitems ? data + p.nitems : data + len + 1;
    return true;
}

Atom firstatom(const Property &p) {
    // only a 32-bit property holds atoms; a client may send the type with another format
    return p.type != None && p.nitems > 0 && p.format == 32 ? static_cast<Atom>(items32(p)[0])
                                                            : None;
}

long wmstate(const Property &p) {
    // a client may store WM_STATE in another format: only 32-bit items hold a state
    return p.type != None && p.nitems != 0 && p.format == 32 ? items32(p)[0] : -1;
}

std::span<const Atom> protocols(const Property &p) {
    if (p.type != XA_ATOM || p.format != 32) {
        return {};
    }
    return {reinterpret_cast<const Atom *>(p.data.get()), p.nitems};
}
