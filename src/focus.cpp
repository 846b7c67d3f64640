// The input focus, the focus stack and focus following the pointer; urgency, and the
// WM_PROTOCOLS messages kiv sends.
#include "focus.h"

#include "config.h"
#include "layout.h"
#include "model.h"
#include "xutil.h"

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
    markinlayer(c);
}

// ewmhdesktops: the window _NET_ACTIVE_WINDOW is to name once the flush sends the focus.
void nameactive(Window w) {
    if (ewmhdesktops) {
        pending.active = w;
        pending.activedue = true;
    }
}

// c, on top of the focus stack, is the selected monitor's selection, with the focus.
void selectfocused(Client *c) {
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
    selectfocused(c);
}

void focuskept(Client *c) {
    if (selmon->sel && selmon->sel != c) {
        unfocus(selmon->sel, 0);
    }
    if (c->isurgent) {
        seturgent(c, 0);
    }
    selectfocused(c);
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
    Client *sel = selmon->sel;
    if (!sel || ev->window == sel->win) {
        return;
    }
    // Made before the server carried out kiv's last focus request, which gave sel the focus
    // and came after it: the report is out of date (the release of a bound key, say, that the
    // server served before that request), and the request stands.
    if (pending.focus == None && focustold.win == sel->win &&
        serialafter(focustold.serial, ev->serial)) {
        return;
    }
    setfocus(sel);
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

// ---------------------------------------------------------------------------------------------
// Urgency and the WM_PROTOCOLS messages.

// Sets c's urgency flag; focusurgent goes to the client that became urgent last.
void markurgent(Client *c, int urg) {
    static unsigned long urgencies;
    if (urg && !c->isurgent) {
        c->urgentorder = ++urgencies;
    }
    if (ewmhdesktops && (urg != 0) != (c->isurgent != 0)) {
        markinlayer(c);  // published as _NET_WM_STATE_DEMANDS_ATTENTION
    }
    if ((urg != 0) != (c->isurgent != 0)) {
        marktags();
    }
    c->isurgent = urg;
}

// The urgency hint the flush is to write into c's WM_HINTS, as kept.
void urgenthint(Client *c, bool urgent) {
    c->hintdue = true;
    c->urgenthint = urgent;
    markchanged(c);
}

// The hints are those kept from the last read (adoption and every change of the property):
// no urgency change waits for the server.
void seturgent(Client *c, int urg) {
    if (!urg) {
        c->attention = 0;  // focused: what the client asked by its state is answered too
    }
    markurgent(c, urg);
    if (c->hashints) {
        urgenthint(c, urg != 0);
    }
}

void sendhints(Client *c) {
    if (!c->hintdue) {
        return;
    }
    c->hintdue = false;
    long flags = c->urgenthint ? (c->hints.flags | XUrgencyHint) : (c->hints.flags & ~XUrgencyHint);
    if (c->hashints && flags != c->hints.flags) {
        c->hints.flags = flags;
        XSetWMHints(dpy, c->win, &c->hints);
    }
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
