// What kiv reads ahead in Xlib's queue: the reports waiting there, coalesced property changes,
// adoptions read ahead and the batches of rereads.
#include "queue.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "config.h"
#include "fetch.h"
#include "model.h"

// XESetWireToEvent; the header's min and max would hide std's
#include <X11/Xlibint.h>
#undef min
#undef max

// What the events read and not yet served report of windows, kept as Xlib reads them into its
// queue and as they are served: the destroyed, the reparented, and the map requests. A look
// at them costs what they are, not a scan of a queue that a flood of other events or
// thousands of map requests may have made long.
namespace {
// Of each window: the destroys read and not served yet; the reparentings, and whether the last
// read took it away from the root.
struct Reparents {
    unsigned count;
    bool away;
};
std::unordered_map<Window, unsigned> destroysread;
std::unordered_map<Window, Reparents> reparentsread;
std::deque<Window> mapsread;  // in the order of the queue
std::vector<Window> doomedlist;
bool doomedstale;  // the destroys read changed since doomedlist was made
Bool (*wiredestroy)(Display *, XEvent *, xEvent *);
Bool (*wirereparent)(Display *, XEvent *, xEvent *);
Bool (*wiremap)(Display *, XEvent *, xEvent *);

// Only the server's own reports count: a client could send one naming any window.
Bool readdestroy(Display *d, XEvent *re, xEvent *event) {
    Bool ok = wiredestroy(d, re, event);
    if (ok && !re->xdestroywindow.send_event) {
        destroysread[re->xdestroywindow.window]++;
        doomedstale = true;
    }
    return ok;
}

Bool readreparent(Display *d, XEvent *re, xEvent *event) {
    Bool ok = wirereparent(d, re, event);
    if (ok && !re->xreparent.send_event) {
        Reparents &r = reparentsread[re->xreparent.window];
        r.count++;
        r.away = re->xreparent.parent != root;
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

// Client messages are requests any client can send, as fast as the server takes them. At most
// heldmessages wait in the queue: one more is dropped as Xlib reads it, so that a client that
// sends them faster than kiv serves them (a flood of activations) keeps neither kiv's memory nor
// its queue growing, and what it sends once kiv has caught up is served again. A queue found
// empty starts the count anew.
constexpr unsigned heldmessages = 256;
unsigned messagesheld;
Bool (*wiremessage)(Display *, XEvent *, xEvent *);

Bool readmessage(Display *d, XEvent *re, xEvent *event) {
    if (!wiremessage(d, re, event)) {
        return False;
    }
    if (d->qlen == 0) {
        messagesheld = 0;
    }
    if (messagesheld >= heldmessages) {
        return False;
    }
    messagesheld++;
    return True;
}
}  // namespace

// Served in order: the first of w's reports read is the one that leaves.
void eventserved(const XEvent *ev) {
    if (ev->type == ClientMessage && messagesheld) {
        messagesheld--;
    }
    if (ev->xany.send_event) {
        return;
    }
    if (ev->type == DestroyNotify) {
        auto it = destroysread.find(ev->xdestroywindow.window);
        if (it != destroysread.end() && --it->second == 0) {
            destroysread.erase(it);
            doomedstale = true;
        }
    } else if (ev->type == ReparentNotify) {
        auto it = reparentsread.find(ev->xreparent.window);
        if (it != reparentsread.end() && --it->second.count == 0) {
            reparentsread.erase(it);
        }
    } else if (ev->type == MapRequest) {
        Window w = ev->xmaprequest.window;
        if (auto it = std::find(mapsread.begin(), mapsread.end(), w); it != mapsread.end()) {
            mapsread.erase(it);
        }
    }
}

namespace {
template <class Hook>
void watch(int type, Hook hook, Bool (*&wire)(Display *, XEvent *, xEvent *)) {
    auto own = XESetWireToEvent(dpy, type, hook);  // Xlib's, which the hook calls
    if (own != hook) {
        wire = own;
    }
}
}  // namespace

bool destroyqueued(Window w) {
    return destroysread.count(w) > 0;
}

bool awayqueued(Window w) {
    auto it = reparentsread.find(w);
    return it != reparentsread.end() && it->second.away;
}

bool goneaway(Window w) {
    return destroyqueued(w) || awayqueued(w);
}

std::span<const Window> doomed() {
    if (doomedstale) {
        doomedlist.clear();
        for (const auto &[w, n] : destroysread) {
            doomedlist.push_back(w);
        }
        std::sort(doomedlist.begin(), doomedlist.end());
        doomedstale = false;
    }
    return doomedlist;
}

// Property changes coalesced as Xlib reads them. A change of a window's property is dropped
// when one of the same window, property and state is still in the queue with nothing but
// property changes after it: serving it would only note again what that one notes, and the
// notes are read before anything else is served. However fast a client changes its properties,
// the queue holds one event for each while kiv waits for a reply. The root's changes are read
// as they are served, so each of them stays. A change of a property ignoreproperty names is
// dropped wherever it is: it asks nothing of kiv.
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

std::vector<Atom> ignored;  // ignoreproperty's, a handful

Bool readproperty(Display *d, XEvent *re, xEvent *event) {
    if (!wireproperty(d, re, event)) {
        return False;
    }
    if (std::find(ignored.begin(), ignored.end(), re->xproperty.atom) != ignored.end()) {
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

void endchangerun() {
    changerun.clear();
}

void ignoreproperty(Atom a) {
    if (a != None && std::find(ignored.begin(), ignored.end(), a) == ignored.end()) {
        ignored.push_back(a);
    }
}

void watchqueue() {
    destroysread.clear();
    reparentsread.clear();
    mapsread.clear();
    doomedlist.clear();
    doomedstale = false;
    changerun.clear();
    runlast = nullptr;
    ignored.clear();
    watch(DestroyNotify, readdestroy, wiredestroy);
    watch(ReparentNotify, readreparent, wirereparent);
    watch(MapRequest, readmap, wiremap);
    watch(PropertyNotify, readproperty, wireproperty);
    messagesheld = 0;
    watch(ClientMessage, readmessage, wiremessage);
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
}  // namespace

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

void forgetrereads(const Client *c) {
    if (c->reread) {
        std::erase(rereading, c);
    }
    std::erase_if(batch, [c](const Reread &r) { return r.c == c; });
}

std::span<Reread> fetchrereads() {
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

unsigned int adoptmask() {
    // minimize: a window iconic before kiv adopts it stays minimised (states.cpp)
    return adoptprops | (docks ? strutprops : 0u) | (minimize ? propbit(PropState) : 0u) |
           (floatabove ? propbit(PropLeader) : 0u);
}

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
// adoption's reads go in that batch's wait too.
bool joinsrereads(const XMapRequestEvent *ev) {
    return !ev->send_event && rereadsdue() && !isahead(ev->window) && !wintoclient(ev->window);
}

void fetchfirst(Window w) {
    ahead.emplace_front();
    fetchadoption(ahead.front(), w);
}

void discardahead(Window w) {
    std::erase_if(ahead, [w](const Fetch &f) { return f.win == w; });
}

void queueend() {
    ahead.clear();
    rereading.clear();
    notedsince = 0;
    batch.clear();
    batchreads.clear();
}
