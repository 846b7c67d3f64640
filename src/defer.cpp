// Where kiv talks to the server about placement, stacking and focus.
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
//      the windows adopted before the last restack;
//   4. a marker after the last of them: the crossings the server reports up to it are kiv's
//      own (a restack was decided), so the pointer's window is judged as it is after them;
//   5. the window mapped last, if it was not in step 2: its crossings count;
//   6. border colours and button grabs;
//   7. the input focus with _NET_ACTIVE_WINDOW, then the WM_TAKE_FOCUS offers, in order;
//   8. _NET_CLIENT_LIST, when a release changed more than its end, and the EWMH properties
//      of the desktops that bars and pagers read, where they changed (ewmh.cpp);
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

#include "client.h"
#include "ctl.h"
#include "dock.h"
#include "drw.h"
#include "ewmh.h"
#include "fetch.h"
#include "input.h"
#include "layout.h"
#include "model.h"
#include "stacking.h"
#include "xutil.h"

// XESetWireToEvent; the header's min and max would hide std's
#include <X11/Xlibint.h>
#undef min
#undef max

int deferflush = 1;

namespace {
int served;  // events served since the last flush

// Enter events up to restackserial are kiv's own, except those in the kept ranges: a
// crossing into a window kiv mapped after it restacked counts, as it would step by step.
unsigned long restackserial;
struct Range {
    unsigned long from, to;  // serials in (from, to]
    bool has(unsigned long s) const { return serialafter(s, from) && !serialafter(s, to); }
};
Range kept, hoisted;

}  // namespace

// What the events read and not yet served report of windows, kept as Xlib reads them into its
// queue and as they are served: the destroyed, the reparented, and the map requests. A look
// at them costs what they are, not a scan of a queue that a flood of other events or
// thousands of map requests may have made long.
namespace {
struct Reparent {
    Window win;
    bool away;  // into another window
};
std::deque<Window> destroysread;
std::deque<Reparent> reparentsread;
std::deque<Window> mapsread;
Bool (*wiredestroy)(Display *, XEvent *, xEvent *);
Bool (*wirereparent)(Display *, XEvent *, xEvent *);
Bool (*wiremap)(Display *, XEvent *, xEvent *);

// Only the server's own reports count: a client could send one naming any window.
Bool readdestroy(Display *d, XEvent *re, xEvent *event) {
    Bool ok = wiredestroy(d, re, event);
    if (ok && !re->xdestroywindow.send_event) {
        destroysread.push_back(re->xdestroywindow.window);
    }
    return ok;
}

Bool readreparent(Display *d, XEvent *re, xEvent *event) {
    Bool ok = wirereparent(d, re, event);
    if (ok && !re->xreparent.send_event) {
        reparentsread.push_back({re->xreparent.window, re->xreparent.parent != root});
    }
    return ok;
}

Bool readmap(Display *d, XEvent *re, xEvent *event) {
    Bool ok = wiremap(d, re, event);
    if (ok && !re->xmaprequest.send_event) {
        mapsread.push_back(re->xmaprequest.window);
    }
    return ok;
}

template <class T, class Match>
void leftqueue(std::deque<T> &read, Match match) {
    auto it = std::find_if(read.begin(), read.end(), match);
    if (it != read.end()) {
        read.erase(it);
    }
}

// Served: every such event leaves the queue through observe(), in order.
void queueserved(const XEvent *ev) {
    if (ev->xany.send_event) {
        return;
    }
    if (ev->type == DestroyNotify) {
        Window w = ev->xdestroywindow.window;
        leftqueue(destroysread, [w](Window d) { return d == w; });
    } else if (ev->type == ReparentNotify) {
        Window w = ev->xreparent.window;
        leftqueue(reparentsread, [w](const Reparent &r) { return r.win == w; });
    } else if (ev->type == MapRequest) {
        Window w = ev->xmaprequest.window;
        leftqueue(mapsread, [w](Window m) { return m == w; });
    }
}

template <class Hook>
void watch(int type, Hook hook, Bool (*&wire)(Display *, XEvent *, xEvent *)) {
    auto own = XESetWireToEvent(dpy, type, hook);  // Xlib's, which the hook calls
    if (own != hook) {
        wire = own;
    }
}
}  // namespace

namespace {
// w's last reparenting among the events not served yet, if any.
const Reparent *lastreparent(Window w) {
    auto it = std::find_if(reparentsread.rbegin(), reparentsread.rend(),
                           [w](const Reparent &r) { return r.win == w; });
    return it == reparentsread.rend() ? nullptr : &*it;
}
}  // namespace

// Both read first what has come meanwhile, as far as it is read (a reply brings every event
// the server sent before it).
bool goneaway(Window w) {
    readsent();
    const Reparent *r = lastreparent(w);
    return destroyqueued(w) || (r && r->away);
}

std::vector<Window> queuedaway() {
    readsent();
    std::vector<Window> away;
    for (const Reparent &r : reparentsread) {
        if (r.away && lastreparent(r.win) == &r) {
            away.push_back(r.win);
        }
    }
    return away;
}

// Property changes coalesced as Xlib reads them. A change of a window's property is dropped
// when one of the same window, property and state is still in the queue with nothing but
// property changes after it: serving it would only note again what that one notes, and the
// notes are read before anything else is served. However fast a client changes its properties,
// the queue holds one event for each while kiv waits for a reply. The root's changes are read
// as they are served, so each of them stays.
namespace {
Bool (*wireproperty)(Display *, XEvent *, xEvent *);
const XEvent *runlast;  // the last change kept, while it ends the queue

// The changes kept since the run began: a table of fixed size, emptied by a new generation.
struct ChangeRun {
    static constexpr size_t slots = 4096, most = slots / 2;
    std::array<uint64_t, slots> keys{};
    std::array<unsigned, slots> gens{};
    unsigned gen = 1;
    size_t count = 0;

    void clear() {
        if (count) {
            count = 0;
            if (++gen == 0) {  // after 2^32 runs: no slot may look filled in the new one
                gens.fill(0);
                gen = 1;
            }
        }
    }
    // Whether key was in the run; if not, it is now, unless the table is full.
    bool seen(uint64_t key) {
        size_t i = size_t((key * 0x9e3779b97f4a7c15ull) >> 52);  // 12 bits: slots
        for (; gens[i] == gen; i = (i + 1) % slots) {
            if (keys[i] == key) {
                return true;
            }
        }
        if (count < most) {
            keys[i] = key;
            gens[i] = gen;
            count++;
        }
        return false;
    }
};
ChangeRun changerun;

Bool readproperty(Display *d, XEvent *re, xEvent *event) {
    if (!wireproperty(d, re, event)) {
        return False;
    }
    if (!d->tail || &d->tail->event != runlast || d->tail->event.type != PropertyNotify) {
        changerun.clear();  // something else came after the run, or kiv served all of it
    }
    const XPropertyEvent &p = re->xproperty;
    uint64_t key = uint64_t(p.window) << 32 | uint64_t(p.atom) << 1 | (p.state & 1);
    if (p.window != root && changerun.seen(key)) {
        d->tail->event.xany.serial = p.serial;  // the server had carried out kiv's requests so far
        return False;
    }
    runlast = re;
    return True;
}
}  // namespace

void propertiesread() {
    changerun.clear();
}

void watchqueue() {
    destroysread.clear();
    reparentsread.clear();
    mapsread.clear();
    changerun.clear();
    runlast = nullptr;
    watch(DestroyNotify, readdestroy, wiredestroy);
    watch(ReparentNotify, readreparent, wirereparent);
    watch(MapRequest, readmap, wiremap);
    watch(PropertyNotify, readproperty, wireproperty);
}

std::vector<Window> queueddestroys() {
    return {destroysread.begin(), destroysread.end()};
}

namespace {
// The clients whose properties changed since kiv last read them, in the order first noted, and
// the batch of reads last sent for them.
std::vector<Client *> rereading;
std::vector<Reread> batch;
std::deque<Fetch> batchreads;
// Changes noted since that batch. In a run of them that does not end, a batch is due only once
// there are many changes for each read it would send: a flood of changes is not answered by
// reading every window again every few changes.
size_t notedsince;
constexpr size_t rereadevery = 64;

// The destroys queued when the flush began: nothing goes to those windows.
std::vector<Window> doomed;

bool live(Window w) {
    return std::find(doomed.begin(), doomed.end(), w) == doomed.end();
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
    queueserved(ev);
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
std::vector<Window> wanted;  // the order wanted, as the flush computed it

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
    for (const StackMove &m : stackingmoves(wanted, doomed)) {
        sendmove(m);
    }
    stackingsent(NextRequest(dpy) - 1);
}

// A client let go is first put where the wanted order has it, right below the nearest window
// above it that the server has, so that it is released where kiv last placed it.
void sendstackingof(const Client *c) {
    wanted = wantedstacking();
    if (StackMove m; releasemove(wanted, c->win, doomed, &m)) {
        sendmove(m);
    }
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// 2, 3 and 5. Places and maps.

namespace {
Place recorded(const Client *c) {
    return {clampcoord(c->x), clampcoord(c->y), clampsize(c->w), clampsize(c->h), c->bw};
}

void sendplace(Client *c) {
    XWindowChanges wc{};
    if (unsigned int mask = placechanges(c, &wc)) {
        XConfigureWindow(dpy, c->win, mask, &wc);
    }
    if (c->configdue) {
        c->configdue = false;
        if (recorded(c) != c->told.conf) {
            configure(c);
        }
    }
}

void sendmap(Client *c) {
    if (c->mapped && !c->told.mapped) {
        c->mapserial = NextRequest(dpy);
        XMapWindow(dpy, c->win);
        c->told.mapped = true;
    }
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
    auto self = std::find(wanted.begin(), wanted.end(), c->win);
    for (auto it = self == wanted.end() ? self : std::next(self); it != wanted.end(); ++it) {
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

void configure(Client *c) {
    XConfigureEvent ce{};
    ce.type = ConfigureNotify;
    ce.display = dpy;
    ce.event = c->win;
    ce.window = c->win;
    c->told.conf = recorded(c);
    ce.x = c->told.conf.x;
    ce.y = c->told.conf.y;
    ce.width = c->told.conf.w;
    ce.height = c->told.conf.h;
    ce.border_width = c->bw;
    ce.above = None;
    ce.override_redirect = False;
    XSendEvent(dpy, c->win, False, StructureNotifyMask, reinterpret_cast<XEvent *>(&ce));
}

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

// The borders and grabs of the clients changed. A colour that waits for the border placed
// later in this flush goes with the next one.
void sendfocus(std::span<Client *const> changed) {
    for (Client *c : changed) {
        if (!live(c->win)) {
            continue;
        }
        sendborder(c);
        if (c->border != c->told.border && c->at.bw > 0) {
            markchanged(c);
        }
        if (c->told.grabs != (c->focusgrabs ? 1 : 0)) {
            grabbuttons(c, c->focusgrabs, c->told.grabs < 0);
            c->told.grabs = c->focusgrabs ? 1 : 0;
        }
    }
    if (pending.focus == root) {
        XSetInputFocus(dpy, root, RevertToPointerRoot, CurrentTime);
        XDeleteProperty(dpy, root, netatom[NetActiveWindow]);
    } else if (pending.focus != None && live(pending.focus)) {
        XSetInputFocus(dpy, pending.focus, RevertToPointerRoot, CurrentTime);
        XChangeProperty(dpy, root, netatom[NetActiveWindow], XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&pending.focus), 1);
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

void flush() {
    served = 0;
    doomed = queueddestroys();
    unsigned long start = NextRequest(dpy) - 1;
    std::vector<Client *> changed = takechanged();
    wanted = wantedstacking();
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
    ewmhflush(doomed, changed);
    ctlflush();
    sendforwards();
    doomed.clear();
}

// A window reported destroyed, or reparented away, asks nothing any more: its id may be
// another window's by now.
void sendforwards() {
    if (pending.forwards.empty()) {
        return;
    }
    for (Pending::Forward &f : pending.forwards) {
        if (!goneaway(f.win)) {
            XConfigureWindow(dpy, f.win, f.mask, &f.wc);
        }
    }
    pending.forwards.clear();
}

bool flushdue() {
    return !deferflush || ++served >= maxdeferred;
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

void refused(unsigned long serial) {
    moverefused(serial);
    for (Monitor *m = mons; m; m = m->next) {
        for (Client *c = m->clients; c; c = c->next) {
            if (c->told.atserial == serial) {
                c->told.at = {INT16_MIN, INT16_MIN, 0, 0, -1};  // no place a request gives
                c->placedue = true;
                markchanged(c);
            }
        }
    }
}

void letgo(Client *c, bool live) {
    if (live) {
        doomed = queueddestroys();
        sendstackingof(c);
        sendplace(c);
        sendborder(c, true);
        doomed.clear();
    }
    if (pending.focus == c->win) {
        pending.focus = None;
    }
    std::erase(pending.takefocus, c);
    if (pending.lastmapped == c->win) {
        pending.lastmapped = None;
    }
    if (c->reread) {
        std::erase(rereading, c);
    }
    std::erase_if(batch, [c](const Reread &r) { return r.c == c; });
}

void deferend() {
    flush();
    restackserial = 0;  // serials of this connection only
    kept = hoisted = {};
    mirrorend();
    pending = {};
    staleahead(None);
    rereading.clear();
    notedsince = 0;
    batch.clear();
    batchreads.clear();
}

bool destroyqueued(Window w) {
    return std::find(destroysread.begin(), destroysread.end(), w) != destroysread.end();
}

// The client's protocols are those kept from its WM_PROTOCOLS (read at adoption and at every
// change of the property), so that no focus change waits for the server.
int send_clientmessage(Client *c, Atom proto) {
    bool listed = (proto == wmatom[WMTakeFocus] && c->cantakefocus) ||
                  (proto == wmatom[WMDelete] && c->candelete);
    if (!listed) {
        return 0;
    }
    XEvent ev{};
    ev.type = ClientMessage;
    ev.xclient.window = c->win;
    ev.xclient.message_type = wmatom[WMProtocols];
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(proto);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, c->win, False, NoEventMask, &ev);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Property changes read again in batches: a flood of changes to the titles of many windows
// costs a read per window and property in each batch, not a wait per change.

void rereadlater(Client *c, unsigned int props) {
    if (!c->reread) {
        rereading.push_back(c);
    }
    c->reread |= props;
    notedsince++;
}

bool rereadsdue() {
    return !rereading.empty();
}

bool rereadsoverdue() {
    return notedsince >= rereadevery * rereading.size();
}

std::span<Reread> rereads() {
    notedsince = 0;
    batch.clear();
    batchreads.clear();
    for (Client *c : rereading) {
        batchreads.emplace_back();
        fetchstart(batchreads.back(), c->win, false, c->reread);
        batch.push_back({c, c->reread, &batchreads.back()});
        c->reread = 0;
    }
    rereading.clear();
    fetchawait();  // a flood of changes meanwhile is one event each in the queue
    return batch;
}

// ---------------------------------------------------------------------------------------------
// The reads of the adoptions that the map requests already in the queue ask for are sent
// ahead, a few dozen at a time, so that one wait serves many adoptions and the server reads
// for the next ones while kiv adopts.

namespace {
constexpr size_t fetchahead = 32;
std::deque<Fetch> ahead;  // in the order of their map requests in the queue

bool isahead(Window w) {
    return std::any_of(ahead.begin(), ahead.end(), [w](const Fetch &f) { return f.win == w; });
}
}  // namespace

// What an adoption reads, after kiv has asked to hear of the window's property changes: a
// change made after the read reaches kiv as a PropertyNotify, which comes behind the map
// request and so after the adoption. The window is unmapped until kiv maps it: the crossings
// and focus changes selected with them cannot come before the adoption.
void fetchadoption(Fetch &f, Window w) {
    XSelectInput(dpy, w, clientevents);
    fetchstart(f, w, true, adoptmask());
}

// The batches before w's belong to map requests already served.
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

// When half of fetchahead or fewer are in flight, as many more as make fetchahead.
void fetchqueued() {
    if (ahead.size() > fetchahead / 2) {
        return;
    }
    readsent();  // the map requests that have come since
    std::vector<Window> wins;
    for (Window w : mapsread) {
        if (wins.size() + ahead.size() >= fetchahead) {
            break;
        }
        if (!isahead(w) && std::find(wins.begin(), wins.end(), w) == wins.end() &&
            !wintoclient(w)) {
            wins.push_back(w);
        }
    }
    for (Window w : wins) {
        ahead.emplace_back();
        fetchadoption(ahead.back(), w);
    }
}

// The map request about to be served waits for a batch of reads of changed properties: its
// adoption's reads go in that batch's wait too. As when it is served, the configure requests of
// other windows go first.
void fetchwithrereads(const XMapRequestEvent *ev) {
    if (ev->send_event || !rereadsdue() || isahead(ev->window) || wintoclient(ev->window)) {
        return;
    }
    sendforwards();
    ahead.emplace_front();
    fetchadoption(ahead.front(), ev->window);
}

void staleahead(Window w) {
    if (w == None) {
        ahead.clear();
    } else {
        std::erase_if(ahead, [w](const Fetch &f) { return f.win == w; });
    }
}
