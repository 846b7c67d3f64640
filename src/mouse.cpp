// Moving and resizing clients with the mouse.
#include "mouse.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "commands.h"
#include "config.h"
#include "defer.h"
#include "drw.h"
#include "focus.h"
#include "geom.h"
#include "layout.h"
#include "model.h"
#include "props.h"
#include "tags.h"
#include "wm.h"

namespace {
constexpr long MOUSEMASK = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
constexpr Time MOTIONINTERVAL = 1000 / 60;

bool dragging, cancelled;  // a drag runs; it was asked to end

// A drag acts on the client it started with, whatever the selection becomes meanwhile.
struct Drag {
    Client *c;
    Window win;  // c's window, to tell whether c is still managed once c may be gone
    Time lasttime = 0;
    std::vector<XEvent> held;  // what waits for the end of the drag, oldest first
};

// One step of a drag's own event loop. It reads the events in the order the server sent them
// and serves each as the main loop would, so that none is judged against a later one (a map
// request against the report of an unmap or destroy still queued behind it). Key presses and
// crossings wait for the end of the drag; button presses are dropped; throttled motion goes to
// the command. Pointer events that a client sent are dropped. Returns false once a button was
// released or the dragged client is gone.
template <class Motion>
bool dragstep(Drag *d, Motion motion) {
    XEvent ev;
    if (!QLength(dpy)) {
        rereadnoted();  // as the main loop: what was served goes out before waiting for more
        flush();
    }
    XNextEvent(dpy, &ev);
    switch (ev.type) {
        case MotionNotify:
            if (ev.xmotion.send_event ||
                static_cast<uint32_t>(ev.xmotion.time - d->lasttime) <= MOTIONINTERVAL) {
                break;  // a client's copy says nothing of the pointer
            }
            d->lasttime = ev.xmotion.time;
            motion(ev.xmotion.x_root, ev.xmotion.y_root);
            break;
        case ButtonRelease:
            return ev.xbutton.send_event;  // only the user's own release ends the drag
        case ButtonPress:
            break;
        case KeyPress:
        case EnterNotify:
            d->held.push_back(ev);
            break;
        default:
            dispatch(&ev);
            return wintoclient(d->win) != nullptr && !cancelled;
    }
    return true;
}

// Marks a drag as running for as long as it lives.
struct DragRun {
    DragRun() { dragging = true, cancelled = false; }
    ~DragRun() { dragging = false; }
    DragRun(const DragRun &) = delete;
    DragRun &operator=(const DragRun &) = delete;
};

// Gives the main loop back what the drag held, ahead of what came after it. Whether the
// dragged client outlived the drag.
bool enddrag(Drag *d) {
    rereadnoted();
    flush();  // the last step's place, before the crossings it makes are looked at
    XUngrabPointer(dpy, CurrentTime);
    for (auto it = d->held.rbegin(); it != d->held.rend(); ++it) {
        XPutBackEvent(dpy, &*it);
    }
    return wintoclient(d->win) != nullptr;
}

bool grabpointer(Cursor cur) {
    return XGrabPointer(dpy, root, False, MOUSEMASK, GrabModeAsync, GrabModeAsync, None, cur,
                        CurrentTime) == GrabSuccess;
}

bool floatinglayout(const Monitor *m) {
    return !m->lt[m->sellt]->arrange;
}

// After a drag the client belongs to the monitor that holds most of it.
void handover(Client *c) {
    Monitor *m = recttomon(c->x, c->y, c->w, c->h);
    if (m != c->mon) {
        sendmon(c, m);
        selmon = m;
        focus(nullptr);
    }
}

// To the bottom right corner of c inside its border, by where kiv has placed it: its place
// may not have gone out yet.
void warptocorner(const Client *c) {
    XWarpPointer(dpy, None, root, 0, 0, 0, 0, clampcoord(c->x + c->w + 2LL * c->bw - 1),
                 clampcoord(c->y + c->h + 2LL * c->bw - 1));
}

int snapto(int pos, int size, int lo, int len) {
    if (abs(lo - pos) < static_cast<int>(snap)) {
        return lo;
    }
    if (abs((lo + len) - (pos + size)) < static_cast<int>(snap)) {
        return lo + len - size;
    }
    return pos;
}
}  // namespace

void movemouse(const Arg *) {
    Client *c = selmon->sel;
    if (!c || c->isfullscreen) {  // no support moving fullscreen windows by mouse
        return;
    }
    restack(selmon);
    int ocx = c->x, ocy = c->y, x, y;
    if (!grabpointer(cursor[CursorMove]->cursor)) {
        return;
    }
    if (!getrootptr(&x, &y)) {
        XUngrabPointer(dpy, CurrentTime);
        return;
    }
    DragRun run;
    Drag d{c, c->win, 0, {}};
    while (dragstep(&d, [&](int px, int py) {
        const Monitor *m = c->mon;
        int nx = snapto(ocx + (px - x), WIDTH(c), m->wx, m->ww);
        int ny = snapto(ocy + (py - y), HEIGHT(c), m->wy, m->wh);
        if (!c->isfloating && !floatinglayout(m) &&
            (abs(nx - c->x) > static_cast<int>(snap) || abs(ny - c->y) > static_cast<int>(snap))) {
            flipfloating(c);
        }
        if ((floatinglayout(m) || c->isfloating) && !c->isfullscreen) {
            resize(c, nx, ny, c->w, c->h, 1);
        }
    })) {
    }
    if (enddrag(&d)) {
        handover(c);
    }
}

void resizemouse(const Arg *) {
    Client *c = selmon->sel;
    if (!c || c->isfullscreen) {  // no support resizing fullscreen windows by mouse
        return;
    }
    restack(selmon);
    int ocx = c->x, ocy = c->y;
    if (!grabpointer(cursor[CursorResize]->cursor)) {
        return;
    }
    warptocorner(c);
    DragRun run;
    Drag d{c, c->win, 0, {}};
    while (dragstep(&d, [&](int px, int py) {
        const Monitor *m = c->mon;
        int nw = std::max(px - ocx - 2 * c->bw + 1, 1);
        int nh = std::max(py - ocy - 2 * c->bw + 1, 1);
        if (nw <= m->ww && nh <= m->wh && !c->isfloating && !floatinglayout(m) &&
            (abs(nw - c->w) > static_cast<int>(snap) || abs(nh - c->h) > static_cast<int>(snap))) {
            flipfloating(c);
        }
        if ((floatinglayout(m) || c->isfloating) && !c->isfullscreen) {
            resize(c, c->x, c->y, nw, nh, 1);
        }
    })) {
    }
    bool alive = wintoclient(d.win) != nullptr;
    if (alive) {
        warptocorner(c);
    }
    enddrag(&d);
    XEvent ev;
    while (XCheckMaskEvent(dpy, EnterWindowMask, &ev)) {
    }
    if (alive) {
        handover(c);
    }
}

void clientdrag(Client *c, bool move) {
    Window r, child;
    int rx, ry, x, y;
    unsigned int mask;
    // the client's button may be up already: a drag would then wait for the next click
    if (dragging || !ISVISIBLE(c) ||
        !XQueryPointer(dpy, root, &r, &child, &rx, &ry, &x, &y, &mask) ||
        !(mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask))) {
        return;
    }
    if (c->mon != selmon) {
        unfocus(selmon->sel, 0);
        selmon = c->mon;
    }
    focus(c);
    if (move) {
        movemouse(nullptr);
    } else {
        resizemouse(nullptr);
    }
}

void canceldrag() {
    cancelled = dragging;
}
