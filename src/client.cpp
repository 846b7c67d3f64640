// Adopting and releasing windows; WM_STATE and _NET_CLIENT_LIST.
#include "client.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "config.h"
#include "drw.h"
#include "ewmh.h"
#include "fetch.h"
#include "focus.h"
#include "geom.h"
#include "input.h"
#include "layout.h"
#include "model.h"
#include "props.h"
#include "util.h"
#include "xutil.h"

static const char broken[] = "broken";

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

// Keeps a new window inside its monitor's screen area.
static void clampintomon(Client *c) {
    const Monitor *m = c->mon;
    if (c->x + WIDTH(c) > m->mx + m->mw) {
        c->x = m->mx + m->mw - WIDTH(c);
    }
    if (c->y + HEIGHT(c) > m->my + m->mh) {
        c->y = m->my + m->mh - HEIGHT(c);
    }
    c->x = std::max(c->x, m->mx);
    c->y = std::max(c->y, m->my);
}

void manage(Window w, XWindowAttributes *wa) {
    Fetch f;
    fetchstart(f, w, false, adoptprops);
    manage(w, wa, f);
}

void manage(Window w, XWindowAttributes *wa, Fetch &f) {
    // every property the adoption reads, from one batch: one wait for all of them
    Property netname = fetchprop(f, PropNetName), name = fetchprop(f, PropName),
             transprop = fetchprop(f, PropTransient), classprop = fetchprop(f, PropClass),
             state = fetchprop(f, PropNetState), wtype = fetchprop(f, PropNetType),
             normalhints = fetchprop(f, PropNormalHints), hints = fetchprop(f, PropHints),
             protos = fetchprop(f, PropProtocols);
    Window trans = None;
    auto *c = static_cast<Client *>(ecalloc(1, sizeof(Client)));
    c->win = w;
    c->x = c->oldx = wa->x;
    c->y = c->oldy = wa->y;
    c->w = c->oldw = wa->width;
    c->h = c->oldh = wa->height;
    c->oldbw = wa->border_width;

    settitle(c, netname, name);
    Client *t = nullptr;
    if (transientfor(transprop, &trans) && (t = wintoclient(trans))) {
        c->mon = t->mon;
        c->tags = t->tags;
    } else {
        applyrules(c, rules, classprop);
    }
    clampintomon(c);
    c->bw = borderpx;

    XWindowChanges wc{};
    wc.border_width = c->bw;
    XConfigureWindow(dpy, w, CWBorderWidth, &wc);
    configure(c);  // propagates border_width, if size doesn't change
    setwindowtype(c, state, wtype);
    setsizehints(c, normalhints);
    setwmhints(c, hints);
    setprotocols(c, protos);
    // no StructureNotify: the root's SubstructureNotify reports the unmap, destroy and reparent
    // of every top-level window already, and a second copy of each would only cost
    XSelectInput(dpy, w, EnterWindowMask | FocusChangeMask | PropertyChangeMask);
    unfocus(c, 0);  // the normal border colour and an unfocused client's button grabs
    if (!c->isfloating) {
        c->isfloating = c->oldstate = trans != None || c->isfixed;
    }
    if (c->isfloating) {
        raisewindow(c->win);
    }
    attach(c);
    attachstack(c);
    XChangeProperty(dpy, root, netatom[NetClientList], XA_WINDOW, 32, PropModeAppend,
                    reinterpret_cast<unsigned char *>(&c->win), 1);
    // some windows require this: place it off-screen before it is mapped; a notification,
    // which the arrangement never moves, where it asked to be
    XMoveResizeWindow(dpy, c->win, clampcoord(c->x + (c->isnotification ? 0 : 2LL * sw)),
                      clampcoord(c->y), clampsize(c->w), clampsize(c->h));
    setclientstate(c, NormalState);
    if (c->mon == selmon) {
        unfocus(selmon->sel, 0);
    }
    c->mon->sel = c;
    arrangelater(c->mon);
    c->mapserial = NextRequest(dpy);
    XMapWindow(dpy, c->win);
    notemapped(c->win);
    focus(nullptr);
}

void unmanage(Client *c, int destroyed) {
    Monitor *m = c->mon;
    if (destroyed) {
        forgetwindow(c->win);
    } else {
        arrangepending();  // the window keeps the geometry it has now: it must be final
    }
    detach(c);
    detachstack(c);
    untell(c, !destroyed);
    if (!destroyed) {
        ServerGrab grab;  // avoid race conditions with a window that vanishes
        XWindowChanges wc{};
        wc.border_width = c->oldbw;
        XConfigureWindow(dpy, c->win, CWBorderWidth, &wc);
        XUngrabButton(dpy, AnyButton, AnyModifier, c->win);
        setclientstate(c, WithdrawnState);
        ewmhrelease(c);
    }
    free(c);
    focus(nullptr);
    updateclientlist();
    arrangelater(m);
}

// The windows whose destruction the server has reported in events kiv has read and not served
// yet. The server may then already have given such an id to a window of another client, which
// kiv must not take for the old one and must send nothing. The queue is only looked at: the
// predicate takes no event out of it.
std::vector<Window> pendingdestroys() {
    std::vector<Window> wins;
    XEvent ev;
    XCheckIfEvent(
        dpy, &ev,
        [](Display *, XEvent *e, XPointer arg) -> Bool {
            if (e->type == DestroyNotify && !e->xdestroywindow.send_event) {
                reinterpret_cast<std::vector<Window> *>(arg)->push_back(e->xdestroywindow.window);
            }
            return False;
        },
        reinterpret_cast<XPointer>(&wins));
    return wins;
}

bool destroypending(Window w) {
    std::vector<Window> wins = pendingdestroys();
    return std::find(wins.begin(), wins.end(), w) != wins.end();
}

// The reads of the adoptions that the map requests already in the queue ask for are sent
// ahead, a few dozen at a time, so that one wait serves many adoptions and the server reads
// for the next ones while kiv adopts.
namespace {
constexpr size_t fetchahead = 32;
std::deque<Fetch> ahead;  // in the order of their map requests in the queue

// What an adoption reads, after kiv has asked to hear of the window's property changes: a
// change made after the read reaches kiv as a PropertyNotify, which comes behind the map
// request and so after the adoption.
void fetchadoption(Fetch &f, Window w) {
    XSelectInput(dpy, w, PropertyChangeMask);
    fetchstart(f, w, true, adoptprops);
}

bool isahead(Window w) {
    return std::any_of(ahead.begin(), ahead.end(), [w](const Fetch &f) { return f.win == w; });
}

// The batch sent ahead for w's map request, if it was; the batches before it belong to map
// requests already served.
Fetch takeahead(Window w) {
    if (!isahead(w)) {
        return {};
    }
    for (;;) {
        Fetch f = std::move(ahead.front());
        ahead.pop_front();
        if (f.win == w) {
            return f;
        }
    }
}

// Keeps the batches of the next map requests in the queue in flight: when half of fetchahead
// or fewer are, as many more as make fetchahead.
void fetchqueued() {
    if (ahead.size() > fetchahead / 2) {
        return;
    }
    std::vector<Window> wins;
    XEvent ev;
    XCheckIfEvent(
        dpy, &ev,
        [](Display *, XEvent *e, XPointer arg) -> Bool {
            auto *v = reinterpret_cast<std::vector<Window> *>(arg);
            Window w = e->xmaprequest.window;
            if (e->type == MapRequest && !e->xmaprequest.send_event &&
                v->size() + ahead.size() < fetchahead && !isahead(w) &&
                std::find(v->begin(), v->end(), w) == v->end() && !wintoclient(w)) {
                v->push_back(w);
            }
            return False;
        },
        reinterpret_cast<XPointer>(&wins));
    for (Window w : wins) {
        ahead.emplace_back();
        fetchadoption(ahead.back(), w);
    }
}
}  // namespace

void staleahead(Window w) {
    std::erase_if(ahead, [w](const Fetch &f) { return f.win == w; });
}

void forgetahead() {
    ahead.clear();
}

void maprequest(XEvent *e) {
    static XWindowAttributes wa;
    XMapRequestEvent *ev = &e->xmaprequest;
    if (ev->send_event) {
        return;
    }
    Fetch f = takeahead(ev->window);
    // only the server's own requests count: a client could send one naming any window; and a
    // window destroyed since its request may have lent its id to another client's window
    if (destroypending(ev->window) || wintoclient(ev->window)) {
        return;
    }
    // the attributes and all that the adoption reads, in one batch
    if (f.win == None) {
        fetchadoption(f, ev->window);
    }
    fetchqueued();
    if (!fetchattributes(f, &wa)) {
        return;  // gone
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
    manage(ev->window, &wa, f);
}

void unmapnotify(XEvent *e) {
    XUnmapEvent *ev = &e->xunmap;
    if (Client *c = wintoclient(ev->window)) {
        if (ev->send_event) {
            setclientstate(c, WithdrawnState);
        } else if (serialafter(c->mapserial, ev->serial)) {
            // the window was unmapped before kiv mapped it (an unmapping that its client asked
            // for before, or one of another window that had the id): it is mapped now
        } else if (destroypending(c->win)) {
            unmanage(c, 1);  // unmapped because it was destroyed
        } else {
            // The server reports a destruction right after the unmapping it causes, but the
            // report may not have reached kiv yet. With the server grabbed, read all it has
            // sent and look again: a destroyed window's id may already be another's. The grab
            // lasts until unmanage's own grab ends.
            ServerGrab grab;
            XSync(dpy, False);
            unmanage(c, destroypending(c->win) ? 1 : 0);
        }
    }
}

void destroynotify(XEvent *e) {
    if (e->xdestroywindow.send_event) {
        return;  // a client's copy: the window still exists
    }
    if (Client *c = wintoclient(e->xdestroywindow.window)) {
        unmanage(c, 1);
    } else {
        forgetwindow(e->xdestroywindow.window);  // a window kiv let go of before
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
            unmanage(c, 0);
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

// Rebuilds _NET_CLIENT_LIST monitor by monitor in client-list order. It is written in one
// request: a request per window would make the server report a property change per window,
// so that releasing many windows at once would flood kiv's own queue with n * n / 2 events.
void updateclientlist() {
    std::vector<Window> wins;
    for (Monitor *m = mons; m; m = m->next) {
        for (Client *c = m->clients; c; c = c->next) {
            wins.push_back(c->win);
        }
    }
    XDeleteProperty(dpy, root, netatom[NetClientList]);
    if (!wins.empty()) {
        XChangeProperty(dpy, root, netatom[NetClientList], XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(wins.data()),
                        static_cast<int>(wins.size()));
    }
}
