// Monitor geometry: one monitor per distinct Xinerama screen, or one covering the root.
#include "monitor.h"

#include <X11/extensions/Xinerama.h>

#include <span>

#include "config.h"
#include "dock.h"
#include "drw.h"
#include "focus.h"
#include "geom.h"
#include "layout.h"
#include "model.h"
#include "util.h"
#include "xutil.h"

static bool isuniquegeom(std::span<const XineramaScreenInfo> unique,
                         const XineramaScreenInfo &info) {
    for (const XineramaScreenInfo &u : unique) {
        if (u.x_org == info.x_org && u.y_org == info.y_org && u.width == info.width &&
            u.height == info.height) {
            return false;
        }
    }
    return true;
}

// Moves the clients of the last monitor to the first one and frees it; 1 when a client moved.
static int removelastmon() {
    int dirty = 0;
    Monitor *m = mons;
    while (m->next) {
        m = m->next;
    }
    while (Client *c = m->clients) {
        dirty = 1;
        detach(c);
        detachstack(c);
        c->mon = mons;
        attach(c);
        attachstack(c);
    }
    if (m == selmon) {
        selmon = mons;
    }
    cleanupmon(m);
    return dirty;
}

static int updatexinerama() {
    int dirty = 0, nn = 0, n = 0;
    XPtr<XineramaScreenInfo> info(XineramaQueryScreens(dpy, &nn));
    if (!info) {
        nn = 0;
    }
    for (Monitor *m = mons; m; m = m->next) {
        n++;
    }
    // only consider unique geometries as separate screens
    auto *unique = static_cast<XineramaScreenInfo *>(
        ecalloc(static_cast<size_t>(nn > 0 ? nn : 1), sizeof(XineramaScreenInfo)));
    int j = 0;
    for (int i = 0; i < nn; i++) {
        if (isuniquegeom({unique, static_cast<size_t>(j)}, info.get()[i])) {
            unique[j++] = info.get()[i];
        }
    }
    info.reset();
    nn = j;

    if (nn == 0) {
        // an active Xinerama that reports no screen: keep one monitor covering the root
        free(unique);
        return -1;
    }
    if (nn < n) {
        for (int i = nn; i < n; i++) {
            dirty |= removelastmon();
        }
    } else {
        for (int i = n; i < nn; i++) {
            Monitor *m = mons;
            while (m && m->next) {
                m = m->next;
            }
            if (m) {
                m->next = createmon();
            } else {
                mons = createmon();
            }
        }
        Monitor *m = mons;
        for (int i = 0; i < nn && m; m = m->next, i++) {
            if (i >= n || unique[i].x_org != m->mx || unique[i].y_org != m->my ||
                unique[i].width != m->mw || unique[i].height != m->mh) {
                dirty = 1;
                m->num = i;
                m->mx = m->wx = unique[i].x_org;
                m->my = m->wy = unique[i].y_org;
                m->mw = m->ww = unique[i].width;
                m->mh = m->wh = unique[i].height;
                updatebarpos(m);
            }
        }
    }
    free(unique);
    return dirty;
}

// Without Xinerama one monitor covers the root window. An active Xinerama that reports no screen
// leaves the same: the list shrinks to its first monitor, placed at the root's origin.
static int updatesingle(bool noscreens) {
    int dirty = 0;
    if (!mons) {
        mons = createmon();
    }
    if (noscreens) {
        while (mons->next) {
            dirty |= removelastmon();
        }
        if (mons->mx || mons->my) {
            mons->mx = mons->wx = mons->my = mons->wy = 0;
            mons->mw = 0;  // rewritten below
        }
    }
    if (mons->mw == sw && mons->mh == sh) {
        return dirty;
    }
    mons->mw = mons->ww = sw;
    mons->mh = mons->wh = sh;
    updatebarpos(mons);
    return 1;
}

int updategeom() {
    bool xinerama = XineramaIsActive(dpy);
    int dirty = xinerama ? updatexinerama() : -1;
    if (dirty < 0) {
        dirty = updatesingle(xinerama);
    }
    if (dirty) {
        selmon = mons;
        selmon = wintomon(root);
    }
    return dirty;
}

void configurenotify(XEvent *e) {
    XConfigureEvent *ev = &e->xconfigure;
    // a client can send any window a ConfigureNotify; only the server's own tells the root's size
    if (ev->window != root || ev->send_event) {
        if (!ev->send_event) {
            dockconfigured(ev);  // a dock that moved may reserve another edge
        }
        return;
    }
    int dirty = (sw != ev->width || sh != ev->height);
    sw = ev->width;
    sh = ev->height;
    if (updategeom() || dirty) {
        drw_resize(drw, sw, bh);
        for (Monitor *m = docks ? mons : nullptr; m; m = m->next) {
            updatebarpos(m);  // a dock may lie on another monitor now, or on none
        }
        for (Monitor *m = mons; m; m = m->next) {
            for (Client *c = m->clients; c; c = c->next) {
                if (c->isfullscreen) {
                    resizeclient(c, m->mx, m->my, m->mw, m->mh);
                }
            }
        }
        focus(nullptr);
        arrange(nullptr);
    }
}

void expose(XEvent *e) {
    XExposeEvent *ev = &e->xexpose;
    if (ev->count == 0) {
        wintomon(ev->window);
    }
}
