// The input focus, the focus stack and focus following the pointer.
#include "focus.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

#include "client.h"
#include "drw.h"
#include "input.h"
#include "layout.h"
#include "model.h"
#include "props.h"
#include "xutil.h"

// What focus and unfocus decide is kept in the model at once (the selection, the focus
// stack) and told to the server later: the border colours, the button grabs, the input focus
// with _NET_ACTIVE_WINDOW. kiv tells it once the events it has read are served (tellfocus,
// from idle), so that a burst that focuses each of 100 new windows in turn tells every window
// once, what the last decision about it says. Nothing in kiv reads any of it back from the
// server. The WM_TAKE_FOCUS messages are not state but messages: each one goes, in order,
// after the input focus.
namespace {
enum Tell : unsigned char { TellBorder = 1, TellGrabs = 2 };
std::vector<Client *> told;  // the clients with something to tell, in the order first decided
// The input focus to give: None for none decided, the root for the root, else a client's
// window. The clients to send WM_TAKE_FOCUS, oldest first.
Window inputto = None;
std::vector<Client *> takefocusto;

void tell(Client *c, Tell what) {
    if (!c->tell) {
        told.push_back(c);
    }
    c->tell |= what;
}

void tellborder(Client *c, bool selected) {
    c->tellselected = selected;
    tell(c, TellBorder);
}

void tellgrabs(Client *c, bool focused) {
    c->tellfocused = focused;
    tell(c, TellGrabs);
}

void sendborder(const Client *c) {
    XSetWindowBorder(dpy, c->win,
                     scheme[c->tellselected ? SchemeSelected : SchemeNormal][ColorBorder].pixel);
}

void focusonroot() {
    inputto = root;
}

// Steps run one at a time (deferarrange 0) tell at once.
void tellnow() {
    if (!deferarrange) {
        tellfocus();
    }
}
}  // namespace

void tellfocus() {
    if (!focuspending()) {
        return;
    }
    // a window reported destroyed in an event not served yet is told nothing: its id may be
    // another window's by now
    std::vector<Window> doomed = pendingdestroys();
    auto live = [&](Window w) {
        return std::find(doomed.begin(), doomed.end(), w) == doomed.end();
    };
    for (Client *c : told) {
        if (live(c->win)) {
            if (c->tell & TellBorder) {
                sendborder(c);
            }
            if (c->tell & TellGrabs) {
                grabbuttons(c, c->tellfocused);
            }
        }
        c->tell = 0;
    }
    told.clear();
    if (inputto == root) {
        XSetInputFocus(dpy, root, RevertToPointerRoot, CurrentTime);
        XDeleteProperty(dpy, root, netatom[NetActiveWindow]);
    } else if (inputto != None && live(inputto)) {
        XSetInputFocus(dpy, inputto, RevertToPointerRoot, CurrentTime);
        XChangeProperty(dpy, root, netatom[NetActiveWindow], XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&inputto), 1);
    }
    for (Client *c : takefocusto) {
        if (live(c->win)) {
            send_clientmessage(c, wmatom[WMTakeFocus]);
        }
    }
    inputto = None;
    takefocusto.clear();
}

bool focuspending() {
    return !told.empty() || inputto != None || !takefocusto.empty();
}

void untell(Client *c, bool live) {
    if (c->tell) {
        if (live && (c->tell & TellBorder)) {
            sendborder(c);  // a released window keeps the colour it was last given
        }
        std::erase(told, c);
        c->tell = 0;
    }
    if (inputto == c->win) {
        inputto = None;
    }
    std::erase(takefocusto, c);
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
        tellnow();
        return;
    }
    if (c->mon != selmon) {
        selmon = c->mon;
    }
    if (c->isurgent) {
        // a window reported destroyed is still chosen until its report is served, but gets
        // nothing: its id may be another window's by now
        if (destroypending(c->win)) {
            c->isurgent = 0;
        } else {
            seturgent(c, 0);
        }
    }
    detachstack(c);
    attachstack(c);
    if (c->isoverlay) {
        tellgrabs(c, false);  // selected, but the keyboard focus stays where it is
    } else {
        tellgrabs(c, true);
        setfocus(c);
    }
    tellborder(c, true);
    selmon->sel = c;
    tellnow();
}

void unfocus(Client *c, int focusroot) {
    if (!c) {
        return;
    }
    tellgrabs(c, false);
    tellborder(c, false);
    if (focusroot) {
        focusonroot();
    }
    tellnow();
}

void setfocus(Client *c) {
    if (!c->neverfocus) {
        inputto = c->win;
    }
    if (c->cantakefocus) {
        takefocusto.push_back(c);
    }
    tellnow();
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
