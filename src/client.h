// Adopting and releasing windows; WM_STATE and _NET_CLIENT_LIST.
#pragma once

#include "kiv.h"

void manage(Window w, XWindowAttributes *wa);
void unmanage(Client *c, int destroyed);
void maprequest(XEvent *e);
void unmapnotify(XEvent *e);
void destroynotify(XEvent *e);
void setclientstate(Client *c, long state);
long getstate(Window w);
void updateclientlist();
