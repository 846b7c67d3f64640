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
void grabbuttons(Client *c, int focused);
void keypress(XEvent *e);
void buttonpress(XEvent *e);
void mappingnotify(XEvent *e);
