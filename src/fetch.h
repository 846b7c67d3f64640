// Reading window attributes and properties in batches, on Xlib's own XCB connection: every
// request of a batch is sent before the first reply is awaited, so that a batch costs one wait
// on the server whatever it holds. The parsers read the replies exactly as the Xlib calls they
// replace would (XGetWMNormalHints, XGetWMHints, XGetTextProperty and the others).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <array>
#include <span>

#include "xutil.h"

// The properties kiv reads of a client window, by slot.
enum PropSlot {
    PropNetName,       // _NET_WM_NAME
    PropName,          // WM_NAME
    PropTransient,     // WM_TRANSIENT_FOR
    PropClass,         // WM_CLASS
    PropNetState,      // _NET_WM_STATE
    PropNetType,       // _NET_WM_WINDOW_TYPE
    PropNormalHints,   // WM_NORMAL_HINTS
    PropHints,         // WM_HINTS
    PropProtocols,     // WM_PROTOCOLS
    PropState,         // WM_STATE
    PropStrutPartial,  // _NET_WM_STRUT_PARTIAL (docks)
    PropStrut,         // _NET_WM_STRUT (docks)
    PropKeep,          // _KIV_CLIENT (keepstate, read at start only)
    PropKeepRoot,      // _KIV_MONITORS (keepstate, of the root, read at start only)
    PropLeader,        // WM_CLIENT_LEADER (floatabove)
    PropLast
};

constexpr unsigned int propbit(PropSlot s) {
    return 1u << s;
}
// The struts of docks, which an adoption reads only with the docks switch on.
inline constexpr unsigned int strutprops = propbit(PropStrutPartial) | propbit(PropStrut);
// What the next kiv takes back after a restart (keepstate).
inline constexpr unsigned int keepprops = propbit(PropKeep) | propbit(PropKeepRoot);
// Everything an adoption reads with the docks switch off.
inline constexpr unsigned int adoptprops =
    ((1u << PropLast) - 1) & ~propbit(PropState) & ~strutprops & ~keepprops & ~propbit(PropLeader);

// A property as XGetWindowProperty hands it over: format-32 items as an array of long (sign
// extended where long is wider), format-16 items as short, and a NUL byte after the data. A
// type of None means no property, also when the reply was an error (the window is gone).
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long nitems = 0;
    XPtr<unsigned char> data;  // nitems items and a NUL byte; none when type is None
};

// The requests in flight for one window. What is not taken is discarded when it goes.
struct Fetch {
    Window win = None;
    bool attrs = false;      // window attributes and geometry asked for, not taken yet
    unsigned int props = 0;  // property slots asked for, not taken yet
    xcb_get_window_attributes_cookie_t attrcookie{};
    xcb_get_geometry_cookie_t geomcookie{};
    std::array<xcb_get_property_cookie_t, PropLast> propcookie{};

    Fetch() = default;
    Fetch(Fetch &&other) noexcept;
    Fetch &operator=(Fetch &&other) noexcept;
    Fetch(const Fetch &) = delete;
    Fetch &operator=(const Fetch &) = delete;
    ~Fetch();

private:
    void discard();
};

// Sends the requests: the attributes and geometry when attrs is set, and the property slots
// of the mask props. Nothing waits here.
void fetchstart(Fetch &f, Window w, bool attrs, unsigned int props);
// A count of kiv's own uses of the XCB connection, each of which may send or read: while it
// and Xlib's count of requests stay, nothing was sent or read.
unsigned long directuses();
// Moves every event XCB has read into Xlib's queue (through its hooks), and reads what the
// server has sent, without waiting.
void readsent();
// Waits until the replies of every batch sent have come, with the events that come meanwhile
// read into Xlib's queue.
void fetchawait();
// The window's attributes as XGetWindowAttributes gives them; false when it is gone.
bool fetchattributes(Fetch &f, XWindowAttributes *wa);
// One property of the batch (its type is None if it was not asked for).
Property fetchprop(Fetch &f, PropSlot s);
// One slot of a window, with one wait.
Property getprop(Window w, PropSlot s);
// Any property of any window, with one wait.
Property getproperty(Window w, Atom prop, Atom type, long length);
inline constexpr long textlength = 1000000L;  // what XGetTextProperty asks for

// The parsers, each as the Xlib call named.
// XGetTextProperty and gettextprop's conversion: 1 when the property has items.
int textprop(const Property &p, char *text, unsigned int size);
bool sizehints(const Property &p, XSizeHints *h);  // XGetWMNormalHints
bool wmhints(const Property &p, XWMHints *h);      // XGetWMHints
bool transientfor(const Property &p, Window *w);   // XGetTransientForHint
// XGetClassHint: the instance and the class point into p's data.
bool classhint(const Property &p, const char **instance, const char **klass);
Atom firstatom(const Property &p);  // the first atom of a format-32 property, or None
long wmstate(const Property &p);    // the first item of a format-32 WM_STATE, or -1
// XGetWMProtocols: the atoms (none when the property is not a format-32 ATOM one).
std::span<const Atom> protocols(const Property &p);
