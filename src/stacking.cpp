// The stacking order of the root's children: the order kiv wants and its steps, the mirror of
// the server's order, and the fewest moves from one to the other.
#include "stacking.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "config.h"
#include "dock.h"
#include "model.h"
#include "xutil.h"

namespace {
// An order of windows, bottom first, whose removals wait for the next other look at it: a run
// of windows destroyed at once costs a pass over the order now and then, not one per window.
// Each removal takes out the lowest of the window's places left, as orderremove does.
struct LazyOrder {
    std::vector<Window> wins;
    std::vector<Window> gone;  // removed, still in wins
    std::vector<Window> &get() {
        if (!gone.empty()) {
            std::unordered_map<Window, size_t> left;
            for (Window w : gone) {
                left[w]++;
            }
            std::erase_if(wins, [&left](Window w) {
                auto it = left.find(w);
                return it != left.end() && it->second > 0 && it->second-- > 0;
            });
            gone.clear();
        }
        return wins;
    }
    void remove(Window w) {
        gone.push_back(w);
        if (gone.size() > wins.size() / 2 + 16) {
            get();  // a bound on what waits
        }
    }
    void replay(const StackStep &s) {
        s.kind == StackStep::Removing ? remove(s.win) : replaystep(get(), s);
    }
    void set(const std::vector<Window> &v) {
        wins = v;
        gone.clear();
    }
    void clear() {
        wins.clear();
        gone.clear();
    }
};

// Kiv's wanted order: where it starts from and the steps noted since (see stackstep).
LazyOrder stacking;
std::vector<StackStep> stacksteps;
// The steps the flush has still to take into account: reports, and kiv's steps not sent yet.
size_t stepsdue;
bool relayered;    // an arrangement since the stacking was last sent may have changed the layers
bool refusedmove;  // a move was refused: the server's order is to be made the one wanted again
// The order wanted as last computed, valid while the steps and the records stay as they were:
// a flush that only read the server's reports of kiv's own moves computes nothing again.
std::vector<Window> lastwanted;
unsigned long stepsgen = 1, wantedsteps, wantedrecords, wanteddetaches, wantedothers;
// `stacking` with every step replayed, before the layers: kept as steps are noted at the end,
// computed anew only when a report goes before steps of kiv's.
LazyOrder replayed;
bool replayedvalid;

void stepschanged() {
    stepsgen++;
}

// The server's stacking order of the root's children, bottom first, as the root's
// SubstructureNotify events tell it up to the last one read (the scan's read of the order is
// the first; the events made before it are in it). The stacking requests of kiv's that the
// server had not carried out then follow, each with its serial: the order the server has
// once it carries them out is `seen` with them replayed. A refused request makes no event
// and so is never in `seen`; the requests of other clients that kiv has not read of yet are
// what no one can know without asking.
LazyOrder seen;
unsigned long seenfrom;
struct Move {
    unsigned long serial;
    Window win;
    Window sibling;  // right below which it goes; None: to the top
};
// In the order kiv sent them, so by serial: the server carries them out from the front.
std::deque<Move> inflight;
// The root's children that are override-redirect (menus, tooltips, notification popups), as
// the server reported their creation or map; with floatabove kiv raises none of its windows
// above them.
std::unordered_set<Window> overrides;
// At most so many steps wait for reports (foldall).
constexpr size_t maxheldsteps = 4096;
}  // namespace

// Stacking orders, bottom first. A window is found by a linear search: the orders hold the
// root's children, a few hundred at most in practice, and each step is a word compare.
static std::vector<Window>::iterator find(std::vector<Window> &order, Window w) {
    return std::find(order.begin(), order.end(), w);
}

bool orderhas(std::vector<Window> &order, Window w) {
    return find(order, w) != order.end();
}

void orderremove(std::vector<Window> &order, Window w) {
    if (auto it = find(order, w); it != order.end()) {
        order.erase(it);
    }
}

// Puts w at index `at` (at most the last), moving it there when the order has it: a move is a
// rotation of the windows between, with no allocation.
static void place(std::vector<Window> &order, size_t at, Window w) {
    auto it = find(order, w);
    if (it == order.end()) {
        order.push_back(w);
        it = std::prev(order.end());
    }
    auto dest = order.begin() + static_cast<std::ptrdiff_t>(std::min(at, order.size() - 1));
    if (dest < it) {
        std::rotate(dest, it, std::next(it));
    } else {
        std::rotate(it, std::next(it), std::next(dest));
    }
}

// The index a window goes to right above `sibling`, or right below it, once w is out of the
// order: w's own place shifts the ones above it by one.
static size_t indexof(std::vector<Window> &order, Window w, Window sibling, bool above) {
    auto s = find(order, sibling);
    if (s == order.end()) {
        return order.size();  // the top
    }
    auto i = static_cast<size_t>(s - order.begin()) + (above ? 1 : 0);
    auto self = find(order, w);
    bool below = self != order.end() && static_cast<size_t>(self - order.begin()) < i;
    return below ? i - 1 : i;
}

void orderraise(std::vector<Window> &order, Window w) {
    place(order, order.size(), w);
}

void orderlower(std::vector<Window> &order, Window w) {
    place(order, 0, w);
}

void orderabove(std::vector<Window> &order, Window w, Window sibling) {
    if (sibling == None) {
        orderlower(order, w);
    } else if (sibling != w) {
        place(order, indexof(order, w, sibling, true), w);
    }
}

void orderbelow(std::vector<Window> &order, Window w, Window sibling) {
    if (sibling != w) {
        place(order, indexof(order, w, sibling, false), w);
    }
}

namespace {
// A set of windows for the length of one step: open addressing in a table of twice its size at
// least, so that a look costs a few instructions.
struct WindowSet {
    // One table for every set, as large as the largest so far: a set empties the slots it
    // filled when it goes, so that none costs a clearing of the whole table. The list of those
    // slots is one too, which keeps its room: a set costs no allocation once the largest was
    // made. (So no two sets live at once.)
    static std::vector<Window> &table() {
        static std::vector<Window> t;
        return t;
    }
    static std::vector<size_t> &filledtable() {
        static std::vector<size_t> f;
        return f;
    }
    std::vector<Window> &slots = table();
    std::vector<size_t> &filled = filledtable();
    size_t mask;
    explicit WindowSet(size_t n) {
        size_t size = std::bit_ceil(2 * n + 2);
        if (slots.size() < size) {
            slots.assign(size, None);
        }
        mask = size - 1;
    }
    ~WindowSet() {
        for (size_t i : filled) {
            slots[i] = None;
        }
        filled.clear();
    }
    WindowSet(const WindowSet &) = delete;
    WindowSet &operator=(const WindowSet &) = delete;
    size_t size() const { return mask + 1; }
    size_t home(Window w) const { return (w * 0x9e3779b97f4a7c15ull >> 20) & mask; }
    // w's slot, or the empty one where it would go
    size_t find(Window w) const {
        size_t i = home(w);
        while (slots[i] != None && slots[i] != w) {
            i = (i + 1) & mask;
        }
        return i;
    }
    void put(size_t i, Window w) {
        if (slots[i] == None) {
            filled.push_back(i);
        }
        slots[i] = w;
    }
    bool insert(Window w) {  // false: there already (None is never inserted)
        size_t i = find(w);
        if (slots[i] == w) {
            return false;
        }
        put(i, w);
        return true;
    }
    bool has(Window w) const { return w != None && slots[find(w)] == w; }
};
}  // namespace

namespace {
// The chain written last, and where its windows lay in the order it was written in: a restack
// after a focus change is that chain with one window moved, and its windows most often still
// lie together where it left them. A hint, checked against the order before it is used.
struct LastChain {
    std::vector<Window> wins;  // empty: none kept
    size_t at = 0;             // the index of its last window, the lowest of the block
};
LastChain lastchain;

// Whether wins is last with one window taken out and put back elsewhere (or unmoved).
bool onemove(const std::vector<Window> &wins, const std::vector<Window> &last) {
    if (wins.size() != last.size()) {
        return false;
    }
    auto [p, lp] = std::mismatch(wins.begin(), wins.end(), last.begin());
    if (p == wins.end()) {
        return true;
    }
    auto [rq, rlq] = std::mismatch(wins.rbegin(), wins.rend(), last.rbegin());
    auto q = std::prev(rq.base()), lq = std::prev(rlq.base());           // the last that differ
    return (*p == *lq && std::equal(std::next(p), std::next(q), lp)) ||  // moved up
           (*q == *lp && std::equal(p, q, std::next(lp)));               // moved down
}

// The windows of the chain kept, where they lay in order when it was written, if they still
// lie there together: the index of the lowest.
std::optional<size_t> lastblock(std::vector<Window> &order) {
    const std::vector<Window> &last = lastchain.wins;
    size_t at = lastchain.at;
    if (last.empty()) {
        return std::nullopt;
    }
    if (at >= order.size() || order[at] != last.back()) {
        auto it = std::find(order.begin(), order.end(), last.back());
        at = static_cast<size_t>(it - order.begin());
    }
    if (order.size() - at < last.size() ||
        !std::equal(last.rbegin(), last.rend(), order.begin() + static_cast<std::ptrdiff_t>(at))) {
        return std::nullopt;
    }
    return at;
}

void keepchain(const std::vector<Window> &wins, size_t at) {
    lastchain.wins = wins;
    lastchain.at = at;
}
}  // namespace

// Each window of wins after the first goes right below the one before it; the first keeps
// its place among the windows outside the chain. Those lie in the order around it, as a
// restack of the same windows left them, but for the windows that moved since: when all of
// them lie next to one another around the first, they are written in their new order where
// they lie. Otherwise one pass takes them out and one puts them back. A chain that is the
// last one with a window moved, its windows still lying where that left them, needs no set of
// them: they are one block, and are written there.
void orderchain(std::vector<Window> &order, const std::vector<Window> &wins) {
    if (wins.size() >= 2 && onemove(wins, lastchain.wins)) {
        if (std::optional<size_t> at = lastblock(order)) {
            std::copy(wins.rbegin(), wins.rend(), order.begin() + static_cast<std::ptrdiff_t>(*at));
            keepchain(wins, *at);
            return;
        }
    }
    auto head = wins.size() < 2 ? order.end() : find(order, wins.front());
    if (head == order.end()) {
        return;
    }
    WindowSet moved(wins.size());
    bool distinct = true;
    for (size_t i = 1; i < wins.size(); i++) {
        distinct = moved.insert(wins[i]) && wins[i] != wins.front() && distinct;
    }
    auto lo = head, hi = std::next(head);
    while (lo != order.begin() && moved.has(*std::prev(lo))) {
        --lo;
    }
    while (hi != order.end() && moved.has(*hi)) {
        ++hi;
    }
    if (distinct && static_cast<size_t>(hi - lo) == wins.size()) {
        std::copy(wins.rbegin(), wins.rend(), lo);
        keepchain(wins, static_cast<size_t>(lo - order.begin()));
        return;
    }
    std::erase_if(order, [&](Window w) { return moved.has(w); });
    head = find(order, wins.front());
    size_t at = static_cast<size_t>(head - order.begin());
    order.insert(head, wins.rbegin(), std::prev(wins.rend()));
    distinct ? keepchain(wins, at) : lastchain.wins.clear();
}

// Whether a chain of kiv's, replayed alone, leaves what `earlier` and then it leave: it
// re-places every window that `earlier` moves (all but its head), and its head is none of
// them. The windows of `later` are marked for the test: a chain holds every tiled window of a
// monitor, and a burst of maps makes one per map.
static bool absorbs(const std::vector<Window> &later, const std::vector<Window> &earlier) {
    std::vector<Window> placed(later.begin() + 1, later.end());
    std::sort(placed.begin(), placed.end());
    return std::all_of(earlier.begin() + 1, earlier.end(), [&](Window w) {
        return w != later.front() && std::binary_search(placed.begin(), placed.end(), w);
    });
}

// Whether a step touches w.
static bool touches(const StackStep &s, Window w) {
    return s.kind == StackStep::Chaining
               ? std::find(s.wins.begin(), s.wins.end(), w) != s.wins.end()
               : s.win == w || s.sibling == w;
}

// A chain of kiv's drops the last chain of kiv's not sent yet when it absorbs it and no step
// since touches the windows that one moves.
static void absorb(const StackStep &chain) {
    auto &v = stacksteps;
    for (auto it = v.rbegin(); it != v.rend(); ++it) {
        if (!it->kivs || it->kind != StackStep::Chaining) {
            continue;
        }
        if (it->sent || !absorbs(chain.wins, it->wins)) {
            return;
        }
        for (auto later = v.rbegin(); later != it; ++later) {
            for (size_t i = 1; i < it->wins.size(); i++) {
                if (touches(*later, it->wins[i])) {
                    return;
                }
            }
        }
        v.erase(std::next(it).base());
        stepsdue--;  // a step of kiv's not sent
        return;
    }
}

// The places the windows of `layer` hold in `order` are given to them again, sorted by layer;
// each layer keeps the order it had. A window the order lacks is left out; one listed twice has
// the lower of its layers. A pass over the order, and one over the windows layered for each
// layer that there is.
void orderlayers(std::vector<Window> &order,
                 std::span<const std::pair<Window, signed char>> layer) {
    WindowSet listed(layer.size());
    std::vector<signed char> of(listed.size());
    for (const auto &[w, l] : layer) {
        if (w == None) {
            continue;
        }
        size_t i = listed.find(w);
        of[i] = listed.slots[i] == w ? std::min(of[i], l) : l;
        listed.put(i, w);
    }
    std::vector<size_t> places;
    std::vector<std::pair<signed char, Window>> held;
    for (size_t i = 0; i < order.size(); i++) {
        if (size_t at = listed.find(order[i]); order[i] != None && listed.slots[at] == order[i]) {
            places.push_back(i);
            held.emplace_back(of[at], order[i]);
        }
    }
    if (held.empty()) {
        return;
    }
    auto [lowest, highest] = std::minmax_element(
        held.begin(), held.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    if (lowest->first == highest->first) {
        return;  // one layer: every window keeps its place
    }
    size_t next = 0;
    signed char top = highest->first;
    for (signed char l = lowest->first;; l++) {
        for (const auto &[hl, w] : held) {
            if (hl == l) {
                order[places[next++]] = w;
            }
        }
        if (l == top) {
            break;
        }
    }
}

// A report goes before the steps of kiv's decided after the server made it: step by step, kiv's
// request would have reached the server after it.
void stackstep(StackStep step) {
    stepschanged();
    auto &v = stacksteps;
    if (step.kivs && step.kind == StackStep::Chaining) {
        absorb(step);
    }
    auto at = v.end();
    if (!step.kivs) {
        while (at != v.begin() && std::prev(at)->kivs &&
               !serialafter(step.serial, std::prev(at)->serial)) {
            --at;
        }
    }
    bool last = at == v.end();
    at = v.insert(at, std::move(step));
    stepsdue++;
    if (last && replayedvalid) {
        replayed.replay(*at);
    } else {
        replayedvalid = false;
    }
}

void raisewindow(Window w) {
    stackstep({StackStep::Raising, NextRequest(dpy) - 1, true, w, None, {}});
}

// floatabove: kiv's raise of w puts it right below the override-redirect windows at the top.
static void raisebelowoverrides(std::vector<Window> &order, Window w) {
    orderremove(order, w);
    size_t top = order.size();
    while (top > 0 && overrides.count(order[top - 1])) {
        top--;
    }
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(top), w);
}

void replaystep(std::vector<Window> &order, const StackStep &s) {
    switch (s.kind) {
        case StackStep::Raising:
            if (s.kivs && floatabove && !overrides.empty()) {
                raisebelowoverrides(order, s.win);
            } else {
                orderraise(order, s.win);
            }
            break;
        case StackStep::Chaining:
            orderchain(order, s.wins);
            break;
        case StackStep::Placing:
            orderabove(order, s.win, s.sibling);
            break;
        case StackStep::Lowering:
            orderlower(order, s.win);
            break;
        case StackStep::Removing:
            orderremove(order, s.win);
            break;
    }
}

const std::vector<Window> &replayedstacking() {
    if (!replayedvalid) {
        replayed.set(stacking.get());
        for (const StackStep &s : stacksteps) {
            replayed.replay(s);
        }
        replayedvalid = true;
    }
    return replayed.get();
}

static bool keepwithout(std::vector<Window> &order, const std::vector<Window> &unlayered,
                        Detached d);

const std::vector<Window> &wantedstacking() {
    replayedstacking();
    if (!floatabove && !docks) {
        return replayed.get();  // no layers
    }
    if (wantedsteps != stepsgen || wantedrecords != recordsgeneration()) {
        // one client let go, nothing else changed: only its window leaves its layer
        bool one = wantedsteps == stepsgen && wantedothers == othersgeneration() &&
                   wanteddetaches + 1 == detachesgeneration();
        if (!one || !keepwithout(lastwanted, replayed.get(), lastdetached())) {
            lastwanted = replayed.get();
            keeplayers(lastwanted);
        }
        wantedsteps = stepsgen;
        wantedrecords = recordsgeneration();
        wanteddetaches = detachesgeneration();
        wantedothers = othersgeneration();
    }
    return lastwanted;
}

unsigned long wantedgeneration() {
    return stepsgen + recordsgeneration();
}

// The layers floatabove and docks keep among m's shown windows, lowest first: the tiled
// windows; the docks (below every window while togglebar has released their space); with
// floatabove the floating windows, then the fullscreen ones, then their own windows, then the
// overlays and the docks that ask to be above. Without floatabove only the tiled windows and
// the docks are layered, or with the docks down all windows, below which they go.
static void layers(const Monitor *m, std::vector<std::pair<Window, signed char>> &v) {
    v.clear();
    bool tiling = m->lt[m->sellt]->arrange != nullptr;
    auto add = [&v](Window w, signed char l) { v.emplace_back(w, l); };
    // the fullscreen windows shown, one or two in practice, thousands at a quit
    static std::vector<const Client *> full;
    static Owners owners;
    full.clear();
    for (Client *c = m->clients; c && floatabove; c = c->next) {
        if (c->isfullscreen && ISVISIBLE(c)) {
            full.push_back(c);
        }
    }
    ownersof(full, &owners);
    auto withfull = [](const Client *c) { return belongstoany(c, owners); };
    for (Client *c = m->clients; c; c = c->next) {
        bool floats = c->isfloating || c->isoverlay || c->isfullscreen || !tiling;
        if (!ISVISIBLE(c) || (floats && !floatabove && !m->docksdown)) {
            continue;
        }
        // a fullscreen window's own windows lie above it, tiled ones too; the overlays above all
        bool own = !full.empty() && !c->isfullscreen && !c->isoverlay && withfull(c);
        if (floatabove && (floats || own)) {
            add(c->win, c->isoverlay ? 5 : own ? 4 : c->isfullscreen ? 3 : 2);
        } else {
            add(c->win, 0);
        }
    }
    if (docks) {
        for (Window w : dockwindows(m)) {
            // with floatabove a dock that asks to be above lies with the overlays
            add(w, m->docksdown ? -1 : floatabove && dockabove(w) ? 5 : 1);
        }
    }
}

// Whether every window layers() would list for m is tiled: shown, tiled by its monitor's
// layout, and no dock there. Then all are of one layer, and keep their places.
static bool alltiled(const Monitor *m) {
    if (!m->lt[m->sellt]->arrange || (docks && !dockwindows(m).empty())) {
        return false;
    }
    for (const Client *c = m->clients; c; c = c->next) {
        if ((c->isfloating || c->isoverlay || c->isfullscreen) && ISVISIBLE(c)) {
            return false;
        }
    }
    return true;
}

// The layers are kept as the last pass over the order wanted, with what the records say when
// it is computed: the windows move only when their order breaks the layers, and the restacks
// of a burst stay chains that the next one absorbs.
void keeplayers(std::vector<Window> &order) {
    if (!floatabove && !docks) {
        return;
    }
    static std::vector<std::pair<Window, signed char>> v;  // keeps its room from one to the next
    for (Monitor *m = mons; m; m = m->next) {
        if (alltiled(m)) {
            continue;
        }
        layers(m, v);
        // windows of one layer all keep their places: nothing to sort
        if (std::any_of(v.begin(), v.end(),
                        [&](const auto &p) { return p.second != v[0].second; })) {
            orderlayers(order, v);
        }
    }
}

// Whether w is among the windows layers() lists for m.
static bool layered(const Monitor *m, std::span<const Window> docked, Window w) {
    if (std::find(docked.begin(), docked.end(), w) != docked.end()) {
        return true;
    }
    const Client *c = wintoclient(w);
    if (!c || c->mon != m || !ISVISIBLE(c)) {
        return false;
    }
    bool floats = c->isfloating || c->isoverlay || c->isfullscreen || !m->lt[m->sellt]->arrange;
    return !floats || floatabove || m->docksdown;
}

// keeplayers(order) of the records before d was let go made `order`; make it what keeplayers
// of `unlayered` makes now, when d's window was of no one else's layer. The layered windows
// of d's monitor fill the places they hold in `unlayered`, by layer, then in that order: d's
// window, layered no more, goes back to its own place there, and those of its monitor
// between that place and the one it held each move one layered place towards the latter.
// Whether it could: a monitor gone, or an order not found as it must be, leaves it to
// keeplayers.
static bool keepwithout(std::vector<Window> &order, const std::vector<Window> &unlayered,
                        Detached d) {
    if (!floatabove && !docks) {
        return true;
    }
    const Monitor *m = mons;
    while (m && m != d.mon) {
        m = m->next;
    }
    auto at = std::find(order.begin(), order.end(), d.win);
    auto home = std::find(unlayered.begin(), unlayered.end(), d.win);
    if (!m || order.size() != unlayered.size() ||
        (at == order.end()) != (home == unlayered.end())) {
        return false;
    }
    if (at == order.end()) {
        return true;
    }
    size_t from = static_cast<size_t>(at - order.begin());
    size_t to = static_cast<size_t>(home - unlayered.begin());
    if (from == to) {
        return true;
    }
    std::vector<Window> docked;
    if (docks) {
        docked = dockwindows(m);
    }
    // each layered window met on the way to d's place goes to the layered place left last
    size_t free = from;
    for (size_t k = from; k != to;) {
        k = to > from ? k + 1 : k - 1;
        if (layered(m, docked, order[k])) {
            order[free] = order[k];
            free = k;
        }
    }
    if (free != to) {
        return false;  // not the order keeplayers made: order is spoilt, made anew
    }
    order[to] = d.win;
    return true;
}

void relayer() {
    stepschanged();
    relayered = relayered || floatabove || docks;
}

// ---------------------------------------------------------------------------------------------
// The mirror, kept from the root's SubstructureNotify events.

namespace {
void replay(std::vector<Window> &order, const Move &m) {
    m.sibling == None ? orderraise(order, m.win) : orderbelow(order, m.win, m.sibling);
}

// The order the server has once it has carried out kiv's requests: kept while kiv only sends
// moves (as it lets thousands of windows go at quit, reading nothing meanwhile), computed anew
// after a report.
std::vector<Window> mirrored;
bool mirroredvalid;

const std::vector<Window> &mirror() {
    if (!mirroredvalid) {
        mirrored = seen.get();
        for (const Move &m : inflight) {
            replay(mirrored, m);
        }
        mirroredvalid = true;
    }
    return mirrored;
}

// Where w was last found in `seen`: most reports move nothing, and a re-tile reports every
// window, so the place is looked at first.
std::unordered_map<Window, size_t> seenat;

// The place of w in `seen`, if it is there.
std::optional<size_t> seenplace(Window w) {
    const std::vector<Window> &order = seen.get();
    auto hint = seenat.find(w);
    if (hint != seenat.end() && hint->second < order.size() && order[hint->second] == w) {
        return hint->second;
    }
    auto it = std::find(order.begin(), order.end(), w);
    if (it == order.end()) {
        return std::nullopt;
    }
    size_t i = static_cast<size_t>(it - order.begin());
    seenat[w] = i;
    return i;
}

// w now lies right above `above` (None: at the bottom) in `seen`. Whether that moved it.
bool placeabove(Window w, Window above) {
    std::optional<size_t> i = seenplace(w);
    if (i && (above == None ? *i == 0 : *i > 0 && seen.wins[*i - 1] == above)) {
        return false;
    }
    orderabove(seen.get(), w, above);
    return true;
}

// kiv decides where its clients go: only another client's window moves in the wanted order as
// it moved on the server. What the server reports goes into the wanted order at its place
// among kiv's decisions (stackstep). The report of a move of kiv's own (a dock it keeps in its
// layer) is no other client's: the order wanted has that window where kiv put it already, and
// taking the report in while later moves of kiv's are in flight would undo them.
void placed(Window w, Window above, unsigned long serial, bool own) {
    if (placeabove(w, above) && !own && !wintoclient(w)) {
        stackstep({StackStep::Placing, serial, false, w, above, {}});
    }
}

void added(Window w, unsigned long serial) {
    orderraise(seen.get(), w);
    stackstep({StackStep::Raising, serial, false, w, None, {}});
}

void removed(Window w, unsigned long serial) {
    seen.remove(w);
    seenat.erase(w);
    stackstep({StackStep::Removing, serial, false, w, None, {}});
}

void circulated(Window w, bool top, unsigned long serial) {
    top ? orderraise(seen.get(), w) : orderlower(seen.get(), w);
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
    auto &v = stacksteps;
    auto end = std::find_if(v.begin(), v.end(), [serial](const StackStep &s) {
        return s.kivs && (!s.sent || serialafter(s.sent, serial));
    });
    if (end == v.begin()) {
        return;
    }
    // of kiv's steps, only those sent are folded: the reports among them were due
    stepsdue -= static_cast<size_t>(
        std::count_if(v.begin(), end, [](const StackStep &s) { return !s.kivs; }));
    bool removals = std::all_of(v.begin(), end,
                                [](const StackStep &s) { return s.kind == StackStep::Removing; });
    if (end == v.end() && replayedvalid && !removals) {
        stacking.set(replayed.get());  // every step replayed: what they lead to
    } else {
        for (auto it = v.begin(); it != end; ++it) {
            stacking.replay(*it);
        }
    }
    v.erase(v.begin(), end);
}
}  // namespace

// The steps waiting for the reports that may go before them, when they are too many: kiv has
// fallen behind what the server sends it, a flood of client messages between it and the reports
// of its own moves. Every step joins the order it starts from, so that neither the memory nor
// the work of a flush grows with the flood; a report of another client's window made before
// one of these steps then goes after it, and the next flush puts kiv's clients back where the
// order wanted has them around that window.
static void foldall() {
    if (!replayedvalid) {
        for (const StackStep &s : stacksteps) {
            stacking.replay(s);
        }
        replayed.set(stacking.get());
        replayedvalid = true;
    } else {
        stacking.set(replayed.get());
    }
    stacksteps.clear();
    stepsdue = 0;
}

void mirrorstart(std::span<const Window> children, unsigned long serial) {
    stepschanged();
    mirroredvalid = false;
    seen.set({children.begin(), children.end()});
    stacking.set(seen.wins);
    replayed.set(seen.wins);
    replayedvalid = true;
    stacksteps.clear();
    stepsdue = 0;
    seenfrom = serial;
    inflight.clear();
}

bool overridesshown() {
    return !overrides.empty();
}

static void noteoverride(Window w, bool on) {
    on ? (void)overrides.insert(w) : (void)overrides.erase(w);
}

bool mirrorobserve(const XEvent *ev) {
    unsigned long serial = ev->xany.serial;
    if (ev->xany.send_event || serialafter(seenfrom, serial)) {
        return false;  // a client's copy, or made before the scan read the order
    }
    // the server had carried out kiv's requests up to this serial when it made the event; a
    // ConfigureNotify of a window kiv moved in the request of this serial reports that move
    bool own = false;
    for (; !inflight.empty() && !serialafter(inflight.front().serial, serial);
         inflight.pop_front()) {
        const Move &m = inflight.front();
        own = own ||
              (ev->type == ConfigureNotify && m.serial == serial && m.win == ev->xconfigure.window);
        mirroredvalid = false;
    }
    switch (ev->type) {
        case CreateNotify:
        case DestroyNotify:
        case ReparentNotify:
        case ConfigureNotify:
        case CirculateNotify:
            mirroredvalid = false;  // `seen` may change
            break;
        default:
            break;
    }
    fold(serial);
    switch (ev->type) {
        case CreateNotify:
            if (ev->xcreatewindow.parent == root) {
                noteoverride(ev->xcreatewindow.window, ev->xcreatewindow.override_redirect);
                added(ev->xcreatewindow.window, serial);
            }
            break;
        case MapNotify:
            if (ev->xmap.event == root) {
                noteoverride(ev->xmap.window, ev->xmap.override_redirect);
            }
            break;
        case DestroyNotify:
            overrides.erase(ev->xdestroywindow.window);
            removed(ev->xdestroywindow.window, serial);
            break;
        case ReparentNotify:
            if (ev->xreparent.event == root) {
                noteoverride(ev->xreparent.window,
                             ev->xreparent.parent == root && ev->xreparent.override_redirect);
                ev->xreparent.parent == root ? added(ev->xreparent.window, serial)
                                             : removed(ev->xreparent.window, serial);
            }
            break;
        case ConfigureNotify:
            if (ev->xconfigure.event == root && ev->xconfigure.window != root) {
                placed(ev->xconfigure.window, ev->xconfigure.above, serial, own);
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
    return true;
}

void mirrorend() {
    lastchain.wins.clear();
    overrides.clear();
    seen.clear();
    seenat.clear();
    inflight.clear();
    stacking.clear();
    stacksteps.clear();
    stepsdue = 0;
    relayered = refusedmove = false;
    lastwanted.clear();
    mirrored.clear();
    mirroredvalid = false;
    replayed.clear();
    replayedvalid = false;
    stepschanged();
}

// ---------------------------------------------------------------------------------------------
// The diff: the fewest moves of kiv's clients that turn the mirror into the wanted order.
// Other clients' windows are never moved. A client stays where it is when it lies between the
// same other windows in both orders and belongs to the longest run of clients already in the
// wanted order among themselves; each other client goes right below the window above it in
// the wanted order, from the top down, so that each move is made against a window in place.

namespace {
bool live(std::span<const Window> doomed, Window w) {
    return !std::binary_search(doomed.begin(), doomed.end(), w);
}

struct Slot {
    Window win;
    int inmirror;  // index in the mirror; -1: not there
    bool client;
};

// The wanted order of the windows the mirror also has or that are clients, each with its
// index in the mirror and whether it is kiv's.
std::vector<Slot> slots(std::span<const Window> mirror, std::span<const Window> wanted,
                        std::span<const Window> doomed) {
    std::vector<std::pair<Window, int>> index;
    index.reserve(mirror.size());
    for (size_t i = 0; i < mirror.size(); i++) {
        index.emplace_back(mirror[i], static_cast<int>(i));
    }
    std::sort(index.begin(), index.end());
    std::vector<Slot> v;
    for (Window w : wanted) {
        auto it = std::lower_bound(index.begin(), index.end(), std::make_pair(w, -1));
        int at = it != index.end() && it->first == w ? it->second : -1;
        // docks: kiv keeps them above the tiled windows
        bool client = wintoclient(w) || isdockwindow(w);
        if ((at >= 0 || client) && live(doomed, w)) {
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

// The windows kiv raised in steps not sent yet, in order of their ids. Each is sent, wherever
// the mirror has it: step by step the raise would have gone out and put it above any window
// the server has made since, which kiv may not have read of yet.
std::vector<Window> raisedsince() {
    std::vector<Window> v;
    for (const StackStep &s : stacksteps) {
        if (s.kivs && !s.sent && s.kind == StackStep::Raising) {
            v.push_back(s.win);
        }
    }
    std::sort(v.begin(), v.end());
    return v;
}
}  // namespace

bool stackingdue() {
    return relayered || refusedmove || stepsdue > 0;
}

namespace {
// The windows at the bottom and at the top that both orders have in the same places stay, but
// for those raised since the last flush: only what lies between is compared. A window that
// moved from one place to another makes that part reach from the one to the other, and what
// it costs follows that and not every window of the root.
struct Span {
    size_t below, above;  // the windows left out at the bottom and at the top of each order
};

Span differing(const std::vector<Window> &order, const std::vector<Window> &wanted,
               const std::vector<Window> &raised) {
    size_t most = std::min(order.size(), wanted.size());
    Span s{0, 0};
    while (s.below < most && order[s.below] == wanted[s.below]) {
        s.below++;
    }
    while (s.above < most - s.below &&
           order[order.size() - 1 - s.above] == wanted[wanted.size() - 1 - s.above]) {
        s.above++;
    }
    for (Window r : raised) {
        if (auto it = std::find(wanted.begin(), wanted.end(), r); it != wanted.end()) {
            auto i = static_cast<size_t>(it - wanted.begin());
            s.below = std::min(s.below, i);
            s.above = std::min(s.above, wanted.size() - 1 - i);
        }
    }
    return s;
}

// When the part that differs is the same windows but for one of kiv's clients that moved from
// its one end to the other, that client, and where it goes: right below `above`, the window
// above that part. Then every other window keeps its place, and that is one move, the fewest.
// None with windows doomed, which no move may name (nor with raises, which each go out).
std::optional<StackMove> onemoved(std::span<const Window> have, std::span<const Window> want,
                                  std::span<const Window> doomed, Window above) {
    size_t n = have.size();
    if (n < 2 || want.size() != n || !doomed.empty()) {
        return std::nullopt;
    }
    Window w = None, sibling = None;
    if (have[0] == want[n - 1] && std::equal(have.begin() + 1, have.end(), want.begin())) {
        w = have[0];  // from the bottom to the top
        sibling = above;
    } else if (want[0] == have[n - 1] && std::equal(want.begin() + 1, want.end(), have.begin())) {
        w = want[0];  // from the top to the bottom
        sibling = want[1];
    }
    if (w == None || !wintoclient(w)) {
        return std::nullopt;
    }
    return StackMove{w, sibling};
}
}  // namespace

std::vector<StackMove> stackingmoves(const std::vector<Window> &wanted,
                                     std::span<const Window> doomed) {
    std::vector<Window> order = mirror();
    std::vector<Window> raised = raisedsince();
    Span s = differing(order, wanted, raised);
    Window above = None;  // the nearest window above, once in place
    for (size_t i = wanted.size() - s.above; i < wanted.size(); i++) {
        if (live(doomed, wanted[i])) {  // in both orders, so one of the slots
            above = wanted[i];
            break;
        }
    }
    std::span<const Window> have(order.begin() + static_cast<std::ptrdiff_t>(s.below),
                                 order.end() - static_cast<std::ptrdiff_t>(s.above));
    std::span<const Window> want(wanted.begin() + static_cast<std::ptrdiff_t>(s.below),
                                 wanted.end() - static_cast<std::ptrdiff_t>(s.above));
    std::optional<StackMove> m;
    if (raised.empty() && (m = onemoved(have, want, doomed, above))) {
        return {*m};
    }
    std::vector<Slot> v = slots(have, want, doomed);
    std::vector<bool> keep = keepers(v, have.size());
    std::vector<StackMove> moves;
    for (size_t i = v.size(); i-- > 0;) {
        if (!keep[i] ||
            (v[i].client && std::binary_search(raised.begin(), raised.end(), v[i].win))) {
            moves.push_back({v[i].win, above});
        }
        above = v[i].win;
    }
    return moves;
}

namespace {
// Where the windows of an order (each listed once) were last found, for lookups in an order
// that changes little between them (the releases of a quit or of a mass unmapping): a place is
// checked against the order on each use and, when stale, looked for from there outwards; the
// places of all are taken anew, once per run at most, for a window not listed.
struct Places {
    std::unordered_map<Window, size_t> at;
    bool fresh = false;  // taken in this run: a window not listed is not in the order
    // retake: the places of all may be taken anew (once per run) for a window not listed
    std::optional<size_t> find(const std::vector<Window> &order, Window w, bool retake = true) {
        auto has = [&](size_t i) { return i < order.size() && order[i] == w; };
        if (auto it = at.find(w); it != at.end()) {
            size_t i = it->second;
            // a window among others moved is a few places off: looked for from where it was
            for (size_t d = 0; d <= i || i + d < order.size(); d++) {
                if (has(i + d) || (d <= i && has(i - d))) {
                    it->second = has(i + d) ? i + d : i - d;
                    return it->second;
                }
            }
            return std::nullopt;  // the whole order looked at
        }
        if (retake && !fresh) {
            take(order);
            if (auto it = at.find(w); it != at.end()) {
                return it->second;
            }
        }
        return std::nullopt;
    }
    void take(const std::vector<Window> &order) {
        at.clear();
        for (size_t i = 0; i < order.size(); i++) {
            at.emplace(order[i], i);  // the lowest, as a search finds
        }
        fresh = true;
    }
};
Places wantedat, mirrorat;
}  // namespace

// The move replayed on the mirror as replay does, with the places of both windows found from
// where they were last found (a release's move): false, having changed nothing, when either
// was not listed there.
static bool replayfound(std::vector<Window> &order, const Move &m) {
    if (m.sibling == m.win) {
        return true;
    }
    std::optional<size_t> w = mirrorat.find(order, m.win, false);
    std::optional<size_t> s =
        m.sibling == None ? order.size() : mirrorat.find(order, m.sibling, false);
    if (!w || !s) {
        return false;
    }
    size_t dest = *w < *s ? *s - 1 : *s;  // right below the sibling, once w is out
    auto at = [&order](size_t i) { return order.begin() + static_cast<std::ptrdiff_t>(i); };
    if (dest < *w) {
        std::rotate(at(dest), at(*w), at(*w + 1));
    } else {
        std::rotate(at(*w), at(*w + 1), at(dest + 1));
    }
    return true;
}

void movesent(const StackMove &m, unsigned long serial) {
    inflight.push_back({serial, m.win, m.sibling});
    if (mirroredvalid && !replayfound(mirrored, inflight.back())) {
        replay(mirrored, inflight.back());
    }
}

void moverefused(unsigned long serial) {
    if (std::erase_if(inflight, [serial](const Move &m) { return m.serial == serial; })) {
        refusedmove = true;
        mirroredvalid = false;
    }
}

void stackingsent(unsigned long last) {
    stepsdue = 0;
    for (StackStep &s : stacksteps) {
        if (s.kivs && !s.sent) {
            s.sent = last;
        }
        stepsdue += s.kivs ? 0 : 1;  // the reports stay due until they are folded
    }
    relayered = refusedmove = false;
    if (stacksteps.size() > maxheldsteps) {
        foldall();
    }
}

bool releasemove(const std::vector<Window> &wanted, Window w, std::span<const Window> doomed,
                 StackMove *m) {
    const std::vector<Window> &order = mirror();
    wantedat.fresh = mirrorat.fresh = false;
    std::optional<size_t> want = wantedat.find(wanted, w), have = mirrorat.find(order, w);
    if (!want || !have) {
        return false;
    }
    // the window above w on the server is the one most often looked for: it needs no search
    Window now = *have + 1 == order.size() ? None : order[*have + 1];
    auto up = std::find_if(
        wanted.begin() + static_cast<std::ptrdiff_t>(*want + 1), wanted.end(),
        [&](Window x) { return (x == now || mirrorat.find(order, x)) && live(doomed, x); });
    Window above = up == wanted.end() ? None : *up;
    if (above == now) {
        return false;
    }
    *m = {w, above};
    return true;
}
