// The input focus, the focus stack and focus following the pointer.
#pragma once

#include "kiv.h"

void focus(Client *c);
void unfocus(Client *c, int focusroot);
void setfocus(Client *c);
void focusin(XEvent *e);
void enternotify(XEvent *e);
void motionnotify(XEvent *e);
void focusstack(const Arg *arg);
void focusmon(const Arg *arg);
