// The flush: what kiv sends the server of placement, stacking and focus once it has nothing
// left to read, the serial window of its own crossings, and the release of a window.
//
// Every handler and command writes what it decides into the records at once, as a request
// sent at that step would have it: each client's `at`, `mapped`, `border`, `focusgrabs`,
// `pending` (the input focus, the offers of it) and the stacking order wanted (stacking.cpp).
// Nothing else in kiv sends any of that. Beside each record the flush keeps what the server
// was last told (`told`, and the mirror of the server's stacking order of the root's
// children, stacking.cpp), and once kiv has nothing left to read it sends only what differs,
// in this order:
//
//   1. stacking: the fewest moves that make the server's order the one wanted;
//   2. the window the user waits for (mapped last), when nothing moved above it can hide
//      it: its place and its map, then, when the focus goes to a mapped window, steps 6, 7
//      and the client list;
//   3. every other window's place, the ConfigureNotify of each that changed, and the maps of
//      the windows adopted before the last restack (and of minimised ones, their unmaps);
//   4. a marker after the last of them: the crossings the server reports up to it are kiv's
//      own (a restack was decided), so the pointer's window is judged as it is after them;
//   5. the window mapped last, if it was not in step 2: its crossings count;
//   6. border colours and button grabs;
//   7. the input focus with _NET_ACTIVE_WINDOW, then the WM_TAKE_FOCUS offers, in order;
//   8. _NET_CLIENT_LIST, when a release changed more than its end (with ewmhdesktops,
//      _NET_ACTIVE_WINDOW after it, not in step 7), the urgency in WM_HINTS and
//      _NET_WM_STATE where kiv changed them, and the EWMH properties of the desktops that bars
//      and pagers read, where they changed (ewmh.cpp);
//   9. the configure requests of other clients' windows, as asked: a client that waits for
//      the answer to one then finds done all that kiv decided before it.
//
// Nothing is sent to a window whose destruction an event not yet served reports: its id may
// be another window's by now.
//
// How `told` stays what the server has: a client cannot move, resize or restack a window kiv
// manages (its requests come to kiv, which records them and sends them through here), nor
// change kiv's grabs; a window adopted again, after a reparent or with the id of a destroyed
// one, is a new client whose `told` starts from the attributes read at its adoption. Other
// clients' windows have no `told`: the mirror takes their places from the server's reports.
// A client can set its own window's border colour; kiv sets it again at its next change.
#include "defer.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "config.h"
#include "ctl.h"
#include "drw.h"
#include "ewmh.h"
#include "fetch.h"
#include "focus.h"
#include "geom.h"
#include "input.h"
#include "model.h"
#include "queue.h"
#include "stacking.h"
#include "xutil.h"

int deferflush = 1;

namespace {
int served;         // events served since the last flush
bool refusedsince;  // a request refused since the last flush (forgetrefused)

// Enter events up to restackserial are kiv's own, except those in the kept ranges: a
// crossing into a window kiv mapped after it restacked counts, as it would step by step.
unsigned long restackserial;
struct Range {
    unsigned long from, to;  // serials in (from, to]
    bool has(unsigned long s) const { return serialafter(s, from) && !serialafter(s, to); }
};
Range kept, hoisted;

}  // namespace

namespace {
// Nothing goes to a window reported destroyed in an event not served yet.
bool live(Window w) {
    return !destroyqueued(w);
}
}  // namespace

namespace {
// The server reports where a client's window is: what it made after kiv's last request for
// the window is what the window has, whoever moved it; the next step that places the window
// sends what differs from that.
void reported(const XConfigureEvent &ev, unsigned long serial) {
    Client *c = wintoclient(ev.window);
    if (c && !serialafter(c->told.atserial, serial)) {
        c->told.at = {ev.x, ev.y, ev.width, ev.height, ev.border_width};
    }
}

// A window gone from the root's children asks nothing any more.
void forgetforwards(Window w) {
    std::erase_if(pending.forwards, [w](const Pending::Forward &f) { return f.win == w; });
}
}  // namespace

void observe(const XEvent *ev) {
    eventserved(ev);
    if (!mirrorobserve(ev)) {
        return;
    }
    switch (ev->type) {
        case DestroyNotify:
            forgetforwards(ev->xdestroywindow.window);
            break;
        case ReparentNotify:
            if (ev->xreparent.event == root && ev->xreparent.parent != root) {
                forgetforwards(ev->xreparent.window);
            }
            break;
        case ConfigureNotify:
            if (ev->xconfigure.event == root && ev->xconfigure.window != root) {
                reported(ev->xconfigure, ev->xany.serial);
            }
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// 1. Stacking: the moves of the diff (stacking.cpp), each in one request with the place of the
// client it moves.

namespace {
// The order wanted, as the flush took it (stacking.cpp keeps it; no step is noted while the
// flush runs).
const std::vector<Window> *wanted;

// The fields of c's place that differ from what the server was told, filled in for a
// ConfigureWindow, and noted as told.
unsigned int placechanges(Client *c, XWindowChanges *wc) {
    const Place &a = c->at;
    Place &t = c->told.at;
    if (!c->placedue) {
        return 0;  // what the server reports since it was last placed stays
    }
    c->placedue = false;
    unsigned int mask = (a.x != t.x ? CWX : 0) | (a.y != t.y ? CWY : 0) |
                        (a.w != t.w ? CWWidth : 0) | (a.h != t.h ? CWHeight : 0) |
                        (a.bw != t.bw ? CWBorderWidth : 0);
    wc->x = a.x;
    wc->y = a.y;
    wc->width = a.w;
    wc->height = a.h;
    wc->border_width = a.bw;
    t = a;
    if (mask) {
        c->told.atserial = NextRequest(dpy);  // the request the fields go in
    }
    return mask;
}

// Sends one move, and notes it in flight. A client that also changes its place sends it in the
// same request: one request for each window whose place or position in the order changed.
void sendmove(const StackMove &m) {
    unsigned long serial = NextRequest(dpy);
    XWindowChanges wc{};
    unsigned int mask = CWStackMode;
    if (Client *c = wintoclient(m.win)) {
        mask |= placechanges(c, &wc);
    }
    wc.stack_mode = m.sibling == None ? Above : Below;
    if (m.sibling != None) {
        wc.sibling = m.sibling;
        mask |= CWSibling;
    }
    XConfigureWindow(dpy, m.win, mask, &wc);
    movesent(m, serial);
}

void sendstacking() {
    for (const StackMove &m : stackingmoves(*wanted, doomed())) {
        sendmove(m);
    }
    stackingsent(NextRequest(dpy) - 1);
}

// A client let go is first put where the wanted order has it, right below the nearest window
// above it that the server has, so that it is released where kiv last placed it.
void sendstackingof(const Client *c) {
    wanted = &wantedstacking();
    if (StackMove m; releasemove(*wanted, c->win, doomed(), &m)) {
        sendmove(m);
    }
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// 2, 3 and 5. Places and maps.

namespace {
void sendplace(Client *c) {
    XWindowChanges wc{};
    if (unsigned int mask = placechanges(c, &wc)) {
        XConfigureWindow(dpy, c->win, mask, &wc);
    }
    if (c->configdue) {
        c->configdue = false;
        if (recordedplace(c) != c->told.conf) {
            configure(c);
        }
    }
}

// A window is unmapped only when minimised (minimize), as ICCCM has an iconic window.
void sendmap(Client *c) {
    if (c->mapped == c->told.mapped) {
        return;
    }
    if (c->mapped) {
        c->mapserial = NextRequest(dpy);
        XMapWindow(dpy, c->win);
    } else {
        c->unmapserial = NextRequest(dpy);
        XUnmapWindow(dpy, c->win);
    }
    c->told.mapped = c->mapped;
}

void sendborder(Client *c, bool letgo = false);

// What the flush of c sends, if c's window is not doomed. A place that gives the window its
// first border takes its colour along: the focus, and with it the colours, may have gone out
// before it in this flush.
void sendwindow(Client *c) {
    if (live(c->win)) {
        bool bordered = c->told.at.bw > 0;
        sendplace(c);
        if (!bordered) {
            sendborder(c);
        }
        sendmap(c);
    }
}

bool overlaps(const Place &a, const Place &b) {
    auto span = [](int p, int len, int bw) { return static_cast<long long>(p) + len + 2LL * bw; };
    return a.x < span(b.x, b.w, b.bw) && b.x < span(a.x, a.w, a.bw) && a.y < span(b.y, b.h, b.bw) &&
           b.y < span(a.y, a.h, a.bw);
}

// The client mapped last, if it may go before the rest: visible, not an overlay, and no
// window above it that this flush moves, resizes or maps covers any of it before or after.
Client *waitedfor() {
    Client *c = pending.restacked ? wintoclient(pending.lastmapped) : nullptr;
    if (!c || !ISVISIBLE(c) || c->isoverlay || !live(c->win)) {
        return nullptr;
    }
    auto self = std::find(wanted->begin(), wanted->end(), c->win);
    for (auto it = self == wanted->end() ? self : std::next(self); it != wanted->end(); ++it) {
        Client *d = wintoclient(*it);
        bool changes = d && (d->at != d->told.at || (d->mapped && !d->told.mapped));
        if (changes && (overlaps(d->at, c->at) || overlaps(d->told.at, c->at))) {
            return nullptr;
        }
    }
    return c;
}

// Whether the input focus decided goes to a window that is mapped by now.
bool focusready() {
    Client *c = wintoclient(pending.focus);
    return pending.focus == root || !c || c->told.mapped || !c->mapped;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// 6 and 7. Borders, grabs and the focus.

namespace {
// A window with no border shows no colour: it gets its colour once it has a border, or when
// it is let go, to show with its own border width.
void sendborder(Client *c, bool letgo) {
    if (c->border != c->told.border && (c->told.at.bw > 0 || letgo)) {
        XSetWindowBorder(dpy, c->win, scheme[c->border][ColorBorder].pixel);
        c->told.border = static_cast<signed char>(c->border);
    }
}

// ewmhdesktops: _NET_ACTIVE_WINDOW names the selected client, focused, whether or not it takes
// the input focus (its input hint False, a WM_TAKE_FOCUS of its own); none for an overlay
// that holds no focus. Written when it changes, after _NET_CLIENT_LIST.
void sendactive() {
    if (!pending.activedue) {
        return;
    }
    pending.activedue = false;
    Window w = pending.active;
    if (pending.activetold && w == pending.toldactive) {
        return;
    }
    if (w == None) {
        XDeleteProperty(dpy, root, netatom[NetActiveWindow]);
    } else if (live(w)) {
        XChangeProperty(dpy, root, netatom[NetActiveWindow], XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&w), 1);
    } else {
        return;  // going: its release decides another
    }
    pending.toldactive = w;
    pending.activetold = true;
}

// The borders and grabs of the clients changed, then the focus.
void sendfocus(std::span<Client *const> changed) {
    for (Client *c : changed) {
        if (!live(c->win)) {
            continue;
        }
        sendborder(c);
        if (c->told.grabs != (c->focusgrabs ? 1 : 0)) {
            grabbuttons(c, c->focusgrabs, c->told.grabs < 0);
            c->told.grabs = c->focusgrabs ? 1 : 0;
        }
    }
    if (pending.focus == root) {
        focustold = {root, NextRequest(dpy)};
        XSetInputFocus(dpy, root, RevertToPointerRoot, CurrentTime);
        if (!ewmhdesktops) {
            XDeleteProperty(dpy, root, netatom[NetActiveWindow]);
        }
    } else if (pending.focus != None && live(pending.focus)) {
        focustold = {pending.focus, NextRequest(dpy)};
        XSetInputFocus(dpy, pending.focus, RevertToPointerRoot, CurrentTime);
        if (!ewmhdesktops) {
            XChangeProperty(dpy, root, netatom[NetActiveWindow], XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(&pending.focus), 1);
        }
    }
    for (Client *c : pending.takefocus) {
        if (live(c->win)) {
            send_clientmessage(c, wmatom[WMTakeFocus]);
        }
    }
    pending.focus = None;
    pending.takefocus.clear();
}

// 8. The client list as the last release left it, with the windows adopted since at its end,
// in one request: a request per window would make the server report a property change per
// window. With no release, the windows adopted since are appended, in one request too.
void sendclientlist() {
    if (!pending.appended.empty()) {
        XChangeProperty(dpy, root, netatom[NetClientList], XA_WINDOW, 32, PropModeAppend,
                        reinterpret_cast<unsigned char *>(pending.appended.data()),
                        static_cast<int>(pending.appended.size()));
        pending.appended.clear();
    }
    if (!pending.clientlist) {
        return;
    }
    takeclientorder();
    pending.clientlist = false;
    std::vector<Window> wins = std::exchange(pending.clientwins, {});
    XDeleteProperty(dpy, root, netatom[NetClientList]);
    if (!wins.empty()) {
        XChangeProperty(dpy, root, netatom[NetClientList], XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(wins.data()),
                        static_cast<int>(wins.size()));
    }
}

// Every event the server makes while it carries out a request bears that request's serial; a
// request after the last of the flush's gives the events made after them a higher serial.
void markrestack(unsigned long start, Range hoist) {
    restackserial = NextRequest(dpy) - 1;
    XNoOp(dpy);
    kept = {pending.restackdecided, start};
    hoisted = hoist;
    pending.restacked = false;
}
}  // namespace

namespace {
// Whether anything but the switches' own properties may differ from what the server was told:
// after reports that changed nothing (those of kiv's own moves, most often), nothing does.
bool anythingdue() {
    return anychanged() || stackingdue() || pending.restacked || pending.lastmapped != None ||
           pending.focus != None || !pending.takefocus.empty() || pending.clientlist ||
           !pending.appended.empty() || pending.activedue || !pending.forwards.empty();
}
}  // namespace

void flush() {
    served = 0;
    refusedsince = false;
    if (!anythingdue()) {
        if (ewmhdesktops) {  // with no client changed, only the desktops' root lists may be due
            ewmhflush(doomed(), {});
        }
        ctlflush();
        return;
    }
    unsigned long start = NextRequest(dpy) - 1;
    std::vector<Client *> changed = takechanged();
    wanted = &wantedstacking();
    if (stackingdue()) {
        sendstacking();
    }
    Client *first = waitedfor();
    Client *last = first ? nullptr : wintoclient(pending.lastmapped);
    Range hoist{};
    bool focused = false;
    if (first) {
        hoist.from = NextRequest(dpy) - 1;
        sendwindow(first);
        hoist.to = NextRequest(dpy) - 1;
        if ((focused = focusready())) {
            sendfocus(changed);
            sendclientlist();
        }
    }
    for (Client *c : changed) {
        if (c != first && c != last) {
            sendwindow(c);
        }
    }
    if (pending.restacked) {
        markrestack(start, hoist);
    }
    if (last) {
        sendwindow(last);
    }
    pending.lastmapped = None;
    if (!focused) {
        sendfocus(changed);
    }
    sendclientlist();
    sendactive();  // after the list: a task bar that reads it finds the window there
    for (Client *c : changed) {
        if (live(c->win)) {
            sendhints(c);
        }
    }
    ewmhflush(doomed(), changed);
    ctlflush();
    sendforwards();
}

// A window reported destroyed, or reparented away, asks nothing any more: its id may be
// another window's by now.
void sendforwards() {
    if (pending.forwards.empty()) {
        return;
    }
    readsent();
    for (Pending::Forward &f : pending.forwards) {
        if (!goneaway(f.win)) {
            XConfigureWindow(dpy, f.win, f.mask, &f.wc);
        }
    }
    pending.forwards.clear();
}

void countserved() {
    served++;
}

bool flushdue() {
    return !deferflush || served >= maxdeferred;
}

bool owncrossing(const XEvent *ev) {
    if (ev->type != EnterNotify) {
        return false;
    }
    unsigned long s = ev->xany.serial;
    if (pending.restacked) {
        return !serialafter(s, pending.restackdecided);  // decided, and sent in the next flush
    }
    return !serialafter(s, restackserial) && !kept.has(s) && !hoisted.has(s);
}

bool flushwanted() {
    return refusedsince;
}

void forgetrefused(unsigned long serial) {
    moverefused(serial);
    refusedsince = refusedsince || stackingdue();
    for (Monitor *m = mons; m; m = m->next) {
        for (Client *c = m->clients; c; c = c->next) {
            if (c->told.atserial == serial) {
                c->told.at = {INT16_MIN, INT16_MIN, 0, 0, -1};  // no place a request gives
                c->placedue = true;
                markchanged(c);
                refusedsince = true;
            }
        }
    }
}

void letgo(Client *c, bool live, bool ending) {
    if (live) {
        sendstackingof(c);
        sendplace(c);
        if (ending && c->unmapserial && !destroyqueued(c->win)) {
            sendmap(c);  // minimize: shown again as kiv quits, or kept unmapped for the next
        }
        sendborder(c, true);
        sendhints(c);
    }
    if (pending.focus == c->win) {
        pending.focus = None;
    }
    std::erase(pending.takefocus, c);
    if (pending.lastmapped == c->win) {
        pending.lastmapped = None;
    }
    forgetrereads(c);
}

void deferend() {
    flush();
    restackserial = 0;  // serials of this connection only
    kept = hoisted = {};
    mirrorend();
    pending = {};
    focustold = {};
    queueend();
}
