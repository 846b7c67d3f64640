// The input focus, the focus stack and focus following the pointer.
#include "focus.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "client.h"
#include "drw.h"
#include "input.h"
#include "layout.h"
#include "model.h"
#include "props.h"
#include "xutil.h"

static void focusonroot() {
    XSetInputFocus(dpy, root, RevertToPointerRoot, CurrentTime);
    XDeleteProperty(dpy, root, netatom[NetActiveWindow]);
}

void focus(Client *c) {
    if (!c || !ISVISIBLE(c)) {
        for (c = selmon->stack; c && !ISVISIBLE(c); c = c->snext) {
        }
    }
    if (selmon->sel && selmon->sel != c) {
        unfocus(selmon->sel, 0);
    }
    if (!c) {
        focusonroot();
        selmon->sel = nullptr;
        return;
    }
    if (c->mon != selmon) {
        selmon = c->mon;
    }
    // a window reported destroyed is still chosen until its report is served, but gets nothing:
    // its id may be another window's by now
    bool live = !destroypending(c->win);
    if (c->isurgent) {
        if (live) {
            seturgent(c, 0);
        } else {
            c->isurgent = 0;
        }
    }
    detachstack(c);
    attachstack(c);
    if (!live) {
    } else if (c->isoverlay) {
        grabbuttons(c, 0);  // selected, but the keyboard focus stays where it is
    } else {
        grabbuttons(c, 1);
        setfocus(c);
    }
    if (live) {
        XSetWindowBorder(dpy, c->win, scheme[SchemeSelected][ColorBorder].pixel);
    }
    selmon->sel = c;
}

void unfocus(Client *c, int focusroot) {
    if (!c) {
        return;
    }
    if (!destroypending(c->win)) {  // else its id may be another window's by now
        grabbuttons(c, 0);
        XSetWindowBorder(dpy, c->win, scheme[SchemeNormal][ColorBorder].pixel);
    }
    if (focusroot) {
        focusonroot();
    }
}

void setfocus(Client *c) {
    if (!c->neverfocus) {
        XSetInputFocus(dpy, c->win, RevertToPointerRoot, CurrentTime);
        XChangeProperty(dpy, root, netatom[NetActiveWindow], XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&c->win), 1);
    }
    send_clientmessage(c, wmatom[WMTakeFocus]);
}

// The client's protocols are those kept from its WM_PROTOCOLS (read at adoption and at every
// change of the property), so that no focus change waits for the server.
int send_clientmessage(Client *c, Atom proto) {
    bool listed = (proto == wmatom[WMTakeFocus] && c->cantakefocus) ||
                  (proto == wmatom[WMDelete] && c->candelete);
    if (!listed) {
        return 0;
    }
    XEvent ev{};
    ev.type = ClientMessage;
    ev.xclient.window = c->win;
    ev.xclient.message_type = wmatom[WMProtocols];
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(proto);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, c->win, False, NoEventMask, &ev);
    return 1;
}

// there are some broken focus acquiring clients needing extra handling
void focusin(XEvent *e) {
    XFocusChangeEvent *ev = &e->xfocus;
    if (selmon->sel && ev->window != selmon->sel->win) {
        setfocus(selmon->sel);
    }
}

void enternotify(XEvent *e) {
    XCrossingEvent *ev = &e->xcrossing;
    if (ev->send_event) {
        return;  // a client's copy: only the server's tell where the pointer went
    }
    if ((ev->mode != NotifyNormal || ev->detail == NotifyInferior) && ev->window != root) {
        return;
    }
    Client *c = wintoclient(ev->window);
    Monitor *m;
    if (!c && ev->window == root) {
        m = recttomon(ev->x_root, ev->y_root, 1, 1);  // the server says where: no need to ask
    } else {
        m = c ? c->mon : wintomon(ev->window);
    }
    if (m != selmon) {
        unfocus(selmon->sel, 1);
        selmon = m;
    } else if (!c || c == selmon->sel) {
        return;
    }
    focus(c);
}

void motionnotify(XEvent *e) {
    static Monitor *mon = nullptr;
    XMotionEvent *ev = &e->xmotion;
    if (ev->window != root || ev->send_event) {
        return;
    }
    Monitor *m = recttomon(ev->x_root, ev->y_root, 1, 1);
    if (m != mon && mon) {
        unfocus(selmon->sel, 1);
        selmon = m;
        focus(nullptr);
    }
    mon = m;
}

void focusstack(const Arg *arg) {
    Client *c = nullptr, *i;
    if (!selmon->sel) {
        return;
    }
    if (arg->i > 0) {
        for (c = selmon->sel->next; c && !ISVISIBLE(c); c = c->next) {
        }
        if (!c) {
            for (c = selmon->clients; c && !ISVISIBLE(c); c = c->next) {
            }
        }
    } else {
        for (i = selmon->clients; i != selmon->sel; i = i->next) {
            if (ISVISIBLE(i)) {
                c = i;
            }
        }
        if (!c) {
            for (; i; i = i->next) {
                if (ISVISIBLE(i)) {
                    c = i;
                }
            }
        }
    }
    if (c) {
        focus(c);
        restack(selmon);
    }
}

void focusmon(const Arg *arg) {
    if (!mons->next) {
        return;
    }
    Monitor *m = dirtomon(arg->i);
    if (m == selmon) {
        return;
    }
    unfocus(selmon->sel, 0);
    selmon = m;
    focus(nullptr);
}
