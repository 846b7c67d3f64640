// Window properties, hints and the client messages kiv understands.
#include "props.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstring>

#include "config.h"
#include "ctl.h"
#include "dock.h"
#include "ewmh.h"
#include "fetch.h"
#include "focus.h"
#include "geom.h"
#include "layout.h"
#include "model.h"
#include "queue.h"
#include "stacking.h"
#include "states.h"
#include "xutil.h"

char stext[256];

static const char broken[] = "broken";

int gettextprop(Window w, Atom atom, char *text, unsigned int size) {
    if (!text || size == 0) {
        return 0;
    }
    return textprop(getproperty(w, atom, AnyPropertyType, textlength), text, size);
}

void settitle(Client *c, const Property &netname, const Property &name) {
    if (!textprop(netname, c->name, sizeof c->name)) {
        textprop(name, c->name, sizeof c->name);
    }
    if (c->name[0] == '\0') {  // hack to mark broken clients
        strcpy(c->name, broken);
    }
}

void updatetitle(Client *c) {
    // both names in one batch: WM_NAME is needed when _NET_WM_NAME is absent or empty
    Fetch f;
    fetchstart(f, c->win, false, propbit(PropNetName) | propbit(PropName));
    Property netname = fetchprop(f, PropNetName);
    settitle(c, netname, fetchprop(f, PropName));
}

void updatestatus() {
    if (!gettextprop(root, XA_WM_NAME, stext, sizeof stext)) {
        strcpy(stext, VERSION);
    }
}

void setsizehints(Client *c, const Property &p) {
    XSizeHints size{};
    if (!sizehints(p, &size)) {
        size.flags = PSize;  // size is uninitialized, ensure that size.flags aren't used
    }
    if (size.flags & PBaseSize) {
        c->basew = size.base_width;
        c->baseh = size.base_height;
    } else if (size.flags & PMinSize) {
        c->basew = size.min_width;
        c->baseh = size.min_height;
    } else {
        c->basew = c->baseh = 0;
    }
    if (size.flags & PResizeInc) {
        c->incw = size.width_inc;
        c->inch = size.height_inc;
    } else {
        c->incw = c->inch = 0;
    }
    if (size.flags & PMaxSize) {
        c->maxw = size.max_width;
        c->maxh = size.max_height;
    } else {
        c->maxw = c->maxh = 0;
    }
    if (size.flags & PMinSize) {
        c->minw = size.min_width;
        c->minh = size.min_height;
    } else if (size.flags & PBaseSize) {
        c->minw = size.base_width;
        c->minh = size.base_height;
    } else {
        c->minw = c->minh = 0;
    }
    if (size.flags & PAspect) {
        c->mina =
            ratio(static_cast<float>(size.min_aspect.y), static_cast<float>(size.min_aspect.x));
        c->maxa =
            ratio(static_cast<float>(size.max_aspect.x), static_cast<float>(size.max_aspect.y));
    } else {
        c->maxa = c->mina = 0.0f;
    }
    c->isfixed = (c->maxw && c->maxh && c->maxw == c->minw && c->maxh == c->minh);
}

void updatesizehints(Client *c) {
    setsizehints(c, getprop(c->win, PropNormalHints));
}

void setwmhints(Client *c, const Property &p) {
    XWMHints wmh;
    if (!(c->hashints = wmhints(p, &wmh))) {
        return;
    }
    c->hints = wmh;
    // an urgency kiv decided and has not written yet goes into what was read
    bool urgent = c->hintdue ? c->urgenthint : (wmh.flags & XUrgencyHint) != 0;
    if (c == selmon->sel && urgent) {
        urgenthint(c, false);
    } else if (!c->hintdue) {
        markurgent(c, urgent || c->attention ? 1 : 0);  // attention: ewmhdesktops
    }
    if (wmh.flags & InputHint) {
        c->neverfocus = !wmh.input;
    } else {
        c->neverfocus = 0;
    }
}

void updatewmhints(Client *c) {
    setwmhints(c, getprop(c->win, PropHints));
}

void setprotocols(Client *c, const Property &p) {
    c->cantakefocus = c->candelete = 0;
    for (Atom a : protocols(p)) {
        c->cantakefocus = c->cantakefocus || a == wmatom[WMTakeFocus];
        c->candelete = c->candelete || a == wmatom[WMDelete];
    }
}

void updateprotocols(Client *c) {
    setprotocols(c, getprop(c->win, PropProtocols));
}

Atom getatomprop(Client *c, Atom prop) {
    return firstatom(getproperty(c->win, prop, XA_ATOM, 4));
}

void setwindowtype(Client *c, const Property &state, const Property &wtype) {
    if (firstatom(state) == netatom[NetWMFullscreen]) {
        setfullscreen(c, 1);
    }
    if (floattypes) {
        ewmhwindowtype(c, wtype);
    } else if (firstatom(wtype) == netatom[NetWMWindowTypeDialog]) {
        c->isfloating = 1;
    }
}

void updatewindowtype(Client *c) {
    Fetch f;
    fetchstart(f, c->win, false, propbit(PropNetState) | propbit(PropNetType));
    Property state = fetchprop(f, PropNetState);
    setwindowtype(c, state, fetchprop(f, PropNetType));
}

void setfullscreen(Client *c, int fullscreen) {
    markchanged(c);  // the flush writes _NET_WM_STATE (ewmh.cpp)
    if (fullscreen && !c->isfullscreen) {
        c->isfullscreen = 1;
        c->oldstate = c->isfloating;
        c->fullscreenbw = c->bw;  // oldbw stays the window's own, for its release
        c->bw = 0;
        c->isfloating = 1;
        c->oldx = c->x;
        c->oldy = c->y;
        c->oldw = c->w;
        c->oldh = c->h;
        placefullscreen(c);
    } else if (!fullscreen && c->isfullscreen) {
        c->isfullscreen = 0;
        c->isfloating = c->oldstate;
        c->bw = c->fullscreenbw;
        c->x = c->oldx;
        c->y = c->oldy;
        c->w = c->oldw;
        c->h = c->oldh;
        if (ISVISIBLE(c)) {
            resizeclient(c, c->x, c->y, c->w, c->h);
        } else {
            resizehidden(c);
        }
        arrange(c->mon);
    }
}

// The slots to read again for a change of atom on c's window.
static unsigned int changedslots(const Client *c, Atom atom) {
    switch (atom) {
        case XA_WM_TRANSIENT_FOR:
            return c->isfloating ? 0 : propbit(PropTransient);  // a floating one stays so
        case XA_WM_NORMAL_HINTS:
            return propbit(PropNormalHints);
        case XA_WM_HINTS:
            return propbit(PropHints);
        case XA_WM_NAME:
            return propbit(PropNetName) | propbit(PropName);
        default:
            break;
    }
    if (atom == netatom[NetWMName]) {
        return propbit(PropNetName) | propbit(PropName);
    }
    if (atom == wmatom[WMProtocols]) {
        return propbit(PropProtocols);
    }
    if (atom == netatom[NetWMWindowType]) {
        return propbit(PropNetState) | propbit(PropNetType);
    }
    return 0;
}

void propertynotify(XEvent *e) {
    XPropertyEvent *ev = &e->xproperty;
    if (ev->window == root && ev->atom == XA_WM_NAME) {
        updatestatus();
        return;
    }
    if (dockproperty(ev)) {
        return;  // a dock's struts, read again with the next batch if they changed
    }
    Client *c = wintoclient(ev->window);
    if (c && ev->atom == wmatom[WMProtocols] && ev->state == PropertyDelete) {
        // kept for the focus and the kill; a deleted property lists nothing, with no question
        c->cantakefocus = c->candelete = 0;
    }
    if (ev->state == PropertyDelete) {
        return;  // ignore
    }
    if (!c) {
        return;
    }
    // a property kiv reads nothing of (its own WM_STATE, say) asks for no batch and no wait
    if (unsigned int slots = changedslots(c, ev->atom)) {
        rereadlater(c, slots);
    }
}

// A window that became a notification lies on every tag now, where it asked to be: the
// arrangement never places an overlay, so it is placed here, also when it was hidden.
static void shownotification(Client *c) {
    c->at = {clampcoord(c->x), clampcoord(c->y), clampsize(c->w), clampsize(c->h), c->bw};
    c->placedue = true;
    markchanged(c);
    raisewindow(c->win);
    arrange(c->mon);
}

// What a batch read of c's properties changes, as the handler of each change would have:
// every slot read is the value the server has now.
static void rereadone(Client *c, unsigned int props, Fetch &f) {
    auto has = [props](PropSlot s) { return (props & propbit(s)) != 0; };
    Window trans;
    if (has(PropProtocols)) {
        setprotocols(c, fetchprop(f, PropProtocols));
    }
    if (has(PropHints)) {
        setwmhints(c, fetchprop(f, PropHints));
    }
    if (has(PropNormalHints)) {
        setsizehints(c, fetchprop(f, PropNormalHints));
    }
    if (has(PropTransient) && !c->isfloating && transientfor(fetchprop(f, PropTransient), &trans)) {
        c->transientfor = wintoclient(trans) ? trans : None;
        if ((c->isfloating = c->transientfor != None)) {
            arrange(c->mon);
        }
    }
    if (has(PropNetType)) {
        Property state = fetchprop(f, PropNetState);
        bool notification = c->isnotification;
        setwindowtype(c, state, fetchprop(f, PropNetType));
        if (c->isnotification && !notification) {
            shownotification(c);
        }
    }
    if (has(PropNetName)) {
        Property netname = fetchprop(f, PropNetName);
        settitle(c, netname, fetchprop(f, PropName));
    }
}

void rereadnoted() {
    endchangerun();
    docksreread();
    if (!rereadsdue()) {
        return;
    }
    for (Reread &r : fetchrereads()) {
        if (r.c) {
            rereadone(r.c, r.props, *r.f);
        }
    }
}

void clientmessage(XEvent *e) {
    XClientMessageEvent *cme = &e->xclient;
    // only a format-32 message holds the longs that every message kiv knows is read as: the
    // bytes of another format would be read in the layout of the host's long
    if (cme->format != 32 || ewmhmessage(cme) || ctlmessage(cme)) {
        return;
    }
    Client *c = wintoclient(cme->window);
    if (!c) {
        return;
    }
    if (cme->message_type == netatom[NetWMState]) {
        if (static_cast<Atom>(cme->data.l[1]) == netatom[NetWMFullscreen] ||
            static_cast<Atom>(cme->data.l[2]) == netatom[NetWMFullscreen]) {
            setfullscreen(
                c, (cme->data.l[0] == 1 /* _NET_WM_STATE_ADD    */
                    || (cme->data.l[0] == 2 /* _NET_WM_STATE_TOGGLE */ && !c->isfullscreen)));
        }
        askstates(c, cme);  // the other states, with their switches
    } else if (cme->message_type == netatom[NetActiveWindow]) {
        unminimize(c);  // minimize: an activation shows a minimised window
        if (c != selmon->sel && !c->isurgent) {
            seturgent(c, 1);
        }
    } else {
        askchangestate(c, cme);
    }
}
