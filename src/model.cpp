// Client and monitor records: lookups and list operations.
#include "model.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "config.h"
#include "layout.h"
#include "util.h"
#include "xutil.h"

Monitor *mons;
Monitor *selmon;
Monitor *motionmon;
Pending pending;

Monitor *createmon() {
    auto *m = static_cast<Monitor *>(ecalloc(1, sizeof(Monitor)));
    m->tagset[0] = m->tagset[1] = 1;
    m->mfact = mfact;
    m->nmaster = nmaster;
    m->showbar = showbar;
    m->topbar = topbar;
    m->lt[0] = &layouts[0];
    m->lt[1] = &layouts[1];
    m->barwin = 0xffffffffUL;  // names no window: kiv has no bar
    strncpy(m->layoutsymbol, layouts[0].symbol, sizeof m->layoutsymbol - 1);
    return m;
}

void cleanupmon(Monitor *mon) {
    if (mon == mons) {
        mons = mons->next;
    } else {
        Monitor *m = mons;
        while (m && m->next != mon) {
            m = m->next;
        }
        if (m) {
            m->next = mon->next;
        }
    }
    if (motionmon == mon) {
        motionmon = nullptr;  // the next motion is the first again
    }
    free(mon);
}

namespace {
// Every attached client by its window: a lookup for each event read costs the same however
// many clients there are.
std::unordered_map<Window, Client *> bywindow;
}  // namespace

void attach(Client *c) {
    attachafter(c, nullptr);
}

void attachafter(Client *c, Client *prev) {
    Client **at = prev ? &prev->next : &c->mon->clients;
    c->next = *at;
    *at = c;
    bywindow[c->win] = c;
}

void attachstack(Client *c) {
    c->snext = c->mon->stack;
    c->mon->stack = c;
}

void detach(Client *c) {
    Client **tc = &c->mon->clients;
    while (*tc && *tc != c) {
        tc = &(*tc)->next;
    }
    if (*tc) {
        *tc = c->next;
    }
    if (auto it = bywindow.find(c->win); it != bywindow.end() && it->second == c) {
        bywindow.erase(it);
    }
}

void detachstack(Client *c) {
    Client **tc = &c->mon->stack;
    while (*tc && *tc != c) {
        tc = &(*tc)->snext;
    }
    if (*tc) {
        *tc = c->snext;
    }

    if (c == c->mon->sel) {
        Client *t = c->mon->stack;
        while (t && !ISVISIBLE(t)) {
            t = t->snext;
        }
        c->mon->sel = t;
    }
}

Client *nexttiled(Client *c) {
    while (c && (c->isfloating || !ISVISIBLE(c))) {
        c = c->next;
    }
    return c;
}

Client *wintoclient(Window w) {
    auto it = bywindow.find(w);
    return it == bywindow.end() ? nullptr : it->second;
}

std::vector<Window> clientwindows() {
    std::vector<Window> v;
    for (Monitor *m = mons; m; m = m->next) {
        for (Client *c = m->clients; c; c = c->next) {
            v.push_back(c->win);
        }
    }
    std::sort(v.begin(), v.end());
    return v;
}

int getrootptr(int *x, int *y) {
    int di;
    unsigned int dui;
    Window dummy;
    return XQueryPointer(dpy, root, &dummy, &dummy, x, y, &di, &di, &dui);
}

Monitor *recttomon(int x, int y, int w, int h) {
    Monitor *r = selmon;
    long long area = 0;
    for (Monitor *m = mons; m; m = m->next) {
        long long ow = std::max(
            0LL, std::min<long long>(x + w, m->wx + m->ww) - std::max<long long>(x, m->wx));
        long long oh = std::max(
            0LL, std::min<long long>(y + h, m->wy + m->wh) - std::max<long long>(y, m->wy));
        if (ow * oh > area) {
            area = ow * oh;
            r = m;
        }
    }
    return r;
}

Monitor *wintomon(Window w) {
    int x, y;
    if (w == root && mons && !mons->next) {
        return mons;  // the one monitor is under the pointer wherever it is: no need to ask
    }
    if (w == root && getrootptr(&x, &y)) {
        return recttomon(x, y, 1, 1);
    }
    for (Monitor *m = mons; m; m = m->next) {
        if (w == m->barwin) {
            return m;
        }
    }
    if (Client *c = wintoclient(w)) {
        return c->mon;
    }
    return selmon;
}

Monitor *dirtomon(int dir) {
    Monitor *m = nullptr;
    if (dir > 0) {
        if (!(m = selmon->next)) {
            m = mons;
        }
    } else if (selmon == mons) {
        for (m = mons; m->next; m = m->next) {
        }
    } else {
        for (m = mons; m->next != selmon; m = m->next) {
        }
    }
    return m;
}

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

// Each window of wins after the first goes right below the one before it; the first keeps
// its place. One pass takes them out and one puts them back, whatever their number.
void orderchain(std::vector<Window> &order, const std::vector<Window> &wins) {
    if (wins.size() < 2 || !orderhas(order, wins.front())) {
        return;
    }
    std::vector<Window> moved(wins.begin() + 1, wins.end());
    std::sort(moved.begin(), moved.end());
    std::erase_if(order,
                  [&](Window w) { return std::binary_search(moved.begin(), moved.end(), w); });
    auto head = find(order, wins.front());
    order.insert(head, wins.rbegin(), std::prev(wins.rend()));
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
    auto &v = pending.stacksteps;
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
        return;
    }
}

// The places the windows of `layer` hold in `order` are given to them again, sorted by layer;
// each layer keeps the order it had. A window the order lacks is left out.
void orderlayers(std::vector<Window> &order, std::vector<std::pair<Window, signed char>> layer) {
    std::sort(layer.begin(), layer.end());
    auto layerof = [&](Window w) -> const std::pair<Window, signed char> * {
        auto it = std::lower_bound(layer.begin(), layer.end(), w,
                                   [](const auto &p, Window x) { return p.first < x; });
        return it != layer.end() && it->first == w ? &*it : nullptr;
    };
    std::vector<size_t> places;
    std::vector<std::pair<signed char, Window>> held;
    for (size_t i = 0; i < order.size(); i++) {
        if (const auto *l = layerof(order[i])) {
            places.push_back(i);
            held.emplace_back(l->second, order[i]);
        }
    }
    std::stable_sort(held.begin(), held.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 0; i < places.size(); i++) {
        order[places[i]] = held[i].second;
    }
}

// A report goes before the steps of kiv's decided after the server made it: step by step, kiv's
// request would have reached the server after it.
void stackstep(StackStep step) {
    auto &v = pending.stacksteps;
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
    v.insert(at, std::move(step));
}

void replaystep(std::vector<Window> &order, const StackStep &s) {
    switch (s.kind) {
        case StackStep::Raising:
            orderraise(order, s.win);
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

std::vector<Window> wantedstacking() {
    std::vector<Window> order = pending.stacking;
    for (const StackStep &s : pending.stacksteps) {
        replaystep(order, s);
    }
    keeplayers(order);
    return order;
}
