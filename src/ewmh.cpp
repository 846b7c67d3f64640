// Desktop integration through EWMH: the desktops that bars and pagers read and switch,
// activation and window types, each behind its switch in config.h; and _NET_WM_STATE, the
// one writer of it.
#include "ewmh.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "activate.h"
#include "commands.h"
#include "config.h"
#include "dock.h"
#include "fetch.h"
#include "focus.h"
#include "geom.h"
#include "layout.h"
#include "model.h"
#include "mouse.h"
#include "queue.h"
#include "stacking.h"
#include "states.h"
#include "tags.h"

// kiv's tags are the desktops: desktop n is tag n. As each monitor has its own view, a desktop
// is read as the tag on the monitor that shows it: the selected monitor when it does, else the
// first monitor that does, else the selected monitor, where a request for it views it. Its
// _NET_DESKTOP_VIEWPORT is that monitor's origin, so that a bar on each monitor lists the
// desktops that monitor shows; a window's desktop is the lowest of its tags in view, and the
// current desktop the focused window's. The properties that change are computed
// from the records once the events read are served (ewmhflush, from the flush) and written only
// where they differ from what kiv last wrote, which is kept here and in each client (its
// tolddesktop and toldewmh): a burst of changes costs one request per property that ends up
// different, and none waits for a reply.
namespace {
enum {
    DesktopCount,
    DesktopNames,
    CurrentDesktop,
    WMDesktop,
    ClientListStacking,
    Workarea,
    DesktopViewport,
    DesktopGeometry,
    CloseWindow,
    StateHidden,
    DesktopsLast,  // the atoms above are those of ewmhdesktops
    TypeNormal = DesktopsLast,
    TypeDialog,
    TypeSplash,
    TypeUtility,
    TypeToolbar,
    TypeMenu,
    TypeNotification,
    TypesLast,                     // the atoms from TypeNormal are those of floattypes
    MoveResizeWindow = TypesLast,  // moveresize
    WMMoveResize,
    RequestFrameExtents,  // frameextents
    FrameExtents,
    AtomsLast
};
Atom eatom[AtomsLast];
Atom utf8;

constexpr AtomName desktopatoms[] = {
    {"_NET_NUMBER_OF_DESKTOPS", &eatom[DesktopCount]},
    {"_NET_DESKTOP_NAMES", &eatom[DesktopNames]},
    {"_NET_CURRENT_DESKTOP", &eatom[CurrentDesktop]},
    {"_NET_WM_DESKTOP", &eatom[WMDesktop]},
    {"_NET_CLIENT_LIST_STACKING", &eatom[ClientListStacking]},
    {"_NET_WORKAREA", &eatom[Workarea]},
    {"_NET_DESKTOP_VIEWPORT", &eatom[DesktopViewport]},
    {"_NET_DESKTOP_GEOMETRY", &eatom[DesktopGeometry]},
    {"_NET_CLOSE_WINDOW", &eatom[CloseWindow]},
    {"_NET_WM_STATE_HIDDEN", &eatom[StateHidden]},
    {"UTF8_STRING", &utf8},
};
constexpr AtomName typeatoms[] = {
    {"_NET_WM_WINDOW_TYPE_NORMAL", &eatom[TypeNormal]},
    {"_NET_WM_WINDOW_TYPE_DIALOG", &eatom[TypeDialog]},
    {"_NET_WM_WINDOW_TYPE_SPLASH", &eatom[TypeSplash]},
    {"_NET_WM_WINDOW_TYPE_UTILITY", &eatom[TypeUtility]},
    {"_NET_WM_WINDOW_TYPE_TOOLBAR", &eatom[TypeToolbar]},
    {"_NET_WM_WINDOW_TYPE_MENU", &eatom[TypeMenu]},
    {"_NET_WM_WINDOW_TYPE_NOTIFICATION", &eatom[TypeNotification]},
};
constexpr AtomName moveatoms[] = {
    {"_NET_MOVERESIZE_WINDOW", &eatom[MoveResizeWindow]},
    {"_NET_WM_MOVERESIZE", &eatom[WMMoveResize]},
};
constexpr AtomName extentatoms[] = {
    {"_NET_REQUEST_FRAME_EXTENTS", &eatom[RequestFrameExtents]},
    {"_NET_FRAME_EXTENTS", &eatom[FrameExtents]},
};

constexpr unsigned long ntags = std::size(tags);
static_assert(ntags <= 32 && TAGMASK == (1ul << ntags) - 1, "a tag per bit of TAGMASK");
// the desktop of a window on every tag: 0xFFFFFFFF on the wire, whatever the width of long
constexpr long alldesktops = -1;

// what kiv wrote, beside the states of states.cpp (StateAttention and on)
enum Written : unsigned char { WroteDesktop = 1, WroteHidden = 2, WroteFullscreen = 4 };
constexpr unsigned char WroteStates =
    WroteHidden | WroteFullscreen | StateAttention | StateAbove | StateSticky;

// What kiv last wrote of each root property that changes; none before the first write.
std::optional<std::vector<long>> toldcurrent, toldstacking, toldworkarea, toldgeometry,
    toldviewport;
// wantedgeneration() when the stacking list and the areas were last compared
unsigned long stackinggen;

// What the current desktop, the viewports and the desktop of the selected client are computed
// from, as they were last compared: the selected monitor and client, the tags of the clients,
// and each monitor's view and origin.
struct View {
    const Monitor *mon;
    unsigned int view;
    int mx, my;
    bool operator==(const View &) const = default;
};
std::vector<View> toldviews;
const Monitor *toldselmon;
const Client *toldsel;
unsigned long toldtags;

void putcardinals(Atom prop, Atom type, std::span<const long> v) {
    XChangeProperty(dpy, root, prop, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(v.data()), static_cast<int>(v.size()));
}

// Compared in place: a flush that changed none of it copies nothing.
void flushroot(Atom prop, Atom type, std::span<const long> v,
               std::optional<std::vector<long>> &told) {
    if (!told || !std::equal(v.begin(), v.end(), told->begin(), told->end())) {
        putcardinals(prop, type, v);
        told ? told->assign(v.begin(), v.end()) : (void)told.emplace(v.begin(), v.end());
    }
}

long lowesttag(unsigned int t) {
    for (unsigned long i = 0; i < ntags; i++) {
        if (t & (1u << i)) {
            return static_cast<long>(i);
        }
    }
    return 0;
}

unsigned int viewof(const Monitor *m) {
    return m->tagset[m->seltags];
}

// The lowest of c's tags in view on its monitor, else its lowest tag.
long desktopof(const Client *c) {
    if ((c->tags & TAGMASK) == TAGMASK) {
        return alldesktops;
    }
    unsigned int shown = c->tags & viewof(c->mon);
    return lowesttag(shown ? shown : c->tags);
}

// The focused window's desktop when it is in view, else the lowest tag in view.
long currentdesktop() {
    unsigned int view = viewof(selmon);
    unsigned int shown = selmon->sel ? selmon->sel->tags & view : 0;
    return lowesttag(shown ? shown : view);
}

// The monitor that shows desktop d (see above).
Monitor *monitorof(long d) {
    unsigned int bit = 1u << d;
    if (viewof(selmon) & bit) {
        return selmon;
    }
    for (Monitor *m = mons; m; m = m->next) {
        if (viewof(m) & bit) {
            return m;
        }
    }
    return selmon;
}

std::array<long, 2 * ntags> viewports() {
    std::array<long, 2 * ntags> v;
    for (unsigned long i = 0; i < ntags; i++) {
        const Monitor *m = monitorof(static_cast<long>(i));
        v[2 * i] = m->mx;
        v[2 * i + 1] = m->my;
    }
    return v;
}

// Bottom to top: kiv's clients in the stacking order it wants, which the server has once the
// flush has sent its stacking. Into one vector kept for it, which keeps its room.
const std::vector<long> &stackingorder() {
    static std::vector<long> v;
    v.clear();
    for (Window w : wantedstacking()) {
        if (wintoclient(w)) {
            v.push_back(static_cast<long>(w));
        }
    }
    return v;
}

// Every desktop's work area: what the window areas of the monitors span.
std::array<long, 4 * ntags> workarea() {
    long x0 = mons->wx, y0 = mons->wy;
    long x1 = x0 + mons->ww, y1 = y0 + mons->wh;
    for (Monitor *m = mons->next; m; m = m->next) {
        x0 = std::min<long>(x0, m->wx);
        y0 = std::min<long>(y0, m->wy);
        x1 = std::max<long>(x1, static_cast<long>(m->wx) + m->ww);
        y1 = std::max<long>(y1, static_cast<long>(m->wy) + m->wh);
    }
    std::array<long, 4 * ntags> v;
    for (unsigned long i = 0; i < ntags; i++) {
        v[4 * i] = x0;
        v[4 * i + 1] = y0;
        v[4 * i + 2] = x1 - x0;
        v[4 * i + 3] = y1 - y0;
    }
    return v;
}

// The one writer of _NET_WM_STATE: fullscreen, and with the desktops hidden, and the states
// of states.cpp with their switches, written when it differs from what kiv last wrote. A
// window adopted keeps what its client wrote until then.
void sendstate(Client *c, bool hidden) {
    unsigned char want =
        (c->isfullscreen ? WroteFullscreen : 0) | (hidden ? WroteHidden : 0) | statebits(c);
    if (want == (c->toldewmh & WroteStates) && !c->keptdue) {
        return;
    }
    static std::vector<long> v;  // keeps its room from one window to the next
    v.clear();
    if (c->isfullscreen) {
        v.push_back(static_cast<long>(netatom[NetWMFullscreen]));
    }
    if (hidden) {
        v.push_back(static_cast<long>(ewmhdesktops ? eatom[StateHidden] : hiddenstate()));
    }
    appendstates(c, want, v);
    XChangeProperty(dpy, c->win, netatom[NetWMState], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(v.data()), static_cast<int>(v.size()));
    c->toldewmh = (c->toldewmh & WroteDesktop) | want;
    c->keptdue = false;
}

// The frame kiv gives a window: its border, the same on every side.
void putextents(Window w, long bw) {
    long v[4] = {bw, bw, bw, bw};  // left, right, top, bottom
    XChangeProperty(dpy, w, eatom[FrameExtents], XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(v), 4);
}

// Writes c's _NET_FRAME_EXTENTS when its border width changed (fullscreen takes it away).
void flushextents(Client *c) {
    if (c->toldextents != c->bw + 1) {
        putextents(c->win, c->bw);
        c->toldextents = c->bw + 1;
    }
}

// Writes c's _NET_WM_STATE and, with the desktops, _NET_WM_DESKTOP where they changed. A
// window reported destroyed in an event not served yet is written nothing: its id may be
// another window's by now.
void flushclient(Client *c, std::span<const Window> doomed) {
    if (std::binary_search(doomed.begin(), doomed.end(), c->win)) {
        return;
    }
    sendstate(c, (ewmhdesktops && !ISVISIBLE(c)) || c->isminimized);
    if (frameextents) {
        flushextents(c);
    }
    if (!ewmhdesktops) {
        return;
    }
    long d = desktopof(c);
    if (!(c->toldewmh & WroteDesktop) || c->tolddesktop != d) {
        XChangeProperty(dpy, c->win, eatom[WMDesktop], XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&d), 1);
        c->tolddesktop = d;
        c->toldewmh |= WroteDesktop;
    }
}

// A desktop number of a message: a tag's index, or alldesktops; none when out of range.
std::optional<long> desktoparg(long l) {
    unsigned long v = static_cast<unsigned long>(l) & 0xFFFFFFFFUL;
    if (v == 0xFFFFFFFFUL) {
        return alldesktops;
    }
    if (v < ntags) {
        return static_cast<long>(v);
    }
    return std::nullopt;
}

// The tag is viewed on the monitor that shows it, which is selected first.
void viewdesktop(long l) {
    std::optional<long> d = desktoparg(l);
    if (!d || *d == alldesktops) {
        return;
    }
    if (Monitor *m = monitorof(*d); m != selmon) {
        unfocus(selmon->sel, 0);
        selmon = m;
        focus(nullptr);
    }
    Arg a = {.ui = 1u << *d};
    view(&a);
}

// Moves c to a tag as the tag command moves the selected client: c may be on any monitor.
void movetodesktop(Client *c, long l) {
    std::optional<long> d = desktoparg(l);
    if (!d) {
        return;
    }
    unsigned int t = *d == alldesktops ? TAGMASK : 1u << *d;
    if (c->tags == t) {
        return;
    }
    c->tags = t;
    markchanged(c);  // its desktop, even where it stays in view
    marktags();
    leaveselection(c);
    focus(nullptr);
    arrange(c->mon);
}

bool isformat32(const XClientMessageEvent *cme) {
    return cme->format == 32;
}

// _NET_MOVERESIZE_WINDOW: what a configure request with the fields its flags name would ask
// (the gravity is taken as the window's own corner).
void moveresizewindow(Client *c, const XClientMessageEvent *cme) {
    XConfigureRequestEvent ev{};
    ev.window = c->win;
    const long flags = cme->data.l[0];
    const long *v = cme->data.l + 1;
    if (flags & (1L << 8)) {
        ev.x = clampcoord(v[0]);
        ev.value_mask |= CWX;
    }
    if (flags & (1L << 9)) {
        ev.y = clampcoord(v[1]);
        ev.value_mask |= CWY;
    }
    if ((flags & (1L << 10)) && v[2] > 0) {
        ev.width = clampsize(v[2]);
        ev.value_mask |= CWWidth;
    }
    if ((flags & (1L << 11)) && v[3] > 0) {
        ev.height = clampsize(v[3]);
        ev.value_mask |= CWHeight;
    }
    if (ev.value_mask) {
        configureclient(c, &ev);
    }
}

// _NET_WM_MOVERESIZE: 0 to 7 size from an edge or corner (kiv resizes from the bottom right
// corner, as its binding does), 8 move, 11 cancel; the keyboard's 9 and 10 kiv leaves alone.
void wmmoveresize(Client *c, long direction) {
    constexpr long move = 8, cancel = 11;
    if (direction == cancel) {
        canceldrag();
    } else if (direction >= 0 && direction <= move) {
        clientdrag(c, direction == move);
    }
}
}  // namespace

std::vector<AtomName> ewmhatoms() {
    std::vector<AtomName> v;
    if (ewmhdesktops) {
        v.insert(v.end(), std::begin(desktopatoms), std::end(desktopatoms));
    }
    if (floattypes) {
        v.insert(v.end(), std::begin(typeatoms), std::end(typeatoms));
    }
    if (moveresize) {
        v.insert(v.end(), std::begin(moveatoms), std::end(moveatoms));
    }
    if (frameextents) {
        v.insert(v.end(), std::begin(extentatoms), std::end(extentatoms));
    }
    return v;
}

void ewmhsetup() {
    std::vector<Atom> supported(netatom, netatom + NetLast);
    if (ewmhdesktops) {
        supported.insert(supported.end(), eatom, eatom + DesktopsLast);
        const long count[] = {static_cast<long>(ntags)};
        putcardinals(eatom[DesktopCount], XA_CARDINAL, count);
        std::string names;
        for (const char *t : tags) {
            names.append(t).push_back('\0');
        }
        XChangeProperty(dpy, root, eatom[DesktopNames], utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(names.data()),
                        static_cast<int>(names.size()));
        flushroot(eatom[DesktopViewport], XA_CARDINAL, viewports(), toldviewport);
    }
    if (floattypes) {
        for (int t = TypeNormal; t < TypesLast; t++) {
            if (t != TypeDialog) {  // kiv's own list has it
                supported.push_back(eatom[t]);
            }
        }
    }
    if (docks) {
        supported.insert(supported.end(), dockatom, dockatom + DockAtomLast);
    }
    if (moveresize) {
        supported.insert(supported.end(), {eatom[MoveResizeWindow], eatom[WMMoveResize]});
    }
    if (frameextents) {
        supported.insert(supported.end(), {eatom[RequestFrameExtents], eatom[FrameExtents]});
    }
    if (ewmhdesktops) {
        for (int a : {DesktopCount, DesktopNames, CurrentDesktop, WMDesktop, ClientListStacking,
                      Workarea, DesktopViewport, DesktopGeometry}) {
            ignoreproperty(eatom[a]);  // kiv's own, and a client's change of them is no request
        }
    }
    if (frameextents) {
        ignoreproperty(eatom[FrameExtents]);
    }
    statesupported(supported);
    XChangeProperty(dpy, root, netatom[NetSupported], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(supported.data()),
                    static_cast<int>(supported.size()));
}

namespace {
// The tag commands change the selected client's tags where it stays; a new view, the desktop
// of every window of its monitor on several tags.
void flushviews(std::span<const Window> doomed) {
    if (selmon->sel) {
        flushclient(selmon->sel, doomed);
    }
    for (Monitor *m = mons; m; m = m->next) {
        if (m->toldview != viewof(m)) {
            for (Client *c = m->clients; c; c = c->next) {
                if (c->tags & (c->tags - 1)) {
                    flushclient(c, doomed);
                }
            }
            m->toldview = viewof(m);
        }
    }
    const long current[] = {currentdesktop()};
    flushroot(eatom[CurrentDesktop], XA_CARDINAL, current, toldcurrent);
    flushroot(eatom[DesktopViewport], XA_CARDINAL, viewports(), toldviewport);
}

// Takes in the views as they are now; whether any of them differs from those taken last.
bool takeviews() {
    unsigned long tags = tagsgeneration();
    bool differ = toldselmon != selmon || toldsel != selmon->sel || toldtags != tags;
    toldselmon = selmon;
    toldsel = selmon->sel;
    toldtags = tags;
    size_t i = 0;
    for (const Monitor *m = mons; m; m = m->next, i++) {
        View v{m, viewof(m), m->mx, m->my};
        if (i == toldviews.size()) {
            toldviews.push_back(v);
            differ = true;
        } else if (toldviews[i] != v) {
            toldviews[i] = v;
            differ = true;
        }
    }
    if (i != toldviews.size()) {
        toldviews.resize(i);
        differ = true;
    }
    return differ;
}
}  // namespace

void ewmhflush(std::span<const Window> doomed, std::span<Client *const> changed) {
    for (Client *c : changed) {
        flushclient(c, doomed);
    }
    if (!ewmhdesktops || !mons) {
        return;
    }
    // what none of the changes read: the views, the tags and the selection as they were
    if (!toldcurrent || takeviews()) {
        flushviews(doomed);
    }
    // the monitors' areas change with an arrangement, which notes a step of the stacking
    if (toldstacking && toldworkarea && toldgeometry && wantedgeneration() == stackinggen) {
        return;
    }
    flushroot(eatom[ClientListStacking], XA_WINDOW, stackingorder(), toldstacking);
    flushroot(eatom[Workarea], XA_CARDINAL, workarea(), toldworkarea);
    const long geometry[] = {sw, sh};
    flushroot(eatom[DesktopGeometry], XA_CARDINAL, geometry, toldgeometry);
    stackinggen = wantedgeneration();
}

void ewmhrelease(Client *c) {
    sendstate(c, false);
    // a window withdrawn loses its desktop; one let go as kiv ends keeps it for the next
    if ((c->toldewmh & WroteDesktop) && running) {
        XDeleteProperty(dpy, c->win, eatom[WMDesktop]);
    }
    c->toldewmh = 0;
}

void ewmhcleanup() {
    if (!ewmhdesktops) {
        return;
    }
    for (int a : {DesktopCount, DesktopNames, DesktopViewport, CurrentDesktop, ClientListStacking,
                  Workarea, DesktopGeometry}) {
        XDeleteProperty(dpy, root, eatom[a]);
    }
    toldcurrent.reset();
    toldviews.clear();
    toldstacking.reset();
    toldworkarea.reset();
    toldgeometry.reset();
    toldviewport.reset();
}

bool ewmhmessage(const XClientMessageEvent *cme) {
    Atom type = cme->message_type;
    if (ewmhdesktops && type == eatom[CurrentDesktop]) {
        if (isformat32(cme)) {
            viewdesktop(cme->data.l[0]);
        }
        return true;
    }
    if (ewmhdesktops && (type == eatom[WMDesktop] || type == eatom[CloseWindow])) {
        Client *c = isformat32(cme) ? wintoclient(cme->window) : nullptr;
        if (c && type == eatom[WMDesktop]) {
            movetodesktop(c, cme->data.l[0]);
        } else if (c) {
            closeclient(c);
        }
        return true;
    }
    if (moveresize && (type == eatom[MoveResizeWindow] || type == eatom[WMMoveResize])) {
        if (Client *c = isformat32(cme) ? wintoclient(cme->window) : nullptr) {
            if (type == eatom[MoveResizeWindow]) {
                moveresizewindow(c, cme);
            } else {
                wmmoveresize(c, cme->data.l[2]);
            }
        }
        return true;
    }
    if (frameextents && type == eatom[RequestFrameExtents]) {
        // asked before the window is mapped, to know its frame: the border kiv will give it
        if (isformat32(cme) && cme->window != root) {
            Client *c = wintoclient(cme->window);
            putextents(cme->window, c ? c->bw : static_cast<long>(borderpx));
        }
        return true;
    }
    if (activation && type == netatom[NetActiveWindow]) {
        if (!isformat32(cme)) {
            return true;
        }
        // a pager's or a user's tool's request (2), or an old tool's, which says no source (0,
        // as wmctrl -a and run-or-raise scripts): the user's; an application's only marks
        // the window urgent
        if (cme->data.l[0] != 2 && cme->data.l[0] != 0) {
            return false;
        }
        if (Client *c = wintoclient(cme->window)) {
            activate(c);
        }
        return true;
    }
    return false;
}

void ewmhwindowtype(Client *c, const Property &wtype) {
    if (wtype.type != XA_ATOM || wtype.format != 32) {
        return;
    }
    const auto *items = reinterpret_cast<const long *>(wtype.data.get());
    for (unsigned long i = 0; i < wtype.nitems; i++) {
        auto a = static_cast<Atom>(items[i]);
        if (a == None) {
            continue;
        }
        if (a == eatom[TypeNotification]) {
            c->isfloating = c->isoverlay = c->isnotification = 1;
            c->tags = TAGMASK;
            marktags();  // a window's type may change once it is managed
            return;
        }
        for (int t : {TypeDialog, TypeSplash, TypeUtility, TypeToolbar, TypeMenu}) {
            if (a == eatom[t]) {
                c->isfloating = 1;
                return;
            }
        }
        if (a == eatom[TypeNormal]) {
            return;
        }
    }
}
