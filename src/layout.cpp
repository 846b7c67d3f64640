// Arrangement: showing and hiding, the tile and monocle layouts, stacking, layout commands.
#include "layout.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "client.h"
#include "config.h"
#include "geom.h"
#include "model.h"
#include "xutil.h"

// When kiv arranges. A handler that changed what the arrangement of a monitor reads either
// arranges it now or marks it, and the marked monitors are arranged once the events kiv has read
// are all served, before it reads or waits for more (arrangepending, from idle), or after a
// bound of events served (dispatch) at the latest. A burst of events that each would re-tile the
// same monitor is so arranged once. Marking is used only where nothing reads what the
// arrangement decides before it is done, so that what kiv has reached when it has nothing left
// to read is what an arrangement at every step would have reached:
//
//   arrange now (arrange)                         arrange later (arrangelater)
//   ---------------------------------------------------------------------------------------
//   zoom, togglefloating: read the geometry       manage, unmanage
//   view, toggleview, tag, toggletag              setlayout, setmfact, incnmaster, togglebar
//   sendmon, a screen change (all monitors)       leaving fullscreen
//   restack: a button press (and the drags that   a transient-for change that makes a
//     follow it), focusstack                        client floating
//
// Whatever arranges now first does what is pending, in order. A handler that changes what the
// arrangement reads without arranging (size hints, a border width, a floating client's own
// geometry, entering fullscreen) or lets a live window go (its geometry is then final) calls
// arrangepending first, so that the arrangement done later sees what it would have seen then.
//
// The stacking requests of a deferred restack are decided at its step, from the focus stack
// of that moment, and kept in order until the pending arrangements are done; a monitor's kept
// order that a later one of the same monitor re-places entirely is dropped.
namespace {
// A stacking decision not yet sent: the raise of one window, or the order of a monitor's
// tiled windows (the first keeps its place, each next one goes right below the one before).
struct Stacking {
    Monitor *mon;              // the chain's monitor; none for a raise
    std::vector<Window> wins;  // a chain's windows, its head first; a raise's one window
};
std::vector<Monitor *> dirty;     // the marked monitors
std::vector<Stacking> stackings;  // decided and not sent, oldest first
bool restackdecided;              // a restack is among what is pending

// The windows reported destroyed in events read and not yet served, while an arrangement runs:
// it sends them nothing (their ids may be other windows' by now), and serving the reports
// arranges again.
std::vector<Window> doomed;

struct Doomed {
    Doomed() { doomed = pendingdestroys(); }
    ~Doomed() { doomed.clear(); }
    Doomed(const Doomed &) = delete;
    Doomed &operator=(const Doomed &) = delete;
};
}  // namespace

int deferarrange = 1;
unsigned long restackserial;

namespace {
// The enter events that kiv's requests made after the last restack it decided and before the
// arrangements it left for later: an arrangement at every step restacks before them (a window
// mapped at the end of its adoption), so they are kept. Serials in (keepfrom, keepto].
unsigned long keepfrom, keepto;
Window lastmapped;  // mapped after the last restack decided: its place is sent last
Window holding;     // while the pending arrangements are done: the place of lastmapped
}  // namespace

bool sendsto(Window w) {
    return w != holding && std::find(doomed.begin(), doomed.end(), w) == doomed.end();
}

bool restackcaused(unsigned long serial) {
    return !serialafter(serial, restackserial) &&
           !(serialafter(serial, keepfrom) && !serialafter(serial, keepto));
}

void notemapped(Window w) {
    lastmapped = w;
}

void endarrangements() {
    arrangepending();
    restackserial = keepfrom = keepto = 0;  // serials of this connection only
    lastmapped = None;
}

static void arrangenow(Monitor *m);
static void decidestacking(Monitor *m);
static void sendstackings();

void arrange(Monitor *m) {
    arrangepending();
    arrangenow(m);
}

void arrangelater(Monitor *m) {
    if (!deferarrange || !m) {
        arrange(m);
        return;
    }
    if (std::find(dirty.begin(), dirty.end(), m) == dirty.end()) {
        dirty.push_back(m);
    }
    decidestacking(m);
}

// A window mapped after the last restack decided is put in place after the enter events of
// the arrangement are marked as kiv's own: arranged at every step, it would have been mapped
// in place after the restack, and the crossing into it would count. Returns that window's
// client, held (the arrangements send it nothing), or none.
static Client *holdlastmapped() {
    Client *c = restackdecided ? wintoclient(lastmapped) : nullptr;
    if (!c || !ISVISIBLE(c) || c->isoverlay) {
        return nullptr;
    }
    holding = c->win;
    return c;
}

// Sends the place of the held client, once the arrangements and their stacking are sent.
static void placeheld(Client *c) {
    if (!c || !sendsto(c->win)) {
        return;
    }
    XWindowChanges wc{};
    wc.x = clampcoord(c->x);
    wc.y = clampcoord(c->y);
    wc.width = clampsize(c->w);
    wc.height = clampsize(c->h);
    wc.border_width = c->bw;
    XConfigureWindow(dpy, c->win, CWX | CWY | CWWidth | CWHeight | CWBorderWidth, &wc);
    configure(c);
}

void arrangepending() {
    if (!arrangementspending()) {
        return;
    }
    Doomed d;
    std::vector<Monitor *> marked = std::exchange(dirty, {});
    bool restacks = restackdecided;
    unsigned long decided = restackserial, start = NextRequest(dpy) - 1;
    Client *held = holdlastmapped();
    for (Monitor *m : marked) {
        showhide(m->stack);
    }
    for (Monitor *m : marked) {
        arrangemon(m);
    }
    holding = None;  // its stacking requests go with the others, while it is still away
    sendstackings();
    if (restacks) {
        keepfrom = decided;
        keepto = start;
        lastmapped = None;
    }
    placeheld(held);
}

bool arrangementspending() {
    return !dirty.empty() || !stackings.empty();
}

static void arrangenow(Monitor *m) {
    Doomed d;
    if (m) {
        showhide(m->stack);
    } else {
        for (m = mons; m; m = m->next) {
            showhide(m->stack);
        }
    }
    if (m) {
        arrangemon(m);
        restack(m);
    } else {
        for (m = mons; m; m = m->next) {
            arrangemon(m);
        }
    }
}

// Copies the current layout's symbol, at most 15 bytes, and fills the rest with NULs.
static void copysymbol(Monitor *m) {
    const char *symbol = m->lt[m->sellt]->symbol;
    size_t n = strnlen(symbol, sizeof m->layoutsymbol - 1);
    memset(m->layoutsymbol, 0, sizeof m->layoutsymbol);
    memcpy(m->layoutsymbol, symbol, n);
}

void arrangemon(Monitor *m) {
    copysymbol(m);
    if (m->lt[m->sellt]->arrange) {
        m->lt[m->sellt]->arrange(m);
    }
}

// Left of the screen by twice the client's width. A window wider than the protocol's positions
// reach to the left would still cover the screen from there: it goes right of it instead.
int hiddenx(const Client *c) {
    if (INT16_MIN + static_cast<long long>(WIDTH(c)) > 0) {
        return INT16_MAX;
    }
    return clampcoord(WIDTH(c) * -2LL);
}

static void hide(Client *c) {
    if (!sendsto(c->win)) {
        return;
    }
    XMoveWindow(dpy, c->win, hiddenx(c), clampcoord(c->y));
}

static void show(Client *c) {
    if (c->isoverlay) {
        return;  // overlay clients place themselves
    }
    if (sendsto(c->win)) {
        XMoveWindow(dpy, c->win, clampcoord(c->x), clampcoord(c->y));
    }
    if ((!c->mon->lt[c->mon->sellt]->arrange || c->isfloating) && !c->isfullscreen) {
        resize(c, c->x, c->y, c->w, c->h, 0);
    }
}

// Shows the visible clients from the top of the focus stack down, and hides the hidden ones from
// the bottom up. An explicit stack of the hidden clients keeps that order without recursing once
// per hidden client, which long lists would overflow.
void showhide(Client *c) {
    std::vector<Client *> hidden;
    for (; c; c = c->snext) {
        if (ISVISIBLE(c)) {
            show(c);
        } else {
            hidden.push_back(c);
        }
    }
    for (auto it = hidden.rbegin(); it != hidden.rend(); ++it) {
        hide(*it);
    }
}

// What restack raises: the selected client when it floats or the layout floats.
static Window raised(const Monitor *m) {
    if (m->sel->isfloating || !m->lt[m->sellt]->arrange) {
        return m->sel->win;
    }
    return None;
}

// The tiled windows restack orders, in focus-stack order. The sibling of the first request is
// the monitor's bar window, which names no window: the server refuses it and the first window
// keeps its place.
static std::vector<Window> chain(const Monitor *m) {
    std::vector<Window> wins;
    if (m->lt[m->sellt]->arrange) {
        for (Client *c = m->stack; c; c = c->snext) {
            if (!c->isfloating && ISVISIBLE(c)) {
                wins.push_back(c->win);
            }
        }
    }
    return wins;
}

static void sendchain(const Monitor *m, const std::vector<Window> &wins) {
    XWindowChanges wc{};
    wc.stack_mode = Below;
    wc.sibling = m->barwin;
    for (Window w : wins) {
        if (sendsto(w)) {
            XConfigureWindow(dpy, w, CWSibling | CWStackMode, &wc);
            wc.sibling = w;
        }
    }
}

// Every event the server makes while it carries out a request bears that request's serial. A
// request right after the last restacking one gives the events made after it a higher serial:
// the enter events that the restacking caused are then those up to that serial, which dispatch
// drops, without waiting for the server.
static void markrestack() {
    restackserial = NextRequest(dpy) - 1;
    XNoOp(dpy);
}

void restack(Monitor *m) {
    arrangepending();
    if (!m->sel) {
        return;
    }
    if (Window w = raised(m)) {
        XRaiseWindow(dpy, w);
    }
    sendchain(m, chain(m));
    markrestack();
    keepfrom = keepto = 0;
    lastmapped = None;
}

// A chain's windows in order of their ids, to look one up in a chain of hundreds.
static std::vector<Window> sortedwins(const std::vector<Window> &wins) {
    std::vector<Window> v(wins);
    std::sort(v.begin(), v.end());
    return v;
}

static bool contains(const std::vector<Window> &sorted, Window w) {
    return std::binary_search(sorted.begin(), sorted.end(), w);
}

// Whether sending chain `later` alone leaves what sending `earlier` and then `later` would:
// `later` re-places every window that `earlier` moves (all but its head).
static bool absorbs(const std::vector<Window> &later, const std::vector<Window> &earlier) {
    std::vector<Window> placed = sortedwins(later);
    for (size_t i = 1; i < earlier.size(); i++) {
        if (!contains(placed, earlier[i]) || later.front() == earlier[i]) {
            return false;
        }
    }
    return true;
}

// Keeps the stacking requests m's restack would send now.
static void decidestacking(Monitor *m) {
    if (!m->sel) {
        return;
    }
    restackdecided = true;
    // the enter events the server made up to now are those this restack would drop
    restackserial = NextRequest(dpy) - 1;
    keepfrom = keepto = 0;
    lastmapped = None;
    if (Window w = raised(m)) {
        stackings.push_back({nullptr, {w}});
    }
    std::vector<Window> wins = chain(m);
    if (wins.empty()) {
        return;
    }
    // the last kept chain of m is dropped when this one re-places all it moves and nothing
    // decided after it moved one of those windows
    for (auto it = stackings.rbegin(); it != stackings.rend(); ++it) {
        if (it->mon == m) {
            if (absorbs(wins, it->wins)) {
                std::vector<Window> earlier = sortedwins(it->wins);
                auto moved = [&](const Stacking &s) {
                    for (Window w : s.wins) {
                        if (contains(earlier, w) && w != it->wins.front()) {
                            return true;
                        }
                    }
                    return false;
                };
                if (std::none_of(stackings.rbegin(), it, moved)) {
                    stackings.erase(std::next(it).base());
                }
            }
            break;
        }
    }
    stackings.push_back({m, std::move(wins)});
}

static void sendstackings() {
    for (const Stacking &s : stackings) {
        if (s.mon) {
            sendchain(s.mon, s.wins);
        } else if (sendsto(s.wins.front())) {
            XRaiseWindow(dpy, s.wins.front());
        }
    }
    stackings.clear();
    if (restackdecided) {
        markrestack();
        restackdecided = false;
    }
}

void raisewindow(Window w) {
    if (stackings.empty()) {
        XRaiseWindow(dpy, w);
    } else {
        stackings.push_back({nullptr, {w}});  // after what was decided before it
    }
}

void forgetwindow(Window w) {
    for (Stacking &s : stackings) {
        std::erase(s.wins, w);
    }
    std::erase_if(stackings, [](const Stacking &s) { return s.wins.empty(); });
}

// The height a column gives its next client: an equal share of what is left, at least 1 pixel
// even when the clients above took more than the column has.
static unsigned int share(int wh, unsigned int used, unsigned int left) {
    if (used >= static_cast<unsigned int>(wh)) {
        return 1;
    }
    return std::max(1u, (wh - used) / left);
}

void tile(Monitor *m) {
    unsigned int n = 0, mw, my = 0, ty = 0;
    Client *c;
    for (c = nexttiled(m->clients); c; c = nexttiled(c->next)) {
        n++;
    }
    if (n == 0) {
        return;
    }
    auto nm = static_cast<unsigned int>(m->nmaster);
    if (n > nm) {
        mw = nm ? static_cast<unsigned int>(static_cast<float>(m->ww) * m->mfact) : 0;
    } else {
        mw = m->ww;
    }
    unsigned int i = 0;
    for (c = nexttiled(m->clients); c; c = nexttiled(c->next), i++) {
        if (i < nm) {
            unsigned int h = share(m->wh, my, std::min(n, nm) - i);
            resize(c, m->wx, m->wy + my, mw - 2 * c->bw, h - 2 * c->bw, 0);
            my += HEIGHT(c);
        } else {
            unsigned int h = share(m->wh, ty, n - i);
            resize(c, m->wx + mw, m->wy + ty, m->ww - mw - 2 * c->bw, h - 2 * c->bw, 0);
            ty += HEIGHT(c);
        }
    }
}

void monocle(Monitor *m) {
    unsigned int n = 0;
    for (Client *c = m->clients; c; c = c->next) {
        if (ISVISIBLE(c)) {
            n++;
        }
    }
    if (n > 0) {  // override layout symbol
        snprintf(m->layoutsymbol, sizeof m->layoutsymbol, "[%u]", n);
    }
    for (Client *c = nexttiled(m->clients); c; c = nexttiled(c->next)) {
        resize(c, m->wx, m->wy, m->ww - 2 * c->bw, m->wh - 2 * c->bw, 0);
    }
}

void updatebarpos(Monitor *m) {
    m->wy = m->my;
    m->wh = m->mh;
    if (m->showbar) {
        m->wh -= bh;
        m->bary = m->topbar ? m->wy : m->wy + m->wh;
        m->wy = m->topbar ? m->wy + bh : m->wy;
    } else {
        m->bary = 0;
    }
}

void setlayout(const Arg *arg) {
    if (!arg || !arg->v || arg->v != selmon->lt[selmon->sellt]) {
        selmon->sellt ^= 1;
    }
    if (arg && arg->v) {
        selmon->lt[selmon->sellt] = static_cast<const Layout *>(arg->v);
    }
    copysymbol(selmon);
    if (selmon->sel) {
        arrangelater(selmon);
    }
}

// arg > 1.0 will set mfact absolutely
void setmfact(const Arg *arg) {
    if (!arg || !selmon->lt[selmon->sellt]->arrange) {
        return;
    }
    float f = arg->f < 1.0f ? arg->f + selmon->mfact : static_cast<float>(arg->f - 1.0);
    if (f < 0.1 || f > 0.9) {
        return;
    }
    selmon->mfact = f;
    arrangelater(selmon);
}

void incnmaster(const Arg *arg) {
    selmon->nmaster = std::max(selmon->nmaster + arg->i, 0);
    arrangelater(selmon);
}

void togglebar(const Arg *) {
    selmon->showbar = !selmon->showbar;
    updatebarpos(selmon);
    arrangelater(selmon);
}
