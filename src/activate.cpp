// The activation of a client that a pager or a user's tool asks for, and a run of such requests
// waiting in the queue served together.
#include "activate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "focus.h"
#include "layout.h"
#include "model.h"
#include "stacking.h"
#include "tags.h"

// Served one by one, each activation of a window on a tag not in view views that tag (the focus
// goes to the top of the view's focus stack, the monitor is arranged and restacked), then
// focuses the window and restacks again: a pass over every client of the monitor, several over
// the stacking order, for each. A flood of them from pagers outruns that. In a run, each
// activation changes the view and the focus at once, as reveal would; what it leaves for the
// run's end gives the same records, as long as the monitor's clients are all tiled with one
// tag each and every view the run restacks has one tag:
// - A view's tiling places only the clients shown in it, and a client is shown in one of the
//   run's views alone: a view tiled once in the run is tiled again to the same places. Each
//   view is tiled the first time the run shows it.
// - The hiding and showing of the clients, which depends on the last view and their places
//   alone, is done once at the end.
// - A restack's chain holds the clients of one tag, in focus-stack order; no other chain
//   moves them. The first chain of a tag in the run makes its windows lie together where its
//   first lies; every later one writes them in their new order in the same places, and the
//   last one's order is that of the focus stack at the end. So each tag's first chain is
//   replayed on a copy of the order wanted when it comes, and one with the final order at the
//   end; then every window of those tags is noted as placed right above the window below it
//   in the copy, bottom up, which leads the order wanted to the same order.
// - The focus stack itself is kept as the clients moved to its top in the run, in order, above
//   the stack as it was: the top of a tag's part of it is the client of the tag moved last, or
//   its first in the stack before the run. It is put together once at the end.
namespace {
struct Run {
    int open = 0;          // ActivationRuns living, one inside another
    bool begun = false;    // work held for `mon`
    bool refused = false;  // the monitor's clients do not allow it: served one by one
    Monitor *mon = nullptr;
    bool viewed = false;        // a view changed: the hiding and showing are due
    unsigned int tiled = 0;     // the views tiled in the run, each one tag
    unsigned int chained = 0;   // the tags whose first chain was replayed on `order`
    unsigned long decided = 0;  // the serial a restack of the run was decided at
    std::vector<Window> order;  // the order wanted before the layers, the run's chains replayed
    // the clients moved to the top of the monitor's focus stack in the run, in order (its
    // stack stays as before the run meanwhile), and each tag's client highest in it
    std::vector<Client *> moves;
    std::array<Client *, 32> top{};
};
Run run;

// The monitor's clients all tiled, with one tag each, and none minimised, fullscreen or an
// overlay: restack raises none of them, and the views shown in the run tile distinct clients.
bool plain(const Monitor *m) {
    if (!m->lt[m->sellt]->arrange) {
        return false;
    }
    for (const Client *c = m->clients; c; c = c->next) {
        if (c->isfloating || c->isfullscreen || c->isoverlay || c->isminimized || !c->tags ||
            (c->tags & (c->tags - 1))) {
            return false;
        }
    }
    return true;
}

bool begin() {
    if (run.begun) {
        return true;
    }
    if (run.refused || !plain(selmon)) {
        run.refused = true;
        return false;
    }
    run.begun = true;
    run.mon = selmon;
    run.viewed = false;
    run.tiled = run.chained = 0;
    run.order = replayedstacking();
    run.moves.clear();
    run.top.fill(nullptr);
    for (Client *c = selmon->stack; c; c = c->snext) {
        if (Client *&t = run.top[static_cast<size_t>(std::countr_zero(c->tags))]; !t) {
            t = c;
        }
    }
    return true;
}

// focus(c) for a client shown, its move to the top of the focus stack kept in the run.
void focusheld(Client *c) {
    focuskept(c);
    run.moves.push_back(c);
    run.top[static_cast<size_t>(std::countr_zero(c->tags))] = c;
}

// The clients of the tag in the order of the focus stack: those the run moved since `from` (the
// activation under way, at most two moves), the last moved first, then the others as the stack
// had them before the run. Before its first restack in the run, a tag's clients have moved in
// the activation under way alone.
const std::vector<Window> &tagchain(unsigned int tag, size_t from) {
    static std::vector<Window> wins;
    wins.clear();
    auto recent = std::span(run.moves).subspan(from);
    auto movednow = [&recent](const Client *c) {
        return std::find(recent.begin(), recent.end(), c) != recent.end();
    };
    for (size_t i = recent.size(); i-- > 0;) {
        if ((recent[i]->tags & tag) &&
            std::find(recent.begin() + static_cast<std::ptrdiff_t>(i) + 1, recent.end(),
                      recent[i]) == recent.end()) {
            wins.push_back(recent[i]->win);
        }
    }
    for (const Client *c = run.mon->stack; c; c = c->snext) {
        if ((c->tags & tag) && !movednow(c)) {
            wins.push_back(c->win);
        }
    }
    return wins;
}

// A set of the monitor's clients for one pass: open addressing in a table of twice their number
// at least, kept from one pass to the next and emptied slot by slot.
struct ClientSet {
    std::vector<const Client *> slots;
    std::vector<size_t> filled;
    size_t mask = 0;
    void reset(size_t n) {
        for (size_t i : filled) {
            slots[i] = nullptr;
        }
        filled.clear();
        if (size_t size = std::bit_ceil(2 * n + 2); slots.size() < size) {
            slots.assign(size, nullptr);
        }
        mask = slots.size() - 1;
    }
    size_t find(const Client *c) const {
        auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(c));
        size_t i = static_cast<size_t>(key * 0x9e3779b97f4a7c15ull >> 20) & mask;
        while (slots[i] && slots[i] != c) {
            i = (i + 1) & mask;
        }
        return i;
    }
    bool insert(const Client *c) {  // false: there already
        size_t i = find(c);
        if (slots[i]) {
            return false;
        }
        slots[i] = c;
        filled.push_back(i);
        return true;
    }
    bool has(const Client *c) const { return slots[find(c)] == c; }
};

// The focus stack put together: the clients the run moved, the last moved first, above the
// others in their order.
void restoreorder() {
    static ClientSet moved;
    static std::vector<Client *> order;
    size_t n = 0;
    for (const Client *c = run.mon->stack; c; c = c->snext) {
        n++;
    }
    moved.reset(n);
    order.clear();
    for (auto it = run.moves.rbegin(); it != run.moves.rend() && order.size() < n; ++it) {
        if (moved.insert(*it)) {
            order.push_back(*it);
        }
    }
    for (Client *c = run.mon->stack; c; c = c->snext) {
        if (!moved.has(c)) {
            order.push_back(c);
        }
    }
    relink(&run.mon->stack, &Client::snext, &Client::sprev, order);
    run.moves.clear();
}

// Whether c's activation joins the run: a client of its monitor, either to be shown by a view
// of its one tag or shown in a view of one tag.
bool holds(const Client *c) {
    if (!run.open || c->mon != selmon || (run.begun && c->mon != run.mon)) {
        return false;
    }
    unsigned int view = selmon->tagset[selmon->seltags];
    return (!ISVISIBLE(c) || !(view & (view - 1))) && begin();
}

// A restack of the monitor's view of one tag: its first in the run is replayed on the copy, with
// the chain restack makes, the clients shown in focus-stack order (`from`: the run's moves
// that the activation under way made).
void restackheld(const Monitor *m, size_t from) {
    unsigned int view = m->tagset[m->seltags];
    run.decided = NextRequest(dpy) - 1;
    if (!(run.chained & view)) {
        run.chained |= view;
        orderchain(run.order, tagchain(view, from));
    }
}

// reveal, for a client that the run holds.
void activateheld(Client *c) {
    Monitor *m = run.mon;
    size_t from = run.moves.size();
    if (!ISVISIBLE(c)) {
        // view: the tags, the focus to the top of the view's focus stack, the arrangement and
        // its restack
        m->seltags ^= 1;
        m->tagset[m->seltags] = c->tags;
        focusheld(run.top[static_cast<size_t>(std::countr_zero(c->tags))]);
        if (!(run.tiled & c->tags)) {
            arrangemon(m);
            run.tiled |= c->tags;
        }
        run.viewed = true;
        restackheld(m, from);
    }
    focusheld(c);
    restackheld(m, from);
}

// Each tag's last chain, in the order of the focus stack now, on the copy; then the places of
// all their windows, bottom up.
void noteplaces() {
    Monitor *m = run.mon;
    std::vector<Window> chain, placed;
    for (unsigned int rest = run.chained; rest; rest &= rest - 1) {
        unsigned int tag = rest & -rest;
        chain.clear();
        for (const Client *c = m->stack; c; c = c->snext) {
            if (c->tags & tag) {
                chain.push_back(c->win);
            }
        }
        orderchain(run.order, chain);
        placed.insert(placed.end(), chain.begin(), chain.end());
    }
    std::sort(placed.begin(), placed.end());
    for (size_t i = 0; i < run.order.size(); i++) {
        Window w = run.order[i];
        if (std::binary_search(placed.begin(), placed.end(), w)) {
            Window below = i ? run.order[i - 1] : None;
            stackstep({StackStep::Placing, run.decided, true, w, below, {}});
        }
    }
}
}  // namespace

void activate(Client *c) {
    if (holds(c)) {
        activateheld(c);
        return;
    }
    endactivations();
    reveal(c);
}

ActivationRun::ActivationRun() {
    run.open++;
}

ActivationRun::~ActivationRun() {
    if (--run.open == 0) {
        endactivations();
        run.refused = false;
    }
}

void endactivations() {
    if (!run.begun) {
        return;
    }
    run.begun = false;
    Monitor *m = run.mon;
    restoreorder();
    if (run.viewed) {
        relayer();
        showhide(m->stack);
        arrangemon(m);  // its places are those of the view's tiling already; its symbol
    }
    if (run.chained) {
        noteplaces();
        relayer();
        pending.restacked = true;
        pending.restackdecided = run.decided;
        pending.lastmapped = None;
    }
    run.order.clear();
}
