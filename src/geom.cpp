// Client geometry: size hints, resizing, the fullscreen place, configure requests and the
// ConfigureNotify that tells a client its geometry.
#include "geom.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "config.h"
#include "model.h"
#include "queue.h"
#include "stacking.h"

float ratio(float num, float den) {
    if (den != 0) {
        return num / den;
    }
    if (num == 0) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return num > 0 ? std::numeric_limits<float>::infinity()
                   : -std::numeric_limits<float>::infinity();
}

// Keeps a proposed position reachable: interactive moves against the whole display, everything
// else against the client's monitor.
static void clamptoscreen(const Client *c, int *x, int *y, int w, int h, int interact) {
    if (interact) {
        if (*x > sw) {
            *x = sw - WIDTH(c);
        }
        if (*y > sh) {
            *y = sh - HEIGHT(c);
        }
        if (*x + static_cast<long long>(w) + 2 * c->bw < 0) {
            *x = 0;
        }
        if (*y + static_cast<long long>(h) + 2 * c->bw < 0) {
            *y = 0;
        }
    } else {
        const Monitor *m = c->mon;
        if (*x >= m->wx + m->ww) {
            *x = m->wx + m->ww - WIDTH(c);
        }
        if (*y >= m->wy + m->wh) {
            *y = m->wy + m->wh - HEIGHT(c);
        }
        if (*x + static_cast<long long>(w) + 2 * c->bw <= m->wx) {
            *x = m->wx;
        }
        if (*y + static_cast<long long>(h) + 2 * c->bw <= m->wy) {
            *y = m->wy;
        }
    }
}

// The size-hint arithmetic runs in 64 bits so that hostile hints cannot overflow it.
static void applyhints(const Client *c, long long *pw, long long *ph) {
    long long w = *pw, h = *ph;
    // see last two sentences in ICCCM 4.1.2.3
    bool baseismin = c->basew == c->minw && c->baseh == c->minh;
    if (!baseismin) {  // temporarily remove base dimensions
        w -= c->basew;
        h -= c->baseh;
    }
    // adjust for aspect limits
    if (c->mina > 0 && c->maxa > 0) {
        if (c->maxa < ratio(static_cast<float>(w), static_cast<float>(h))) {
            w = static_cast<long long>(c->maxa * static_cast<float>(h) + 0.5);
        } else if (c->mina < ratio(static_cast<float>(h), static_cast<float>(w))) {
            h = static_cast<long long>(c->mina * static_cast<float>(w) + 0.5);
        }
    }
    if (baseismin) {  // increment calculation requires this
        w -= c->basew;
        h -= c->baseh;
    }
    // adjust for increment value
    if (c->incw) {
        w -= w % c->incw;
    }
    if (c->inch) {
        h -= h % c->inch;
    }
    // restore base dimensions
    w = std::max<long long>(w + c->basew, c->minw);
    h = std::max<long long>(h + c->baseh, c->minh);
    if (c->maxw) {
        w = std::min<long long>(w, c->maxw);
    }
    if (c->maxh) {
        h = std::min<long long>(h, c->maxh);
    }
    *pw = w;
    *ph = h;
}

int applysizehints(Client *c, int *x, int *y, int *w, int *h, int interact) {
    // set minimum possible
    *w = std::max(1, *w);
    *h = std::max(1, *h);
    clamptoscreen(c, x, y, *w, *h, interact);
    if (resizehints || c->isfloating || !c->mon->lt[c->mon->sellt]->arrange) {
        long long lw = *w, lh = *h;
        applyhints(c, &lw, &lh);
        *w = static_cast<int>(std::clamp<long long>(lw, INT32_MIN, INT32_MAX));
        *h = static_cast<int>(std::clamp<long long>(lh, INT32_MIN, INT32_MAX));
    }
    // hostile hints must not produce a geometry the protocol refuses or truncates
    *x = clampcoord(*x);
    *y = clampcoord(*y);
    *w = clampsize(*w);
    *h = clampsize(*h);
    return *x != c->x || *y != c->y || *w != c->w || *h != c->h;
}

void resize(Client *c, int x, int y, int w, int h, int interact) {
    if (applysizehints(c, &x, &y, &w, &h, interact)) {
        resizeclient(c, x, y, w, h);
    }
}

// Records a geometry, kept within what the protocol can carry, as the window's place; the
// client is to be told it.
void resizeclient(Client *c, int x, int y, int w, int h) {
    c->oldx = c->x;
    c->x = clampcoord(x);
    c->oldy = c->y;
    c->y = clampcoord(y);
    c->oldw = c->w;
    c->w = clampsize(w);
    c->oldh = c->h;
    c->h = clampsize(h);
    c->at = {c->x, c->y, c->w, c->h, c->bw};
    c->placedue = true;
    c->configdue = true;
    markchanged(c);
}

// A floating client (or any client under the floating layout) places itself.
static void configurefloating(Client *c, const XConfigureRequestEvent *ev) {
    Monitor *m = c->mon;
    if (c->isoverlay) {
        raisewindow(c->win);
    }
    if (ev->value_mask & CWX) {
        c->oldx = c->x;
        c->x = m->mx + ev->x;
    }
    if (ev->value_mask & CWY) {
        c->oldy = c->y;
        c->y = m->my + ev->y;
    }
    if (ev->value_mask & CWWidth) {
        c->oldw = c->w;
        c->w = ev->width;
    }
    if (ev->value_mask & CWHeight) {
        c->oldh = c->h;
        c->h = ev->height;
    }
    if ((c->x + c->w) > m->mx + m->mw && c->isfloating) {
        c->x = m->mx + (m->mw / 2 - WIDTH(c) / 2);  // center in x direction
    }
    if ((c->y + c->h) > m->my + m->mh && c->isfloating) {
        c->y = m->my + (m->mh / 2 - HEIGHT(c) / 2);  // center in y direction
    }
    if ((ev->value_mask & (CWX | CWY)) && !(ev->value_mask & (CWWidth | CWHeight))) {
        configure(c);
    }
    if (ISVISIBLE(c)) {
        c->at = {clampcoord(c->x), clampcoord(c->y), clampsize(c->w), clampsize(c->h), c->at.bw};
        c->placedue = true;
        markchanged(c);
    } else if (ev->value_mask & (CWWidth | CWHeight)) {
        // resized where it is hidden, so that the hiding moves, which go by the recorded
        // width, keep all of it off the screen
        c->at = {hiddenx(c), clampcoord(c->y), clampsize(c->w), clampsize(c->h), c->at.bw};
        c->placedue = true;
        markchanged(c);
    }
}

void configureclient(Client *c, const XConfigureRequestEvent *ev) {
    if (ev->value_mask & CWBorderWidth) {
        c->bw = ev->border_width;
        markchanged(c);  // its frame extents
    } else if (c->isfloating || !selmon->lt[selmon->sellt]->arrange) {
        configurefloating(c, ev);
    } else {
        configure(c);  // the geometry kiv has recorded
    }
}

void configurerequest(XEvent *e) {
    XConfigureRequestEvent *ev = &e->xconfigurerequest;
    if (ev->send_event) {
        return;  // only the server's own requests are forwarded or answered
    }
    if (Client *c = wintoclient(ev->window)) {
        configureclient(c, ev);
    } else {
        // a window not kiv's goes where it asks, with what the flush sends, after what kiv
        // decided before it; placed against one of kiv's windows, it keeps that place in the
        // order kiv wants once the server reports it (defer.cpp)
        XWindowChanges wc;
        wc.x = ev->x;
        wc.y = ev->y;
        wc.width = ev->width;
        wc.height = ev->height;
        wc.border_width = ev->border_width;
        wc.sibling = ev->above;
        wc.stack_mode = ev->detail;
        pending.forwards.push_back({ev->window, static_cast<unsigned int>(ev->value_mask), wc});
        discardahead(ev->window);  // its adoption reads the geometry it has then
        return;
    }
    XFlush(dpy);  // the client may wait for the answer: send it now, without waiting ourselves
}

// Left of the screen by twice the client's width. A window wider than the protocol's positions
// reach to the left would still cover the screen from there: it goes right of it instead.
int hiddenx(const Client *c) {
    if (INT16_MIN + static_cast<long long>(WIDTH(c)) > 0) {
        return INT16_MAX;
    }
    return clampcoord(WIDTH(c) * -2LL);
}

Place recordedplace(const Client *c) {
    return {clampcoord(c->x), clampcoord(c->y), clampsize(c->w), clampsize(c->h), c->bw};
}

void configure(Client *c) {
    XConfigureEvent ce{};
    ce.type = ConfigureNotify;
    ce.display = dpy;
    ce.event = c->win;
    ce.window = c->win;
    c->told.conf = recordedplace(c);
    ce.x = c->told.conf.x;
    ce.y = c->told.conf.y;
    ce.width = c->told.conf.w;
    ce.height = c->told.conf.h;
    ce.border_width = c->bw;
    ce.above = None;
    ce.override_redirect = False;
    XSendEvent(dpy, c->win, False, StructureNotifyMask, reinterpret_cast<XEvent *>(&ce));
}

// Gives c's window its recorded geometry where a hidden client is kept, so that the hiding
// moves, which go by the recorded width, keep all of it off the screen until it is shown.
void resizehidden(Client *c) {
    c->at = {hiddenx(c), clampcoord(c->y), clampsize(c->w), clampsize(c->h), c->bw};
    c->placedue = true;
    markchanged(c);
}

void placefullscreen(Client *c) {
    const Monitor *m = c->mon;
    if (!ISVISIBLE(c)) {
        c->x = m->mx;
        c->y = m->my;
        c->w = m->mw;
        c->h = m->mh;
        resizehidden(c);
        return;
    }
    // resizeclient keeps the geometry it replaces; fullscreen keeps the one from before it
    int ox = c->oldx, oy = c->oldy, ow = c->oldw, oh = c->oldh;
    resizeclient(c, m->mx, m->my, m->mw, m->mh);
    c->oldx = ox;
    c->oldy = oy;
    c->oldw = ow;
    c->oldh = oh;
    raisewindow(c->win);
}
