// Key and button bindings: grabs and dispatch.
#include "input.h"

#include <X11/XKBlib.h>

#include <array>
#include <span>

#include "config.h"
#include "focus.h"
#include "layout.h"
#include "model.h"

unsigned int numlockmask = 0;
// numlockmask is read at the first grab, and again when the server reports that the modifier
// map or the keyboard map changed, not at every grab.
static bool numlockstale = true;

// The four lock variants every binding is grabbed with.
static std::array<unsigned int, 4> lockvariants() {
    return {0, LockMask, numlockmask, numlockmask | LockMask};
}

void updatenumlockmask() {
    numlockmask = 0;
    XModifierKeymap *modmap = XGetModifierMapping(dpy);
    KeyCode numlock = XKeysymToKeycode(dpy, XK_Num_Lock);
    for (int i = 0; i < 8; i++) {
        for (int j = 0; j < modmap->max_keypermod; j++) {
            KeyCode k = modmap->modifiermap[i * modmap->max_keypermod + j];
            // an empty slot holds keycode 0, which is no Num_Lock key even when the
            // keyboard has none
            if (k != 0 && k == numlock) {
                numlockmask = (1 << i);
            }
        }
    }
    XFreeModifiermap(modmap);
    numlockstale = false;
}

// The modifier map costs a round trip: read it only when it may have changed.
static void refreshnumlockmask() {
    if (numlockstale) {
        updatenumlockmask();
    }
}

static void grabtable(std::span<const Key> table) {
    for (const Key &key : table) {
        KeyCode code = XKeysymToKeycode(dpy, key.keysym);
        if (!code) {
            continue;
        }
        for (unsigned int mod : lockvariants()) {
            XGrabKey(dpy, code, key.mod | mod, root, True, GrabModeAsync, GrabModeAsync);
        }
    }
}

// The key table, and the keys of the switches that are on.
static std::array<std::span<const Key>, 3> keytables() {
    return {std::span<const Key>(keys),
            keepstate ? std::span<const Key>(keepstatekeys) : std::span<const Key>(),
            minimize ? std::span<const Key>(minimizekeys) : std::span<const Key>()};
}

void grabkeys() {
    refreshnumlockmask();
    XUngrabKey(dpy, AnyKey, AnyModifier, root);
    for (std::span<const Key> table : keytables()) {
        grabtable(table);
    }
}

// An unfocused client's window carries one grab, of every button with any modifiers: it takes
// the place of the bindings' grabs on the window (a grab replaces the grabs of before of the
// combinations it covers), so that a focus change sets it alone, and buttonpress tells a
// binding's press from another one. A focused client's carries the bindings' grabs alone.
void grabbuttons(Client *c, int focused, bool fresh) {
    if (!focused) {
        XGrabButton(dpy, AnyButton, AnyModifier, c->win, False, ButtonPressMask | ButtonReleaseMask,
                    GrabModeSync, GrabModeSync, None, None);
        return;
    }
    refreshnumlockmask();
    if (!fresh) {
        XUngrabButton(dpy, AnyButton, AnyModifier, c->win);
    }
    for (const Button &b : buttons) {
        if (b.click != ClickClientWindow) {
            continue;
        }
        for (unsigned int mod : lockvariants()) {
            XGrabButton(dpy, b.button, b.mask | mod, c->win, False,
                        ButtonPressMask | ButtonReleaseMask, GrabModeAsync, GrabModeSync, None,
                        None);
        }
    }
}

// The bindings' grabs of focused clients carry the lock variants of before: the flush sets
// them again. An unfocused client's grab holds every modifier, whatever Num Lock is.
static void regrabbuttons() {
    for (Monitor *m = mons; m; m = m->next) {
        for (Client *c = m->clients; c; c = c->next) {
            if (c->told.grabs == 1) {
                c->told.grabs = 2;
                markchanged(c);
            }
        }
    }
}

// Whether a grab of a binding on a client window, as grabbuttons makes it, takes a press of
// this button and state: the server compares the modifier keys held, not the buttons.
static bool grabbedpress(const Button &b, unsigned int button, unsigned int state) {
    if (b.click != ClickClientWindow || (b.button != AnyButton && b.button != button)) {
        return false;
    }
    if (b.mask & AnyModifier) {
        return true;
    }
    constexpr unsigned int modifierkeys = 0xff;
    for (unsigned int mod : lockvariants()) {
        if ((state & modifierkeys) == ((b.mask | mod) & modifierkeys)) {
            return true;
        }
    }
    return false;
}

static bool bindingpress(const XButtonPressedEvent *ev) {
    for (const Button &b : buttons) {
        if (grabbedpress(b, ev->button, ev->state)) {
            return true;
        }
    }
    return false;
}

void keypress(XEvent *e) {
    XKeyEvent *ev = &e->xkey;
    if (ev->send_event) {
        return;  // a client's copy: bindings run only from the server's own key events
    }
    // column 0, whatever modifiers are held: the unshifted keysym
    KeySym keysym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(ev->keycode), 0, 0);
    for (std::span<const Key> table : keytables()) {
        for (const Key &key : table) {
            if (keysym == key.keysym && CLEANMASK(key.mod) == CLEANMASK(ev->state) && key.func) {
                key.func(&key.arg);
            }
        }
    }
}

void buttonpress(XEvent *e) {
    unsigned int click = ClickRootWindow;
    XButtonPressedEvent *ev = &e->xbutton;
    if (ev->send_event) {
        return;  // a client's copy: a real press is never synthetic
    }

    // focus monitor if necessary
    Monitor *m = wintomon(ev->window);
    if (m && m != selmon) {
        unfocus(selmon->sel, 1);
        selmon = m;
        focus(nullptr);
    }
    if (Client *c = wintoclient(ev->window)) {
        focus(c);
        restack(selmon);
        // A binding's press is kiv's, as the grab of a focused client takes it: the pointer
        // goes on, the keyboard stays frozen until the buttons are released. Any other press
        // on an unfocused client goes on to the client. (A press that came through a
        // binding's grab froze no pointer: either asks nothing then.)
        XAllowEvents(dpy, bindingpress(ev) ? AsyncPointer : ReplayPointer, CurrentTime);
        click = ClickClientWindow;
    } else if (ev->window != root) {
        // a press that the grab of a window kiv has let go of since (reparented away, still
        // viewable) froze the pointer and keyboard: release it all the same
        XAllowEvents(dpy, ReplayPointer, CurrentTime);
    }
    for (const Button &b : buttons) {
        if (click == b.click && b.func && b.button == ev->button &&
            CLEANMASK(b.mask) == CLEANMASK(ev->state)) {
            b.func(&b.arg);
        }
    }
}

void mappingnotify(XEvent *e) {
    XMappingEvent *ev = &e->xmapping;
    if (ev->send_event) {
        // a client's copy: the mapping is as it was, and regrabbing every key would let
        // another client take one of them in between
        return;
    }
    XRefreshKeyboardMapping(ev);
    if (ev->request != MappingModifier && ev->request != MappingKeyboard) {
        return;
    }
    unsigned int before = numlockmask;
    updatenumlockmask();  // Num_Lock may sit on another key or modifier now
    bool moved = numlockmask != before;
    if (ev->request == MappingKeyboard || moved) {
        grabkeys();  // keycodes moved, or the Num Lock variants of every grab did
    }
    if (moved) {
        regrabbuttons();
    }
}
