// Arrangement: showing and hiding, the tile and monocle layouts, stacking, layout commands.
#include "layout.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "config.h"
#include "dock.h"
#include "geom.h"
#include "model.h"
#include "stacking.h"
#include "xutil.h"

// Nothing here talks to the server. Every step writes what it decides into the records at
// once: each client's geometry and `at` (where its window is to be: shown, hidden or parked),
// and the stacking order wanted (`pending`). The flush (defer.cpp) sends what differs from
// what the server has, once kiv has nothing left to read.

void arrange(Monitor *m) {
    relayer();
    if (m) {
        showhide(m->stack);
        arrangemon(m);
        restack(m);
    } else {
        for (m = mons; m; m = m->next) {
            showhide(m->stack);
        }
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

static void hide(Client *c) {
    c->at.x = hiddenx(c);
    c->at.y = clampcoord(c->y);
    c->placedue = true;
    markchanged(c);
}

static void show(Client *c) {
    if (c->isoverlay) {
        return;  // overlay clients place themselves
    }
    c->at.x = clampcoord(c->x);
    c->at.y = clampcoord(c->y);
    c->placedue = true;
    markchanged(c);
    if ((!c->mon->lt[c->mon->sellt]->arrange || c->isfloating) && !c->isfullscreen) {
        resize(c, c->x, c->y, c->w, c->h, 0);
    }
}

void showhide(Client *c) {
    for (; c; c = c->snext) {
        ISVISIBLE(c) ? show(c) : hide(c);
    }
}

// What restack raises: the selected client when it floats or the layout floats.
static Window raised(const Monitor *m) {
    if (m->sel->isfloating || !m->lt[m->sellt]->arrange) {
        return m->sel->win;
    }
    return None;
}

// The tiled windows restack orders, in focus-stack order: the first keeps its place, each
// next one goes right below the one before.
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

// The enter events that the server makes up to the moment a restack is decided are kiv's own:
// they tell of windows it moved, not of a pointer that moved.
void restack(Monitor *m) {
    if (!m->sel) {
        return;
    }
    unsigned long decided = NextRequest(dpy) - 1;
    if (Window w = raised(m)) {
        stackstep({StackStep::Raising, decided, true, w, None, {}});
    }
    if (std::vector<Window> wins = chain(m); wins.size() > 1) {
        stackstep({StackStep::Chaining, decided, true, None, None, std::move(wins)});
    }
    relayer();
    pending.restacked = true;
    pending.restackdecided = decided;
    pending.lastmapped = None;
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

// The window area may change: what is computed from it is computed again (relayer).
void updatebarpos(Monitor *m) {
    relayer();
    m->wy = m->my;
    m->wh = m->mh;
    if (m->showbar) {
        m->wh -= bh;
        m->bary = m->topbar ? m->wy : m->wy + m->wh;
        m->wy = m->topbar ? m->wy + bh : m->wy;
    } else {
        m->bary = 0;
    }
    if (docks) {
        reserveedges(m);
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
        arrange(selmon);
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
    arrange(selmon);
}

void incnmaster(const Arg *arg) {
    selmon->nmaster = std::max(selmon->nmaster + arg->i, 0);
    arrange(selmon);
}

void togglebar(const Arg *) {
    selmon->showbar = !selmon->showbar;
    if (docks) {
        selmon->docksdown = !selmon->docksdown;
    }
    updatebarpos(selmon);
    arrange(selmon);
}
