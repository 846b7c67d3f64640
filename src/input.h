// Key and button bindings: grabs and dispatch.
#pragma once

#include "kiv.h"

extern unsigned int numlockmask;

inline unsigned int CLEANMASK(unsigned int mask) {
    return mask & ~(numlockmask | LockMask) &
           (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask);
}

void updatenumlockmask();  // reads the modifier map now; the grabs read it only after a change
void grabkeys();
// fresh: kiv has grabbed nothing on the window yet, so there is nothing to release first
void grabbuttons(Client *c, int focused, bool fresh = false);
void keypress(XEvent *e);
void buttonpress(XEvent *e);
void mappingnotify(XEvent *e);
