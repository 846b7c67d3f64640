// The input focus, the focus stack and focus following the pointer.
#pragma once

#include "kiv.h"

void focus(Client *c);
void unfocus(Client *c, int focusroot);
void setfocus(Client *c);
// Tells the server what the focus decided since it was last told (see focus.cpp).
void tellfocus();
bool focuspending();                // something is to be told
void untell(Client *c, bool live);  // c goes: a live window is told its border colour now
int send_clientmessage(Client *c, Atom proto);
void focusin(XEvent *e);
void enternotify(XEvent *e);
void motionnotify(XEvent *e);
void focusstack(const Arg *arg);
void focusmon(const Arg *arg);
