// Docks: windows of type _NET_WM_WINDOW_TYPE_DOCK, mapped as they ask and left unmanaged, and
// the screen edges their struts reserve.
#include "dock.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "config.h"
#include "fetch.h"
#include "layout.h"
#include "model.h"

Atom dockatom[DockAtomLast];

namespace {
// A strut as the twelve values of _NET_WM_STRUT_PARTIAL: the left, right, top and bottom
// widths, measured from the edges of the screen, then the first and last row (left, right)
// or column (top, bottom) of each edge's span.
using Strut = std::array<long, 12>;
enum {
    Left,
    Right,
    Top,
    Bottom,
    LeftFrom,
    LeftTo,
    RightFrom,
    RightTo,
    TopFrom,
    TopTo,
    BottomFrom,
    BottomTo
};
constexpr long wholespan = 0x7fffffff;

struct Dock {
    Window win;
    int x, y, w, h;  // outer geometry
    Strut strut;     // all 0: nothing reserved
    bool stale;      // a strut changed: to be read again (docksreread)
    bool above;      // asked to lie above the windows (_NET_WM_STATE_ABOVE)
};
std::vector<Dock> known;
bool anystale;  // a dock was marked stale since docksreread last read: most turns read none

constexpr AtomName names[] = {
    {"_NET_WM_WINDOW_TYPE_DOCK", &dockatom[DockType]},
    {"_NET_WM_STRUT_PARTIAL", &dockatom[DockStrutPartial]},
    {"_NET_WM_STRUT", &dockatom[DockStrut]},
    {"_NET_WM_STATE_ABOVE", &dockatom[DockAbove]},
};

std::vector<Dock>::iterator find(Window w) {
    return std::find_if(known.begin(), known.end(), [w](const Dock &d) { return d.win == w; });
}

bool cardinals(const Property &p, unsigned long n) {
    return p.type == XA_CARDINAL && p.format == 32 && p.nitems >= n;
}

// The partial strut when it has its twelve values, else the old one of four, whose edges span
// the whole screen; else none. Values are taken as they come: reserveedges clamps them.
Strut readstrut(const Property &partial, const Property &old) {
    Strut s{};
    if (cardinals(partial, s.size())) {
        const auto *v = reinterpret_cast<const long *>(partial.data.get());
        std::copy(v, v + s.size(), s.begin());
    } else if (cardinals(old, 4)) {
        const auto *v = reinterpret_cast<const long *>(old.data.get());
        std::copy(v, v + 4, s.begin());
        for (size_t i = LeftTo; i < s.size(); i += 2) {
            s[i] = wholespan;
        }
    }
    return s;
}

// The monitor the dock covers most of; none when it lies on none.
Monitor *dockmon(const Dock &d) {
    Monitor *r = nullptr;
    long long area = 0;
    for (Monitor *m = mons; m; m = m->next) {
        long long ow = std::min<long long>(d.x + d.w, m->mx + m->mw) - std::max(d.x, m->mx);
        long long oh = std::min<long long>(d.y + d.h, m->my + m->mh) - std::max(d.y, m->my);
        if (ow > 0 && oh > 0 && ow * oh > area) {
            area = ow * oh;
            r = m;
        }
    }
    return r;
}

// The window areas anew; every monitor whose area changed, and m, arranged again (m: its docks
// changed, and are to be stacked above its tiled windows).
void refresh(Monitor *m) {
    for (Monitor *n = mons; n; n = n->next) {
        std::array<int, 4> was = {n->wx, n->wy, n->ww, n->wh};
        updatebarpos(n);
        if (n == m || was != std::array<int, 4>{n->wx, n->wy, n->ww, n->wh}) {
            arrange(n);
        }
    }
}

// Whether the span [from, to] crosses [lo, lo + len).
bool crosses(long from, long to, long long lo, long long len) {
    return from <= to && from < lo + len && to >= lo;
}

long long clampedge(long long v, int size) {
    return std::clamp<long long>(v, 0, size / 4);
}
}  // namespace

std::vector<AtomName> dockatoms() {
    if (!docks) {
        return {};
    }
    return {std::begin(names), std::end(names)};
}

bool isdock(const Property &wtype) {
    return docks && dockatom[DockType] != None && firstatom(wtype) == dockatom[DockType];
}

// Whether a _NET_WM_STATE lists _NET_WM_STATE_ABOVE.
static bool asksabove(const Property &state) {
    if (state.type != XA_ATOM || state.format != 32 || dockatom[DockAbove] == None) {
        return false;
    }
    const auto *items = reinterpret_cast<const long *>(state.data.get());
    for (unsigned long i = 0; i < state.nitems; i++) {
        if (static_cast<Atom>(items[i]) == dockatom[DockAbove]) {
            return true;
        }
    }
    return false;
}

void adoptdock(Window w, const XWindowAttributes *wa, const Property &partial,
               const Property &strut, const Property &state) {
    if (wa->your_event_mask != PropertyChangeMask) {
        // the struts' changes only: a dock is never focused, its crossings are not kiv's
        XSelectInput(dpy, w, PropertyChangeMask);
    }
    if (wa->map_state != IsViewable) {
        XMapWindow(dpy, w);
    }
    if (auto it = find(w); it != known.end()) {
        known.erase(it);
    }
    int bw2 = 2 * wa->border_width;
    known.push_back({w, wa->x, wa->y, wa->width + bw2, wa->height + bw2, readstrut(partial, strut),
                     false, asksabove(state)});
    refresh(dockmon(known.back()));
}

bool isdockwindow(Window w) {
    return find(w) != known.end();
}

bool dockabove(Window w) {
    auto it = find(w);
    return it != known.end() && it->above;
}

std::vector<Window> dockwindows(const Monitor *m) {
    std::vector<Window> v;
    for (const Dock &d : known) {
        if (!m || dockmon(d) == m) {
            v.push_back(d.win);
        }
    }
    return v;
}

bool dockunmapped(Window w) {
    auto it = find(w);
    if (it == known.end()) {
        return false;
    }
    Monitor *m = dockmon(*it);
    known.erase(it);
    refresh(m);
    return true;
}

bool dockconfigured(const XConfigureEvent *ev) {
    auto it = find(ev->window);
    if (it == known.end()) {
        return false;
    }
    int bw2 = 2 * ev->border_width;
    Dock moved = *it;
    moved.x = ev->x;
    moved.y = ev->y;
    moved.w = ev->width + bw2;
    moved.h = ev->height + bw2;
    if (moved.x != it->x || moved.y != it->y || moved.w != it->w || moved.h != it->h) {
        *it = moved;
        refresh(dockmon(moved));
    }
    return true;
}

bool dockproperty(const XPropertyEvent *ev) {
    auto it = find(ev->window);
    if (it == known.end()) {
        return false;
    }
    if (ev->atom == dockatom[DockStrutPartial] || ev->atom == dockatom[DockStrut]) {
        it->stale = true;
        anystale = true;
    }
    return true;
}

// Both struts of every dock whose struts changed, in one batch: one wait for a run of changes
// however long; the old strut counts when the partial one is gone or broken.
void docksreread() {
    if (!anystale) {
        return;
    }
    anystale = false;
    std::vector<Fetch> f;
    for (const Dock &d : known) {
        if (d.stale) {
            f.emplace_back();
            fetchstart(f.back(), d.win, false, propbit(PropStrutPartial) | propbit(PropStrut));
        }
    }
    if (f.empty()) {
        return;
    }
    auto next = f.begin();
    for (Dock &d : known) {
        if (d.stale) {
            Property partial = fetchprop(*next, PropStrutPartial);
            d.strut = readstrut(partial, fetchprop(*next, PropStrut));
            d.stale = false;
            ++next;
        }
    }
    refresh(nullptr);
}

void reserveedges(Monitor *m) {
    long long l = 0, r = 0, t = 0, b = 0;
    for (const Dock &d : known) {
        if (m->docksdown || dockmon(d) != m) {
            continue;
        }
        const Strut &s = d.strut;
        if (crosses(s[LeftFrom], s[LeftTo], m->my, m->mh)) {
            l = std::max<long long>(l, s[Left] - static_cast<long long>(m->mx));
        }
        if (crosses(s[RightFrom], s[RightTo], m->my, m->mh)) {
            r = std::max<long long>(r, s[Right] - (sw - (static_cast<long long>(m->mx) + m->mw)));
        }
        if (crosses(s[TopFrom], s[TopTo], m->mx, m->mw)) {
            t = std::max<long long>(t, s[Top] - static_cast<long long>(m->my));
        }
        if (crosses(s[BottomFrom], s[BottomTo], m->mx, m->mw)) {
            b = std::max<long long>(b, s[Bottom] - (sh - (static_cast<long long>(m->my) + m->mh)));
        }
    }
    l = clampedge(l, m->mw);
    r = clampedge(r, m->mw);
    t = clampedge(t, m->mh);
    b = clampedge(b, m->mh);
    m->wx = m->mx + static_cast<int>(l);
    m->ww = m->mw - static_cast<int>(l + r);
    m->wy += static_cast<int>(t);
    m->wh -= static_cast<int>(t + b);
}

void docksend() {
    known.clear();
    anystale = false;
}
