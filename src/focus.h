// The input focus, the focus stack and focus following the pointer; urgency, and the
// WM_PROTOCOLS messages kiv sends.
#pragma once

#include "actions.h"
#include "kiv.h"

void focus(Client *c);
// focus(c) for a client shown on the selected monitor, but for its move to the top of the focus
// stack, which the caller keeps (a run of activations, activate.h).
void focuskept(Client *c);
void unfocus(Client *c, int focusroot);
void setfocus(Client *c);
void focusin(XEvent *e);
void enternotify(XEvent *e);
void motionnotify(XEvent *e);

// Urgency: the flag kiv keeps (focusurgent goes to the client that became urgent last), and
// the hint in WM_HINTS, kept from the reads of the property and written by the flush.
void markurgent(Client *c, int urg);      // the flag alone
void urgenthint(Client *c, bool urgent);  // the hint the flush is to write
void seturgent(Client *c, int urg);       // both, where the window has WM_HINTS
void sendhints(Client *c);                // from the flush: the hint, where it changes WM_HINTS
// Sends c the WM_PROTOCOLS message of proto when c lists it; whether it did.
int send_clientmessage(Client *c, Atom proto);
