// The input focus, the focus stack and focus following the pointer.
#include "focus.h"

#include "config.h"
#include "layout.h"
#include "model.h"
#include "props.h"

// What focus and unfocus decide is kept in the records at once: the selection and the focus
// stack, and what the server is to be told (each client's border colour and button grabs,
// the input focus to give and the WM_TAKE_FOCUS offers, in `pending`). The flush sends it
// (defer.cpp), so that a burst that focuses each of 100 new windows in turn tells every window
// once, what the last decision about it says. WM_TAKE_FOCUS offers are messages, not state:
// each one goes, in order, after the input focus.
namespace {
// With the button grabs, which are set beside it: the client is marked changed for both.
void setborder(Client *c, bool selected) {
    c->border = selected ? SchemeSelected : SchemeNormal;
    markchanged(c);
}

// ewmhdesktops: the window _NET_ACTIVE_WINDOW is to name once the flush sends the focus.
void nameactive(Window w) {
    if (ewmhdesktops) {
        pending.active = w;
        pending.activedue = true;
    }
}
}  // namespace

void focus(Client *c) {
    if (!c || !ISVISIBLE(c)) {
        for (c = selmon->stack; c && !ISVISIBLE(c); c = c->snext) {
        }
    }
    if (selmon->sel && selmon->sel != c) {
        unfocus(selmon->sel, 0);
    }
    if (!c) {
        pending.focus = root;
        nameactive(None);
        selmon->sel = nullptr;
        return;
    }
    if (c->mon != selmon) {
        selmon = c->mon;
    }
    if (c->isurgent) {
        seturgent(c, 0);
    }
    detachstack(c);
    attachstack(c);
    if (c->isoverlay) {
        c->focusgrabs = false;  // selected, but the keyboard focus stays where it is
        if (pending.active != c->win) {
            nameactive(None);  // unless a FocusIn handed it the focus before
        }
    } else {
        c->focusgrabs = true;
        setfocus(c);
    }
    setborder(c, true);
    selmon->sel = c;
}

void unfocus(Client *c, int focusroot) {
    if (!c) {
        return;
    }
    c->focusgrabs = false;
    setborder(c, false);
    if (focusroot) {
        pending.focus = root;
        nameactive(None);
    }
}

void setfocus(Client *c) {
    nameactive(c->win);
    if (!c->neverfocus) {
        pending.focus = c->win;
    }
    if (c->cantakefocus) {
        pending.takefocus.push_back(c);
    }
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
    XMotionEvent *ev = &e->xmotion;
    if (ev->window != root || ev->send_event) {
        return;
    }
    Monitor *m = recttomon(ev->x_root, ev->y_root, 1, 1);
    if (m != motionmon && motionmon) {
        unfocus(selmon->sel, 1);
        selmon = m;
        focus(nullptr);
    }
    motionmon = m;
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
