// Client and monitor records: lookups and list operations.
#include "model.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "config.h"
#include "layout.h"
#include "util.h"
#include "xutil.h"

Monitor *mons;
Monitor *selmon;
Monitor *motionmon;
Pending pending;
FocusTold focustold;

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
unsigned long generation;  // recordsgeneration()
}  // namespace

void attach(Client *c) {
    attachafter(c, nullptr);
}

void attachafter(Client *c, Client *prev) {
    Client **at = prev ? &prev->next : &c->mon->clients;
    c->next = *at;
    *at = c;
    bywindow[c->win] = c;
    generation++;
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
    generation++;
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

void leaveselection(Client *c) {
    Monitor *m = c->mon;
    if (m != selmon && m->sel == c && !ISVISIBLE(c)) {
        Client *s = m->stack;
        while (s && !ISVISIBLE(s)) {
            s = s->snext;
        }
        m->sel = s;
    }
}

Client *latest(int Client::*flag, unsigned long Client::*order) {
    Client *u = nullptr;
    for (Monitor *m = mons; m; m = m->next) {
        for (Client *c = m->clients; c; c = c->next) {
            if (c->*flag && (!u || c->*order > u->*order)) {
                u = c;
            }
        }
    }
    return u;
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

// The window group WM_HINTS names, or None.
static Window groupof(const Client *c) {
    return c->hashints && (c->hints.flags & WindowGroupHint) ? c->hints.window_group : None;
}

bool belongsto(const Client *c, const Client *f) {
    const Client *t = c;
    for (int i = 0; i < 16 && t && t->transientfor != None; i++) {  // a cycle ends too
        if (t->transientfor == f->win) {
            return true;
        }
        t = wintoclient(t->transientfor);
    }
    Window g = groupof(c);
    bool group = g != None && (g == f->win || g == groupof(f));
    bool led = c->leader != None && (c->leader == f->win || c->leader == f->leader);
    return c != f && (group || led);
}

namespace {
// By window, not by record: a client let go before the flush is simply not found, and one
// adopted again with the same window is marked anew.
std::vector<Window> changedwins;
}  // namespace

unsigned long recordsgeneration() {
    return generation;
}

void markchanged(Client *c) {
    generation++;
    if (!c->changed) {
        c->changed = true;
        changedwins.push_back(c->win);
    }
}

std::vector<Client *> takechanged() {
    std::vector<Client *> v;
    for (Window w : std::exchange(changedwins, {})) {
        if (Client *c = wintoclient(w); c && c->changed) {
            c->changed = false;
            v.push_back(c);
        }
    }
    return v;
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
