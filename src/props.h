// Window properties, hints, the client messages kiv understands and the WM_PROTOCOLS messages
// it sends.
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
void seturgent(Client *c, int urg);
// Writes the urgency hint that seturgent or setwmhints decided, where it changes WM_HINTS
// (from the flush).
void sendhints(Client *c);
Atom getatomprop(Client *c, Atom prop);
void setwindowtype(Client *c, const Property &state, const Property &wtype);
void updatewindowtype(Client *c);
void setfullscreen(Client *c, int fullscreen);
// Gives fullscreen c its monitor's screen area: raised on screen when it is visible, else resized
// where it is hidden. The geometry from before fullscreen stays saved for its end.
void placefullscreen(Client *c);
void propertynotify(XEvent *e);
// Reads what changed since the last time in one batch, and applies it (rereadlater in
// queue.h): before kiv serves anything but a property change, and before it flushes.
void rereadnoted();
void clientmessage(XEvent *e);
// Sends c the WM_PROTOCOLS message of proto when c lists it; whether it did.
int send_clientmessage(Client *c, Atom proto);
