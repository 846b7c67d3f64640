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
unsigned long tagsgen;     // tagsgeneration()
unsigned long detachesgen, othersgen;
Detached detached;
}  // namespace

void attach(Client *c) {
    attachafter(c, nullptr);
}

void attachafter(Client *c, Client *prev) {
    takeclientorder();
    Client **at = prev ? &prev->next : &c->mon->clients;
    c->prev = prev;
    c->next = *at;
    if (c->next) {
        c->next->prev = c;
    }
    *at = c;
    bywindow[c->win] = c;
    generation++;
    othersgen++;
    tagsgen++;
}

void attachstack(Client *c) {
    c->sprev = nullptr;
    c->snext = c->mon->stack;
    if (c->snext) {
        c->snext->sprev = c;
    }
    c->mon->stack = c;
}

// Unlinks c from a list by its links: O(1) wherever it lies. A client not in the list (its
// link before none, and not the head) is left as it is.
static void unlinkfrom(Client *c, Client **head, Client *Client::*next, Client *Client::*prev) {
    if (!(c->*prev) && *head != c) {
        return;
    }
    (c->*prev ? (c->*prev)->*next : *head) = c->*next;
    if (c->*next) {
        (c->*next)->*prev = c->*prev;
    }
    c->*prev = nullptr;
}

void detach(Client *c) {
    takeclientorder();
    unlinkfrom(c, &c->mon->clients, &Client::next, &Client::prev);
    generation++;
    detachesgen++;
    detached = {c->win, c->mon};
    // with floatabove the windows that belong to a shown fullscreen one lie above it, those
    // transient for one that is transient for it too: c's going may change their layer
    if (floatabove) {
        bool relayers = false;
        if (c->isfullscreen && ISVISIBLE(c)) {
            for (const Client *t = c->mon->clients; t && !relayers; t = t->next) {
                relayers = !t->isfullscreen && !t->isoverlay && ISVISIBLE(t) && belongsto(t, c);
            }
        }
        for (Monitor *m = mons; m && !relayers; m = m->next) {
            for (const Client *t = m->clients; t && !relayers; t = t->next) {
                relayers = t->transientfor == c->win;
            }
        }
        othersgen += relayers ? 1 : 0;
    }
    tagsgen++;
    if (auto it = bywindow.find(c->win); it != bywindow.end() && it->second == c) {
        bywindow.erase(it);
    }
}

void detachstack(Client *c) {
    unlinkfrom(c, &c->mon->stack, &Client::snext, &Client::sprev);
    if (c == c->mon->sel) {
        Client *t = c->mon->stack;
        while (t && !ISVISIBLE(t)) {
            t = t->snext;
        }
        c->mon->sel = t;
    }
}

void relink(Client **head, Client *Client::*next, Client *Client::*prev,
            std::span<Client *const> order) {
    takeclientorder();
    Client *before = nullptr;
    Client **link = head;
    for (Client *c : order) {
        *link = c;
        c->*prev = before;
        before = c;
        link = &(c->*next);
    }
    *link = nullptr;
}

void takeclientorder() {
    if (!pending.clientorder) {
        return;
    }
    pending.clientorder = false;
    for (Monitor *m = mons; m; m = m->next) {
        for (Client *c = m->clients; c; c = c->next) {
            pending.clientwins.push_back(c->win);
        }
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

size_t clientcount() {
    return bywindow.size();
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

void ownersof(std::span<const Client *const> clients, Owners *o) {
    o->wins.clear();
    o->groups.clear();
    o->leaders.clear();
    for (const Client *f : clients) {
        o->wins.push_back(f->win);
        o->groups.push_back(groupof(f));
        o->leaders.push_back(f->leader);
    }
    for (std::vector<Window> *v : {&o->wins, &o->groups, &o->leaders}) {
        std::sort(v->begin(), v->end());
    }
}

bool belongstoany(const Client *c, const Owners &o) {
    auto in = [](const std::vector<Window> &v, Window w) {
        return std::binary_search(v.begin(), v.end(), w);
    };
    if (o.wins.empty()) {
        return false;
    }
    const Client *t = c;
    for (int i = 0; i < 16 && t && t->transientfor != None; i++) {  // as belongsto
        if (in(o.wins, t->transientfor)) {
            return true;
        }
        t = wintoclient(t->transientfor);
    }
    Window g = groupof(c);
    bool group = g != None && (in(o.wins, g) || in(o.groups, g));
    bool led = c->leader != None && (in(o.wins, c->leader) || in(o.leaders, c->leader));
    return group || led;
}

namespace {
// By window, not by record: a client let go before the flush is simply not found, and one
// adopted again with the same window is marked anew.
std::vector<Window> changedwins;
}  // namespace

unsigned long recordsgeneration() {
    return generation;
}

Detached lastdetached() {
    return detached;
}

unsigned long detachesgeneration() {
    return detachesgen;
}

unsigned long othersgeneration() {
    return othersgen;
}

void marktags() {
    tagsgen++;
}

unsigned long tagsgeneration() {
    return tagsgen;
}

void markchanged(Client *c) {
    othersgen++;
    markinlayer(c);
}

void markinlayer(Client *c) {
    generation++;
    if (!c->changed) {
        c->changed = true;
        changedwins.push_back(c->win);
    }
}

bool anychanged() {
    return !changedwins.empty();
}

// The list of windows keeps its room from one flush to the next: a burst of changes marks as
// many again.
std::vector<Client *> takechanged() {
    std::vector<Client *> v;
    v.reserve(changedwins.size());
    for (Window w : changedwins) {
        if (Client *c = wintoclient(w); c && c->changed) {
            c->changed = false;
            v.push_back(c);
        }
    }
    changedwins.clear();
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
