// The activation of a client that a pager or a user's tool asks for, and a run of such requests
// waiting in the queue served together.
#include "activate.h"

#include <algorithm>
#include <vector>

#include "focus.h"
#include "layout.h"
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
};
Run run;

// The monitor's clients all tiled, with one tag each, and none minimised, fullscreen or an
// overlay: restack raises none of them, and the views shown in the run tile distinct clients.
bool plain(const Monitor *m) {
    if (!m->lt[m->sellt]->arrange) {
        return false;
    }
    for (const Client *c = m->clients; c; c = c->next) {
        if (c->isfloating || c->isfullscreen || c->isoverlay || c->isminimized ||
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
    return true;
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

// The chain of restack for the monitor's view, as restack makes it: the clients shown, in
// focus-stack order (a chain of one window or none is no step).
const std::vector<Window> &chainof(const Monitor *m) {
    static std::vector<Window> wins;
    wins.clear();
    for (const Client *c = m->stack; c; c = c->snext) {
        if (ISVISIBLE(c)) {
            wins.push_back(c->win);
        }
    }
    return wins;
}

// A restack of the monitor's view of one tag: its first in the run is replayed on the copy.
void restackheld(const Monitor *m) {
    unsigned int view = m->tagset[m->seltags];
    run.decided = NextRequest(dpy) - 1;
    if (!(run.chained & view)) {
        run.chained |= view;
        orderchain(run.order, chainof(m));
    }
}

// reveal, for a client that the run holds.
void activateheld(Client *c) {
    Monitor *m = run.mon;
    if (!ISVISIBLE(c)) {
        // view: the tags, the focus, the arrangement and its restack
        m->seltags ^= 1;
        m->tagset[m->seltags] = c->tags;
        focus(nullptr);
        if (!(run.tiled & c->tags)) {
            arrangemon(m);
            run.tiled |= c->tags;
        }
        run.viewed = true;
        restackheld(m);
    }
    focus(c);
    restackheld(m);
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
