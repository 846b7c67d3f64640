// Window properties, hints and the client messages kiv understands.
#pragma once

#include "kiv.h"

struct Property;

extern char stext[256];

int gettextprop(Window w, Atom atom, char *text, unsigned int size);
// The set* forms apply properties already read (at adoption, in one batch); the update* forms
// read them first.
void settitle(Client *c, const Property &netname, const Property &name);
void updatetitle(Client *c);
void updatestatus();
void setsizehints(Client *c, const Property &p);
void updatesizehints(Client *c);
void setwmhints(Client *c, const Property &p);
void updatewmhints(Client *c);
void setprotocols(Client *c, const Property &p);
void updateprotocols(Client *c);
Atom getatomprop(Client *c, Atom prop);
void setwindowtype(Client *c, const Property &state, const Property &wtype);
void updatewindowtype(Client *c);
void setfullscreen(Client *c, int fullscreen);
void propertynotify(XEvent *e);
// Reads what changed since the last time in one batch, and applies it (rereadlater in
// queue.h): before kiv serves anything but a property change, and before it flushes.
void rereadnoted();
void clientmessage(XEvent *e);
