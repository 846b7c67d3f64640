// Arrangement: showing and hiding, the tile and monocle layouts, stacking, layout commands.
#include "layout.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config.h"
#include "geom.h"
#include "model.h"

void arrange(Monitor *m) {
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
    XMoveWindow(dpy, c->win, hiddenx(c), clampcoord(c->y));
}

static void show(Client *c) {
    if (c->isoverlay) {
        return;  // overlay clients place themselves
    }
    XMoveWindow(dpy, c->win, clampcoord(c->x), clampcoord(c->y));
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

void restack(Monitor *m) {
    XEvent ev;
    if (!m->sel) {
        return;
    }
    if (m->sel->isfloating || !m->lt[m->sellt]->arrange) {
        XRaiseWindow(dpy, m->sel->win);
    }
    if (m->lt[m->sellt]->arrange) {
        XWindowChanges wc{};
        wc.stack_mode = Below;
        wc.sibling = m->barwin;
        for (Client *c = m->stack; c; c = c->snext) {
            if (!c->isfloating && ISVISIBLE(c)) {
                XConfigureWindow(dpy, c->win, CWSibling | CWStackMode, &wc);
                wc.sibling = c->win;
            }
        }
    }
    XSync(dpy, False);
    while (XCheckMaskEvent(dpy, EnterWindowMask, &ev)) {
    }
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
    updatebarpos(selmon);
    arrange(selmon);
}
