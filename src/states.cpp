// Window states a client asks for in _NET_WM_STATE beside fullscreen, each behind its switch in
// config.h: attention, above, sticky, minimised (with ICCCM's iconic request), and the states
// kiv keeps for a client without acting on them.
#include "states.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <iterator>

#include "client.h"
#include "config.h"
#include "fetch.h"
#include "focus.h"
#include "layout.h"
#include "model.h"
#include "props.h"
#include "queue.h"
#include "stacking.h"
#include "xutil.h"

namespace {
enum {
    SAttention,
    SAbove,
    SSticky,
    SHidden,
    SChangeState,
    SModal,  // from here the states kiv keeps for a client when a message asks (states)
    SMaximizedVert,
    SMaximizedHorz,
    SShaded,
    SSkipTaskbar,
    SSkipPager,
    SBelow,
    SAtomLast
};
Atom satom[SAtomLast];

constexpr AtomName allatoms[] = {
    {"_NET_WM_STATE_DEMANDS_ATTENTION", &satom[SAttention]},
    {"_NET_WM_STATE_ABOVE", &satom[SAbove]},
    {"_NET_WM_STATE_STICKY", &satom[SSticky]},
    {"_NET_WM_STATE_HIDDEN", &satom[SHidden]},
    {"WM_CHANGE_STATE", &satom[SChangeState]},
    {"_NET_WM_STATE_MODAL", &satom[SModal]},
    {"_NET_WM_STATE_MAXIMIZED_VERT", &satom[SMaximizedVert]},
    {"_NET_WM_STATE_MAXIMIZED_HORZ", &satom[SMaximizedHorz]},
    {"_NET_WM_STATE_SHADED", &satom[SShaded]},
    {"_NET_WM_STATE_SKIP_TASKBAR", &satom[SSkipTaskbar]},
    {"_NET_WM_STATE_SKIP_PAGER", &satom[SSkipPager]},
    {"_NET_WM_STATE_BELOW", &satom[SBelow]},
};
static_assert(std::size(allatoms) == SAtomLast);

// Whether the switches that are on need the atom of slot i.
bool needed(int i) {
    switch (i) {
        case SAttention:
            return ewmhdesktops || states;
        case SHidden:
            return states || minimize;
        case SChangeState:
            return minimize;
        default:
            return states;
    }
}

bool is(Atom a, int slot) {
    return a != None && a == satom[slot];
}

// The states kiv acts on itself with the switches that are on: never kept for a client.
bool ownstate(Atom a) {
    return a == netatom[NetWMFullscreen] || is(a, SHidden) || is(a, SAbove) || is(a, SSticky) ||
           (ewmhdesktops && is(a, SAttention));
}

// The states a message may add to those kept: the EWMH's, which kiv does not act on. A message
// carries any number; only an atom that kiv knows to be a state is kept from it.
bool keepable(Atom a) {
    if (ownstate(a) || a == None) {
        return false;
    }
    for (int i = SModal; i < SAtomLast; i++) {
        if (is(a, i)) {
            return true;
        }
    }
    return is(a, SAttention);
}

// Whether the action of a message (0 remove, 1 add, 2 toggle) leaves the state on.
bool wanted(long action, bool now) {
    return action == 1 || (action == 2 && !now);
}

void keep(Client *c, Atom a, bool on) {
    Atom *end = c->keptstates + c->nkept;
    Atom *at = std::find(c->keptstates, end, a);
    if (on && at == end && c->nkept < std::size(c->keptstates)) {
        *end = a;
        c->nkept++;
    } else if (!on && at != end) {
        std::copy(at + 1, end, at);
        c->nkept--;
    } else {
        return;
    }
    c->keptdue = true;
    markchanged(c);
}

// The urgency c's WM_HINTS carry, as kept.
bool hinturgent(const Client *c) {
    return c->hintdue ? c->urgenthint : c->hashints && (c->hints.flags & XUrgencyHint);
}

void setattention(Client *c, bool on) {
    if (on && c == selmon->sel) {
        return;  // the selected client never counts as urgent, as with the hint
    }
    c->attention = on;
    markurgent(c, on || hinturgent(c));
}

// An overlay places itself and the arrangement never moves it back from where hiding put it:
// one shown again goes where it was.
void placeoverlay(Client *c) {
    if (c->isoverlay && ISVISIBLE(c)) {
        c->at = {clampcoord(c->x), clampcoord(c->y), clampsize(c->w), clampsize(c->h), c->bw};
        c->placedue = true;
        markchanged(c);
        raisewindow(c->win);
    }
}

void rearrange(Client *c) {
    leaveselection(c);
    placeoverlay(c);
    focus(nullptr);
    arrange(c->mon);
}

// Above: floating, in the floating layer; its floating state of before comes back after. A
// fullscreen window floats already: the state it goes back to is what changes.
void setabove(Client *c, bool on, bool now) {
    if (on == (c->isabove != 0)) {
        return;
    }
    c->isabove = on;
    int &floating = c->isfullscreen ? c->oldstate : c->isfloating;
    if (on) {
        c->abovefloat = floating;
        floating = 1;
    } else {
        floating = c->abovefloat;
    }
    markchanged(c);
    if (now) {
        if (on && ISVISIBLE(c)) {
            raisewindow(c->win);
        }
        arrange(c->mon);
    }
}

bool issticky(const Client *c) {
    return (c->tags & TAGMASK) == TAGMASK;
}

// Sticky: on every tag; its tags of before come back after, else the tags its monitor shows.
void setsticky(Client *c, bool on, bool now) {
    if (on == issticky(c)) {
        return;
    }
    if (on) {
        c->stickytags = c->tags;
        c->tags = TAGMASK;
    } else {
        unsigned int t = c->stickytags & TAGMASK;
        if (!t || t == TAGMASK) {
            t = c->mon->tagset[c->mon->seltags] & TAGMASK;
        }
        c->tags = t && t != TAGMASK ? t : 1;
    }
    markchanged(c);
    marktags();
    if (now) {
        rearrange(c);
    }
}

// Writes WM_STATE, unless the window's destruction waits to be served: its id may be
// another's by now.
void putstate(Client *c, long state) {
    if (!destroyqueued(c->win)) {
        setclientstate(c, state);
    }
}

void askone(Client *c, Atom a, long action) {
    if (ewmhdesktops && is(a, SAttention)) {
        setattention(c, wanted(action, c->isurgent));
    } else if (states && is(a, SAbove)) {
        setabove(c, wanted(action, c->isabove), true);
    } else if (states && is(a, SSticky)) {
        setsticky(c, wanted(action, issticky(c)), true);
    } else if (minimize && is(a, SHidden)) {
        wanted(action, c->isminimized) ? minimizeclient(c) : unminimize(c);
    } else if (states && !ownstate(a)) {
        // any state kept may go; only one that kiv knows to be a state comes from a message
        bool on = wanted(action, std::count(c->keptstates, c->keptstates + c->nkept, a) > 0);
        if (!on || keepable(a)) {
            keep(c, a, on);
        }
    }
}
}  // namespace

std::vector<AtomName> stateatoms() {
    std::vector<AtomName> v;
    for (int i = 0; i < SAtomLast; i++) {
        if (needed(i)) {
            v.push_back(allatoms[i]);
        }
    }
    return v;
}

void statesupported(std::vector<Atom> &supported) {
    if (ewmhdesktops) {
        supported.push_back(satom[SAttention]);
    }
    if (states) {
        supported.insert(supported.end(), {satom[SAbove], satom[SSticky]});
    }
    if (minimize && !ewmhdesktops) {
        supported.push_back(satom[SHidden]);  // the desktops list it already
    }
}

void adoptstates(Client *c, const Property &state) {
    std::span<const Atom> items = protocols(state);  // a format-32 list of atoms
    for (Atom a : items) {
        if (ewmhdesktops && is(a, SAttention)) {
            setattention(c, true);
        } else if (states && is(a, SAbove)) {
            setabove(c, true, false);
        } else if (states && is(a, SSticky)) {
            setsticky(c, true, false);
        } else if (states && a != None && !ownstate(a)) {
            keep(c, a, true);  // what the client put there itself, whatever it is
        }
    }
    // what kiv writes replaces what is there: the states it keeps go back with its own
    c->keptdue = states && !items.empty();
}

void askstates(Client *c, const XClientMessageEvent *cme) {
    long action = cme->data.l[0];
    if (action < 0 || action > 2) {
        return;
    }
    auto first = static_cast<Atom>(cme->data.l[1]), second = static_cast<Atom>(cme->data.l[2]);
    for (Atom a : {first, second}) {
        if (a != None && a != netatom[NetWMFullscreen] && !(a == second && a == first)) {
            askone(c, a, action);
        }
    }
}

void askchangestate(Client *c, const XClientMessageEvent *cme) {
    if (minimize && is(cme->message_type, SChangeState) && cme->data.l[0] == IconicState) {
        minimizeclient(c);
    }
}

Atom hiddenstate() {
    return satom[SHidden];
}

unsigned char statebits(const Client *c) {
    return (ewmhdesktops && c->isurgent ? StateAttention : 0) |
           (states && c->isabove ? StateAbove : 0) | (states && issticky(c) ? StateSticky : 0);
}

void appendstates(const Client *c, unsigned char bits, std::vector<long> &v) {
    for (auto [bit, slot] : {std::pair{StateAttention, SAttention}, std::pair{StateAbove, SAbove},
                             std::pair{StateSticky, SSticky}}) {
        if (bits & bit) {
            v.push_back(static_cast<long>(satom[slot]));
        }
    }
    for (unsigned int i = 0; i < c->nkept; i++) {
        v.push_back(static_cast<long>(c->keptstates[i]));
    }
}

namespace {
unsigned long minimizations;  // kiv's count: restoreminimized goes to the latest
}  // namespace

void adoptminimized(Client *c, const Property &state, bool viewable) {
    bool asks =
        c->hashints && (c->hints.flags & StateHint) && c->hints.initial_state == IconicState;
    if (!minimize || !(asks || wmstate(state) == IconicState)) {
        return;
    }
    c->isminimized = 1;
    c->minimizedorder = ++minimizations;
    // what the server reports of the window from here on is of the window kiv adopted; one
    // mapped already is unmapped by the flush, one unmapped stays so
    c->mapserial = NextRequest(dpy);
    if (viewable) {
        c->told.mapped = true;
    } else {
        c->unmapserial = c->mapserial;
    }
}

void minimizeclient(Client *c) {
    if (c->isminimized) {
        return;
    }
    c->isminimized = 1;
    c->mapped = false;  // unmapped, as ICCCM has an iconic window
    c->minimizedorder = ++minimizations;
    putstate(c, IconicState);
    markchanged(c);  // the flush writes _NET_WM_STATE_HIDDEN
    rearrange(c);
}

void unminimize(Client *c) {
    if (!c->isminimized) {
        return;
    }
    c->isminimized = 0;
    c->mapped = true;
    putstate(c, NormalState);
    markchanged(c);
    placeoverlay(c);
    if (c->mon == selmon && !selmon->sel) {
        focus(nullptr);
    }
    arrange(c->mon);
}

void showminimized() {
    for (Monitor *m = mons; m; m = m->next) {
        for (Client *c = m->clients; c; c = c->next) {
            if (c->isminimized) {
                c->isminimized = 0;  // released next, mapped, WM_STATE withdrawn
                c->mapped = true;
                markchanged(c);
            }
        }
    }
}
