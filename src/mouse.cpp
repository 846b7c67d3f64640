// Moving and resizing clients with the mouse.
#include "mouse.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "commands.h"
#include "config.h"
#include "drw.h"
#include "focus.h"
#include "geom.h"
#include "layout.h"
#include "model.h"
#include "tags.h"
#include "wm.h"

namespace {
constexpr long MOUSEMASK = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
constexpr long WAITMASK = MOUSEMASK | ExposureMask | SubstructureRedirectMask;
constexpr Time MOTIONINTERVAL = 1000 / 60;

// One step of a drag's own event loop: serves the requests that must not wait and hands
// throttled motion to the command. Returns false once a button was released.
template <class Motion>
bool dragstep(Time *lasttime, Motion motion) {
    XEvent ev;
    XMaskEvent(dpy, WAITMASK, &ev);
    switch (ev.type) {
        case ConfigureRequest:
        case Expose:
        case MapRequest:
            dispatch(&ev);
            break;
        case MotionNotify:
            if (static_cast<uint32_t>(ev.xmotion.time - *lasttime) <= MOTIONINTERVAL) {
                break;
            }
            *lasttime = ev.xmotion.time;
            motion(ev.xmotion.x_root, ev.xmotion.y_root);
            break;
        case ButtonRelease:
            return false;
        default:
            break;
    }
    return true;
}

bool grabpointer(Cursor cur) {
    return XGrabPointer(dpy, root, False, MOUSEMASK, GrabModeAsync, GrabModeAsync, None, cur,
                        CurrentTime) == GrabSuccess;
}

bool floatinglayout() {
    return !selmon->lt[selmon->sellt]->arrange;
}

// After a drag the client belongs to the monitor that holds most of it.
void handover(Client *c) {
    Monitor *m = recttomon(c->x, c->y, c->w, c->h);
    if (m != selmon) {
        sendmon(c, m);
        selmon = m;
        focus(nullptr);
    }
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
    Time lasttime = 0;
    while (dragstep(&lasttime, [&](int px, int py) {
        int nx = snapto(ocx + (px - x), WIDTH(c), selmon->wx, selmon->ww);
        int ny = snapto(ocy + (py - y), HEIGHT(c), selmon->wy, selmon->wh);
        if (!c->isfloating && !floatinglayout() &&
            (abs(nx - c->x) > static_cast<int>(snap) || abs(ny - c->y) > static_cast<int>(snap))) {
            togglefloating(nullptr);
        }
        if (floatinglayout() || c->isfloating) {
            resize(c, nx, ny, c->w, c->h, 1);
        }
    })) {
    }
    XUngrabPointer(dpy, CurrentTime);
    handover(c);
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
    XWarpPointer(dpy, None, c->win, 0, 0, 0, 0, clampcoord(c->w + c->bw - 1LL),
                 clampcoord(c->h + c->bw - 1LL));
    Time lasttime = 0;
    while (dragstep(&lasttime, [&](int px, int py) {
        int nw = std::max(px - ocx - 2 * c->bw + 1, 1);
        int nh = std::max(py - ocy - 2 * c->bw + 1, 1);
        if (c->mon->wx + nw >= selmon->wx && c->mon->wx + nw <= selmon->wx + selmon->ww &&
            c->mon->wy + nh >= selmon->wy && c->mon->wy + nh <= selmon->wy + selmon->wh) {
            if (!c->isfloating && !floatinglayout() &&
                (abs(nw - c->w) > static_cast<int>(snap) ||
                 abs(nh - c->h) > static_cast<int>(snap))) {
                togglefloating(nullptr);
            }
        }
        if (floatinglayout() || c->isfloating) {
            resize(c, c->x, c->y, nw, nh, 1);
        }
    })) {
    }
    XWarpPointer(dpy, None, c->win, 0, 0, 0, 0, clampcoord(c->w + c->bw - 1LL),
                 clampcoord(c->h + c->bw - 1LL));
    XUngrabPointer(dpy, CurrentTime);
    XEvent ev;
    while (XCheckMaskEvent(dpy, EnterWindowMask, &ev)) {
    }
    handover(c);
}
