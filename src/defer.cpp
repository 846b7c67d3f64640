// Where kiv talks to the server about placement, stacking and focus.
//
// Every handler and command writes what it decides into the records at once, as a request
// sent at that step would have it: each client's `at`, `mapped`, `border`, `focusgrabs`, and
// `pending` (the stacking order wanted, the input focus, the offers of it). Nothing else in
// kiv sends any of that. Beside each record the flush keeps what the server was last told
// (`told`, and `mirror`, the server's stacking order of the root's children), and once kiv
// has nothing left to read it sends only what differs, in this order:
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
#include <optional>
#include <unordered_map>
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
#include "xutil.h"

// XESetWireToEvent; the header's min and max would hide std's
#include <X11/Xlibint.h>
#undef min
#undef max

int deferflush = 1;

namespace {
int served;  // events served since the last flush

// The server's stacking order of the root's children, bottom first, as the root's
// SubstructureNotify events tell it up to the last one read (the scan's read of the order is
// the first; the events made before it are in it). The stacking requests of kiv's that the
// server had not carried out then follow, each with its serial: the order the server has
// once it carries them out is `seen` with them replayed. A refused request makes no event
// and so is never in `seen`; the requests of other clients that kiv has not read of yet are
// what no one can know without asking.
std::vector<Window> seen;
unsigned long seenfrom;
struct Move {
    unsigned long serial;
    Window win;
    Window sibling;  // right below which it goes; None: to the top
};
std::vector<Move> inflight;
bool stackingdue;  // a move was refused: the server's order is to be made the one wanted again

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

// ---------------------------------------------------------------------------------------------
// The stacking mirror, kept from the root's SubstructureNotify events.

namespace {
void replay(std::vector<Window> &order, const Move &m) {
    m.sibling == None ? orderraise(order, m.win) : orderbelow(order, m.win, m.sibling);
}

// The order the server has once it has carried out kiv's requests.
std::vector<Window> mirror() {
    std::vector<Window> order = seen;
    for (const Move &m : inflight) {
        replay(order, m);
    }
    return order;
}

// Where w was last found in `seen`: most reports move nothing, and a re-tile reports every
// window, so the place is looked at first.
std::unordered_map<Window, size_t> seenat;

// The place of w in `seen`, if it is there.
std::optional<size_t> seenplace(Window w) {
    auto hint = seenat.find(w);
    if (hint != seenat.end() && hint->second < seen.size() && seen[hint->second] == w) {
        return hint->second;
    }
    auto it = std::find(seen.begin(), seen.end(), w);
    if (it == seen.end()) {
        return std::nullopt;
    }
    size_t i = static_cast<size_t>(it - seen.begin());
    seenat[w] = i;
    return i;
}

// w now lies right above `above` (None: at the bottom) in `seen`. Whether that moved it.
bool placeabove(Window w, Window above) {
    std::optional<size_t> i = seenplace(w);
    if (i && (above == None ? *i == 0 : *i > 0 && seen[*i - 1] == above)) {
        return false;
    }
    orderabove(seen, w, above);
    return true;
}

// kiv decides where its clients go: only another client's window moves in the wanted order as
// it moved on the server. What the server reports goes into the wanted order at its place
// among kiv's decisions (stackstep).
void placed(Window w, Window above, unsigned long serial) {
    if (placeabove(w, above) && !wintoclient(w)) {
        stackstep({StackStep::Placing, serial, false, w, above, {}});
    }
}

// The server reports where a client's window is: what it made after kiv's last request for
// the window is what the window has, whoever moved it; the next step that places the window
// sends what differs from that.
void reported(const XConfigureEvent &ev, unsigned long serial) {
    Client *c = wintoclient(ev.window);
    if (c && !serialafter(c->told.atserial, serial)) {
        c->told.at = {ev.x, ev.y, ev.width, ev.height, ev.border_width};
    }
}

void added(Window w, unsigned long serial) {
    orderraise(seen, w);
    stackstep({StackStep::Raising, serial, false, w, None, {}});
}

void removed(Window w, unsigned long serial) {
    std::erase_if(pending.forwards, [w](const Pending::Forward &f) { return f.win == w; });
    orderremove(seen, w);
    seenat.erase(w);
    stackstep({StackStep::Removing, serial, false, w, None, {}});
}

void circulated(Window w, bool top, unsigned long serial) {
    top ? orderraise(seen, w) : orderlower(seen, w);
    if (!wintoclient(w)) {
        stackstep({top ? StackStep::Raising : StackStep::Lowering, serial, false, w, None, {}});
    }
}
}  // namespace

std::vector<Window> knownstacking() {
    return mirror();
}

namespace {
// The steps that no report can go before any more join the order they start from: the reports
// that come first, and kiv's steps sent in requests the server had carried out when it made
// the event of `serial`.
void fold(unsigned long serial) {
    auto &v = pending.stacksteps;
    auto end = std::find_if(v.begin(), v.end(), [serial](const StackStep &s) {
        return s.kivs && (!s.sent || serialafter(s.sent, serial));
    });
    for (auto it = v.begin(); it != end; ++it) {
        replaystep(pending.stacking, *it);
    }
    v.erase(v.begin(), end);
}
}  // namespace

void mirrorstart(std::span<const Window> children, unsigned long serial) {
    seen.assign(children.begin(), children.end());
    pending.stacking = seen;
    pending.stacksteps.clear();
    seenfrom = serial;
    inflight.clear();
}

void observe(const XEvent *ev) {
    queueserved(ev);
    unsigned long serial = ev->xany.serial;
    if (ev->xany.send_event || serialafter(seenfrom, serial)) {
        return;  // a client's copy, or made before the scan read the order
    }
    // the server had carried out kiv's requests up to this serial when it made the event
    std::erase_if(inflight, [serial](const Move &m) { return !serialafter(m.serial, serial); });
    fold(serial);
    switch (ev->type) {
        case CreateNotify:
            if (ev->xcreatewindow.parent == root) {
                added(ev->xcreatewindow.window, serial);
            }
            break;
        case DestroyNotify:
            removed(ev->xdestroywindow.window, serial);
            break;
        case ReparentNotify:
            if (ev->xreparent.event == root) {
                ev->xreparent.parent == root ? added(ev->xreparent.window, serial)
                                             : removed(ev->xreparent.window, serial);
            }
            break;
        case ConfigureNotify:
            if (ev->xconfigure.event == root && ev->xconfigure.window != root) {
                placed(ev->xconfigure.window, ev->xconfigure.above, serial);
                reported(ev->xconfigure, serial);
            }
            break;
        case CirculateNotify:
            if (ev->xcirculate.event == root) {
                circulated(ev->xcirculate.window, ev->xcirculate.place == PlaceOnTop, serial);
            }
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// 1. Stacking: the fewest moves of kiv's clients that turn the mirror into the wanted order.
// Other clients' windows are never moved. A client stays where it is when it lies between the
// same other windows in both orders and belongs to the longest run of clients already in the
// wanted order among themselves; each other client goes right below the window above it in
// the wanted order, from the top down, so that each move is made against a window in place.

namespace {
struct Slot {
    Window win;
    int inmirror;  // index in the mirror; -1: not there
    bool client;
};

// The wanted order of the windows the mirror also has or that are clients, each with its
// index in the mirror and whether it is kiv's.
std::vector<Slot> slots(const std::vector<Window> &mirror, const std::vector<Window> &wanted) {
    std::vector<std::pair<Window, int>> index;
    index.reserve(mirror.size());
    for (size_t i = 0; i < mirror.size(); i++) {
        index.emplace_back(mirror[i], static_cast<int>(i));
    }
    std::sort(index.begin(), index.end());
    std::vector<Window> clients = clientwindows();
    if (std::vector<Window> d = dockwindows(); !d.empty()) {
        // docks: kiv keeps them above the tiled windows
        clients.insert(clients.end(), d.begin(), d.end());
        std::sort(clients.begin(), clients.end());
    }
    std::vector<Slot> v;
    for (Window w : wanted) {
        auto it = std::lower_bound(index.begin(), index.end(), std::make_pair(w, -1));
        int at = it != index.end() && it->first == w ? it->second : -1;
        bool client = std::binary_search(clients.begin(), clients.end(), w);
        if ((at >= 0 || client) && live(w)) {
            v.push_back({w, at, client});
        }
    }
    return v;
}

// Which slots keep their place: the other clients' windows, and the longest run of clients
// whose mirror indices rise in the wanted order, among those with the same other windows below
// them in both orders and whose place is known.
std::vector<bool> keepers(const std::vector<Slot> &v, size_t mirrorsize) {
    std::vector<int> othersbelow(mirrorsize + 1, 0);
    std::vector<bool> other(mirrorsize, false);
    for (const Slot &s : v) {
        if (!s.client && s.inmirror >= 0) {
            other[static_cast<size_t>(s.inmirror)] = true;
        }
    }
    for (size_t i = 0; i < mirrorsize; i++) {
        othersbelow[i + 1] = othersbelow[i] + (other[i] ? 1 : 0);
    }
    std::vector<bool> keep(v.size(), false);
    std::vector<size_t> tails;  // of the rising runs by length: the slot with the least end
    std::vector<long> prev(v.size(), -1);
    int wantedbelow = 0;
    for (size_t i = 0; i < v.size(); i++) {
        const Slot &s = v[i];
        if (!s.client) {
            keep[i] = s.inmirror >= 0;
            wantedbelow += keep[i] ? 1 : 0;
            continue;
        }
        if (s.inmirror < 0 || othersbelow[static_cast<size_t>(s.inmirror)] != wantedbelow) {
            continue;
        }
        auto pos = std::lower_bound(tails.begin(), tails.end(), s.inmirror,
                                    [&](size_t t, int x) { return v[t].inmirror < x; });
        prev[i] = pos == tails.begin() ? -1 : static_cast<long>(*std::prev(pos));
        if (pos == tails.end()) {
            tails.push_back(i);
        } else {
            *pos = i;
        }
    }
    for (long i = tails.empty() ? -1 : static_cast<long>(tails.back()); i >= 0; i = prev[i]) {
        keep[static_cast<size_t>(i)] = true;
    }
    return keep;
}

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

// Sends one move, and notes it in flight and in `order`.
// A client that also changes its place sends it in the same request: one request for each
// window whose place or position in the order changed.
void move(std::vector<Window> &order, Window w, Window sibling) {
    Move m{NextRequest(dpy), w, sibling};
    XWindowChanges wc{};
    unsigned int mask = CWStackMode;
    if (Client *c = wintoclient(w)) {
        mask |= placechanges(c, &wc);
    }
    wc.stack_mode = sibling == None ? Above : Below;
    if (sibling != None) {
        wc.sibling = sibling;
        mask |= CWSibling;
    }
    XConfigureWindow(dpy, w, mask, &wc);
    inflight.push_back(m);
    replay(order, m);
}

// The windows kiv raised in steps not sent yet, in order of their ids. Each is sent, wherever
// the mirror has it: step by step the raise would have gone out and put it above any window
// the server has made since, which kiv may not have read of yet.
std::vector<Window> raisedsince() {
    std::vector<Window> v;
    for (const StackStep &s : pending.stacksteps) {
        if (s.kivs && !s.sent && s.kind == StackStep::Raising) {
            v.push_back(s.win);
        }
    }
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<Window> wanted;  // the order wanted, as the flush computed it

void sendstacking() {
    std::vector<Window> order = mirror();
    std::vector<Slot> v = slots(order, wanted);
    std::vector<bool> keep = keepers(v, order.size());
    std::vector<Window> raised = raisedsince();
    Window above = None;  // the nearest window above, once in place
    for (size_t i = v.size(); i-- > 0;) {
        if (!keep[i] ||
            (v[i].client && std::binary_search(raised.begin(), raised.end(), v[i].win))) {
            move(order, v[i].win, above);
        }
        above = v[i].win;
    }
    unsigned long last = NextRequest(dpy) - 1;
    for (StackStep &s : pending.stacksteps) {
        if (s.kivs && !s.sent) {
            s.sent = last;
        }
    }
}

// A client let go is first put where the wanted order has it, right below the nearest window
// above it that the server has, so that it is released where kiv last placed it.
void sendstackingof(const Client *c) {
    std::vector<Window> order = mirror();
    wanted = wantedstacking();
    auto want = std::find(wanted.begin(), wanted.end(), c->win);
    auto have = std::find(order.begin(), order.end(), c->win);
    if (want == wanted.end() || have == order.end()) {
        return;
    }
    auto up = std::find_if(std::next(want), wanted.end(),
                           [&](Window w) { return orderhas(order, w) && live(w); });
    Window above = up == wanted.end() ? None : *up;
    if (above != (std::next(have) == order.end() ? None : *std::next(have))) {
        move(order, c->win, above);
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

// What the flush of c sends, if c's window is not doomed.
void sendwindow(Client *c) {
    if (live(c->win)) {
        sendplace(c);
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
void sendborder(Client *c, bool letgo = false) {
    if (c->border != c->told.border && (c->told.at.bw > 0 || letgo)) {
        XSetWindowBorder(dpy, c->win, scheme[c->border][ColorBorder].pixel);
        c->told.border = static_cast<signed char>(c->border);
    }
}

void sendfocus() {
    for (Monitor *m = mons; m; m = m->next) {
        for (Client *c = m->clients; c; c = c->next) {
            if (!live(c->win)) {
                continue;
            }
            sendborder(c);
            if (c->told.grabs != (c->focusgrabs ? 1 : 0)) {
                grabbuttons(c, c->focusgrabs, c->told.grabs < 0);
                c->told.grabs = c->focusgrabs ? 1 : 0;
            }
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
    wanted = wantedstacking();
    bool relayered = layerschanged();  // taken in any case: it is decided once per flush
    bool again = std::exchange(stackingdue, false);
    if (std::any_of(pending.stacksteps.begin(), pending.stacksteps.end(),
                    [](const StackStep &s) { return !s.kivs || !s.sent; }) ||
        relayered || again) {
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
            sendfocus();
            sendclientlist();
        }
    }
    for (Monitor *m = mons; m; m = m->next) {
        for (Client *c = m->clients; c; c = c->next) {
            if (c != first && c != last) {
                sendwindow(c);
            }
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
        sendfocus();
    }
    sendclientlist();
    ewmhflush(doomed);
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
    std::vector<Window> gone = queueddestroys();
    for (Pending::Forward &f : pending.forwards) {
        if (std::find(gone.begin(), gone.end(), f.win) == gone.end()) {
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

// A move refused is none: replayed on the mirror, a move below a window that is gone would
// be a raise to the top.
void refused(unsigned long serial) {
    if (std::erase_if(inflight, [serial](const Move &m) { return m.serial == serial; })) {
        stackingdue = true;
    }
    for (Monitor *m = mons; m; m = m->next) {
        for (Client *c = m->clients; c; c = c->next) {
            if (c->told.atserial == serial) {
                c->told.at = {INT16_MIN, INT16_MIN, 0, 0, -1};  // no place a request gives
                c->placedue = true;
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
    seen.clear();
    seenat.clear();
    inflight.clear();
    stackingdue = false;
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
