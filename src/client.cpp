// Adopting and releasing windows; WM_STATE and _NET_CLIENT_LIST.
#include "client.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

#include "config.h"
#include "defer.h"
#include "dock.h"
#include "ewmh.h"
#include "fetch.h"
#include "focus.h"
#include "keep.h"
#include "layout.h"
#include "model.h"
#include "props.h"
#include "queue.h"
#include "stacking.h"
#include "states.h"
#include "tags.h"
#include "util.h"
#include "xutil.h"

static const char broken[] = "broken";

std::span<const Rule> adoptionrules = rules;

void applyrules(Client *c, std::span<const Rule> table) {
    applyrules(c, table, getprop(c->win, PropClass));
}

void applyrules(Client *c, std::span<const Rule> table, const Property &classprop) {
    c->mon = selmon;
    c->isfloating = 0;
    c->isoverlay = 0;
    c->tags = 0;
    const char *klass = broken;
    const char *instance = broken;
    classhint(classprop, &instance, &klass);

    for (const Rule &r : table) {
        if ((!r.title || strstr(c->name, r.title)) && (!r.klass || strstr(klass, r.klass)) &&
            (!r.instance || strstr(instance, r.instance))) {
            c->isfloating = r.isfloating;
            c->isoverlay = r.isoverlay;
            c->tags |= r.tags;
            Monitor *m = mons;
            while (m && m->num != r.monitor) {
                m = m->next;
            }
            if (m) {
                c->mon = m;
            }
        }
    }
    c->tags = c->tags & TAGMASK ? c->tags & TAGMASK : c->mon->tagset[c->mon->seltags];
}

// The client that a new one follows in its monitor's client list, as attachat says; none: the
// head.
static Client *newclientafter(const Client *c) {
    Monitor *m = c->mon;
    Client *last = nullptr;
    int masters = 0;
    switch (attachat) {
        case 1:  // after the master area of the tiled clients it will be shown with
            for (Client *t = m->clients; t && masters < m->nmaster; t = t->next) {
                if (!t->isfloating && (t->tags & c->tags)) {
                    last = t;
                    masters++;
                }
            }
            return last;
        case 2:
            return m->sel;
        case 3:
            for (Client *t = m->clients; t; t = t->next) {
                last = t;
            }
            return last;
        default:
            return nullptr;
    }
}

// Keeps a window inside its monitor's screen area; a new one, with docks, inside its window
// area, out of the edges they reserve.
static void clampintomon(Client *c, bool windowarea = false) {
    const Monitor *m = c->mon;
    int x = windowarea ? m->wx : m->mx, y = windowarea ? m->wy : m->my;
    int w = windowarea ? m->ww : m->mw, h = windowarea ? m->wh : m->mh;
    if (c->x + WIDTH(c) > x + w) {
        c->x = x + w - WIDTH(c);
    }
    if (c->y + HEIGHT(c) > y + h) {
        c->y = y + h - HEIGHT(c);
    }
    c->x = std::max(c->x, x);
    c->y = std::max(c->y, y);
}

// How many other visible floating clients of c's monitor lie wholly inside c.
static int covered(const Client *c) {
    int n = 0;
    for (const Client *o = c->mon->clients; o; o = o->next) {
        n += o != c && o->isfloating && ISVISIBLE(o) && o->x >= c->x && o->y >= c->y &&
             o->x + WIDTH(o) <= c->x + WIDTH(c) && o->y + HEIGHT(o) <= c->y + HEIGHT(c);
    }
    return n;
}

// Moves c down and right from where it is, a step at a time, to the first place where it hides
// no other floating window completely; where each place hides one, to the first place that
// hides the fewest (a large window over small ones stays where it was put).
static void offsetfromothers(Client *c) {
    constexpr int step = 24, steps = 16;
    const int x = c->x, y = c->y;
    int best = 0, fewest = covered(c);
    for (int i = 1; i < steps && fewest > 0; i++) {
        c->x = x + i * step;
        c->y = y + i * step;
        clampintomon(c, true);
        if (int n = covered(c); n < fewest) {
            best = i;
            fewest = n;
        }
    }
    c->x = x + best * step;
    c->y = y + best * step;
    if (best > 0) {
        clampintomon(c, true);
    }
}

// centerfloat: a floating window that gives no position (at 0,0, with neither USPosition nor
// PPosition in its size hints) goes to the middle of its parent, or of its monitor's window
// area; one that gives the program's position stays there. Either then moves on while it would
// hide another floating window completely, as two dialogs centred by their toolkit would. A
// position the user gave (USPosition) is kept as it is.
static void placefloating(Client *c, const Client *parent, const XWindowAttributes *wa,
                          const Property &normalhints) {
    XSizeHints h{};
    long flags = sizehints(normalhints, &h) ? h.flags : 0;
    if (flags & USPosition) {
        return;
    }
    if (wa->x == 0 && wa->y == 0 && !(flags & PPosition)) {
        const Monitor *m = c->mon;
        if (parent && parent->mon == m) {
            c->x = parent->x + (WIDTH(parent) - WIDTH(c)) / 2;
            c->y = parent->y + (HEIGHT(parent) - HEIGHT(c)) / 2;
        } else {
            c->x = m->wx + (m->ww - WIDTH(c)) / 2;
            c->y = m->wy + (m->wh - HEIGHT(c)) / 2;
        }
        clampintomon(c, true);
    }
    offsetfromothers(c);
}

// Whether any of c's recorded place lies on its monitor.
static bool onitsmonitor(const Client *c) {
    const Monitor *m = c->mon;
    return c->x < m->mx + m->mw && c->x + WIDTH(c) > m->mx && c->y < m->my + m->mh &&
           c->y + HEIGHT(c) > m->my;
}

void placeforquit() {
    for (Monitor *m = mons; m; m = m->next) {
        for (Client *c = m->clients; c; c = c->next) {
            // also a floating window whose size hints shrank it after its place was checked
            if (c->isoverlay || c->isfullscreen || (c->isfloating && !onitsmonitor(c))) {
                clampintomon(c);
                c->at.x = clampcoord(c->x);
                c->at.y = clampcoord(c->y);
                c->placedue = true;
                markchanged(c);
            }
        }
    }
}

// The shown fullscreen window of c's monitor that c is an own window of (a dialog of it), if any.
static const Client *fullscreenowner(const Client *c) {
    for (const Client *f = c->mon->clients; f; f = f->next) {
        if (f->isfullscreen && ISVISIBLE(f) && belongsto(c, f)) {
            return f;
        }
    }
    return nullptr;
}

// floatabove: the client selected on c's monitor that keeps the focus, and with it a fullscreen
// window keeps its place above a new window that is not its own: the fullscreen window itself,
// or one of its own windows (its dialog, which lies above it); none when c may take them.
static Client *keepsfullscreen(const Client *c) {
    Client *s = c->mon->sel;
    if (!floatabove || !s || !ISVISIBLE(s) || s->isoverlay || !ISVISIBLE(c) || c->isoverlay) {
        return nullptr;
    }
    const Client *f = s->isfullscreen ? s : fullscreenowner(s);
    return f && !belongsto(c, f) ? s : nullptr;
}

void manage(Window w, XWindowAttributes *wa) {
    Fetch f;
    fetchstart(f, w, false, adoptmask());
    manage(w, wa, f);
}

void manage(Window w, XWindowAttributes *wa, Fetch &f, bool selected) {
    // every property the adoption reads, from one batch: one wait for all of them
    Property netname = fetchprop(f, PropNetName), name = fetchprop(f, PropName),
             transprop = fetchprop(f, PropTransient), classprop = fetchprop(f, PropClass),
             state = fetchprop(f, PropNetState), wtype = fetchprop(f, PropNetType),
             normalhints = fetchprop(f, PropNormalHints), hints = fetchprop(f, PropHints),
             protos = fetchprop(f, PropProtocols);
    if (isdock(wtype)) {
        Property partial = fetchprop(f, PropStrutPartial);
        Property strut = fetchprop(f, PropStrut);
        adoptdock(w, wa, partial, strut, state);
        return;
    }
    Window trans = None;
    auto *c = static_cast<Client *>(ecalloc(1, sizeof(Client)));
    c->win = w;
    c->x = c->oldx = wa->x;
    c->y = c->oldy = wa->y;
    c->w = c->oldw = wa->width;
    c->h = c->oldh = wa->height;
    c->oldbw = wa->border_width;

    settitle(c, netname, name);
    if (Window leader; floatabove && transientfor(fetchprop(f, PropLeader), &leader)) {
        c->leader = leader;  // read as a window id, as the transient-for one is
    }
    Client *t = nullptr;
    if (transientfor(transprop, &trans) && (t = wintoclient(trans))) {
        c->transientfor = trans;
        c->mon = t->mon;
        c->tags = t->tags;
    } else {
        applyrules(c, adoptionrules, classprop);
    }
    bool restored = keepclient(c, fetchprop(f, PropKeep));  // what the kiv before saved, at start
    clampintomon(c, docks);
    c->bw = borderpx;
    c->told = {{wa->x, wa->y, wa->width, wa->height, wa->border_width}, 0, {}, false, -1, -1};
    c->configdue = true;  // the client learns its geometry and border width before its map
    markchanged(c);
    setwindowtype(c, state, wtype);
    setsizehints(c, normalhints);
    setwmhints(c, hints);
    setprotocols(c, protos);
    adoptstates(c, state);
    adoptminimized(c, fetchprop(f, PropState), wa->map_state == IsViewable);
    if (!selected) {
        XSelectInput(dpy, w, clientevents);
    }
    unfocus(c, 0);  // the normal border colour and an unfocused client's button grabs
    if (!c->isfloating) {
        c->isfloating = c->oldstate = trans != None || c->isfixed;
    }
    keepadopted(c);
    if (centerfloat && c->isfloating && !c->isfullscreen && !c->isoverlay && !restored) {
        placefloating(c, t, wa, normalhints);
    }
    // a new window lies on top; with floatabove it goes below the menus and popups there
    if (c->isfloating || (floatabove && overridesshown())) {
        raisewindow(c->win);
    }
    attachafter(c, newclientafter(c));
    attachstack(c);
    // at the end of the client list; to be written anew, or appended with the others adopted
    (pending.clientlist ? pending.clientwins : pending.appended).push_back(c->win);
    // parked off the screen until it is arranged, as some windows require: the map goes out
    // with the arrangement, after it; a notification, which the arrangement never moves, where
    // it asked to be
    c->placedue = true;
    c->at = {clampcoord(c->x + (c->isnotification ? 0 : 2LL * sw)), clampcoord(c->y),
             clampsize(c->w), clampsize(c->h), c->bw};
    setclientstate(c, c->isminimized ? IconicState : NormalState);
    if (Client *keeper = keepsfullscreen(c)) {
        seturgent(c, 1);  // another program's window: below the fullscreen one, whose program
        arrange(c->mon);  // keeps the focus
        c->mapped = true;
        pending.lastmapped = c->win;
        if (keeper->mon == selmon) {
            focus(keeper);
        }
        return;
    }
    if (c->mon == selmon) {
        unfocus(selmon->sel, 0);
    }
    c->mon->sel = c;
    arrange(c->mon);
    c->mapped = !c->isminimized;
    pending.lastmapped = c->win;
    focus(nullptr);
}

// The client list is to be written anew, monitor by monitor in client-list order: the flush
// writes it once, however many windows go meanwhile, and takes the order only then (or before
// a list changes otherwise), not once per window let go.
static void listclients() {
    pending.clientlist = true;
    pending.clientorder = true;
    pending.clientwins.clear();
    pending.appended.clear();
}

namespace {
int batched;                        // ReleaseBatches living, one inside another
std::vector<Monitor *> unarranged;  // the monitors it arranges when it goes
}  // namespace

ReleaseBatch::ReleaseBatch() {
    batched++;
}

ReleaseBatch::~ReleaseBatch() {
    if (--batched > 0) {
        return;  // the outermost arranges
    }
    std::vector<Monitor *> todo = std::move(unarranged);
    unarranged.clear();
    for (Monitor *m : todo) {
        arrange(m);
    }
}

void unmanage(Client *c, Release how) {
    Monitor *m = c->mon;
    bool ending = how == Release::Ending;
    letgo(c, how == Release::Alive || ending, ending);
    pending.clientorder = false;  // the list is written anew below, without c: none to keep
    detach(c);
    detachstack(c);
    if (how != Release::Destroyed) {
        ServerGrab grab;  // avoid race conditions with a window that vanishes
        XWindowChanges wc{};
        wc.border_width = c->oldbw;
        XConfigureWindow(dpy, c->win, CWBorderWidth, &wc);
        XUngrabButton(dpy, AnyButton, AnyModifier, c->win);
        // minimize: a window that a restart leaves minimised is iconic for the next kiv
        setclientstate(c, ending && c->isminimized ? IconicState : WithdrawnState);
        ewmhrelease(c);
    }
    free(c);
    focus(nullptr);
    listclients();
    if (!batched) {
        arrange(m);
    } else if (std::find(unarranged.begin(), unarranged.end(), m) == unarranged.end()) {
        unarranged.push_back(m);
    }
}

void maprequest(XEvent *e) {
    static XWindowAttributes wa;
    XMapRequestEvent *ev = &e->xmaprequest;
    if (ev->send_event) {
        return;
    }
    sendforwards();  // a window read for its adoption has the geometry it asked for
    Fetch f = takeahead(ev->window);
    // only the server's own requests count: a client could send one naming any window
    if (Client *c = wintoclient(ev->window)) {
        if (c->isminimized) {
            reveal(c);  // minimize: ICCCM's way back from iconic, as an activation
        }
        return;
    }
    // a window destroyed since its request may have lent its id to another client's window,
    // which a read sent ahead selected kiv's events on (also one that a configure request
    // made stale since)
    if (destroyqueued(ev->window)) {
        XSelectInput(dpy, ev->window, NoEventMask);
        return;
    }
    // the attributes and all that the adoption reads, in one batch
    if (f.win == None) {
        fetchadoption(f, ev->window);
        fetchqueued();
        fetchawait();  // what comes meanwhile goes through Xlib's queue, as in a batch of rereads
    } else {
        fetchqueued();
    }
    if (!fetchattributes(f, &wa)) {
        return;  // gone
    }
    // a window destroyed or reparented away since its request is left alone: what the read
    // found may be another window's, or a window inside another client's
    readsent();
    if (goneaway(ev->window)) {
        XSelectInput(dpy, ev->window, NoEventMask);
        return;
    }
    if (wa.override_redirect || wa.c_class == InputOnly) {
        XSelectInput(dpy, ev->window, NoEventMask);  // not kiv's to hear of
        if (!wa.override_redirect) {
            // InputOnly: shows nothing, takes no focus and has no border to set; mapped as
            // asked, left alone
            XMapWindow(dpy, ev->window);
        }
        return;
    }
    manage(ev->window, &wa, f, true);
}

// Whether a real UnmapNotify of c's window lets c go: not one of before kiv mapped the window
// (an unmapping that its client asked for before, or one of another window that had the id):
// that window is mapped now, or will be with its arrangement. Nor one that kiv's own unmap of
// a minimised window made: only the client's, which the server carried out before kiv's.
static bool letsgo(const Client *c, const XUnmapEvent *ev) {
    if (serialafter(c->mapserial, ev->serial)) {
        return false;
    }
    return c->told.mapped || (c->unmapserial && serialafter(c->unmapserial, ev->serial));
}

// Whether a client's synthetic UnmapNotify withdraws c: ICCCM's way to withdraw a window that
// is unmapped already, as a minimised window is once kiv unmapped it (minimize).
static bool withdraws(const Client *c) {
    return !c->told.mapped && c->unmapserial;
}

// Serves one UnmapNotify; destroyed tells whether the window's destruction is reported in an
// event not served yet, away whether such an event reports it reparented away from the root.
static void unmapped(const XUnmapEvent *ev, bool (*destroyed)(Window), bool (*away)(Window)) {
    Client *c = wintoclient(ev->window);
    if (!c) {
        if (!ev->send_event) {
            dockunmapped(ev->window);
        }
        return;
    }
    if (ev->send_event && withdraws(c)) {
        unmanage(c, destroyed(c->win) ? Release::Destroyed : Release::Alive);
    } else if (ev->send_event) {
        setclientstate(c, WithdrawnState);
    } else if (letsgo(c, ev)) {
        // unmapped by a reparenting away, it is its new parent's client's to place
        unmanage(c, destroyed(c->win) ? Release::Destroyed
                    : away(c->win)    ? Release::Taken
                                      : Release::Alive);
    }
}

namespace {
bool never(Window) {
    return false;
}
}  // namespace

// The server reports a destruction right after the unmapping it causes, but the report may
// not have reached kiv yet. With the server grabbed, kiv reads all it has sent, and looks
// again: a destroyed window's id may already be another's. The unmaps queued right behind
// this one are served with it, in order, in the same grab: one wait for a client that unmaps
// a thousand windows, not one each.
static void unmappedlive(const XUnmapEvent *first) {
    ServerGrab grab;
    XSync(dpy, False);
    std::vector<XEvent> run;
    XEvent ev;
    while (QLength(dpy) && XPeekEvent(dpy, &ev) && ev.type == UnmapNotify) {
        XNextEvent(dpy, &ev);
        run.push_back(ev);
    }
    readsent();
    ReleaseBatch batch;
    unmapped(first, destroyqueued, awayqueued);
    for (XEvent &e : run) {
        observe(&e);
        unmapped(&e.xunmap, destroyqueued, awayqueued);
    }
}

void unmapnotify(XEvent *e) {
    XUnmapEvent *ev = &e->xunmap;
    Client *c = wintoclient(ev->window);
    if (!c || ev->send_event || !letsgo(c, ev) || destroyqueued(c->win)) {
        unmapped(ev, destroyqueued, never);
    } else {
        unmappedlive(ev);
    }
}

void destroynotify(XEvent *e) {
    if (e->xdestroywindow.send_event) {
        return;  // a client's copy: the window still exists
    }
    if (Client *c = wintoclient(e->xdestroywindow.window)) {
        unmanage(c, Release::Destroyed);
    } else {
        dockunmapped(e->xdestroywindow.window);
    }
}

// Whether w's parent is the root now (false when w is gone).
static bool isattheroot(Window w) {
    Window r, parent;
    Window *children = nullptr;
    unsigned int n;
    if (!XQueryTree(dpy, w, &r, &parent, &children, &n)) {
        return false;
    }
    XPtr<Window> owned(children);
    return parent == root;
}

// A window that another client reparents away from the root is no top-level window any more.
// The report may be out of date: a window back at the root since stays managed. The grab keeps
// its parent as it is until unmanage is done.
void reparentnotify(XEvent *e) {
    XReparentEvent *ev = &e->xreparent;
    if (ev->send_event || ev->parent == root) {
        return;
    }
    if (Client *c = wintoclient(ev->window)) {
        ServerGrab grab;
        if (!isattheroot(c->win)) {
            unmanage(c, Release::Taken);  // placed by its new parent's client now
        }
    }
}

void setclientstate(Client *c, long state) {
    long data[] = {state, None};
    XChangeProperty(dpy, c->win, wmatom[WMState], wmatom[WMState], 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(data), 2);
}

long getstate(Window w) {
    return wmstate(getprop(w, PropState));
}
