// Window properties, hints and the client messages kiv understands.
#pragma once

#include "kiv.h"

extern char stext[256];

int gettextprop(Window w, Atom atom, char *text, unsigned int size);
void updatetitle(Client *c);
void updatestatus();
void updatesizehints(Client *c);
void updatewmhints(Client *c);
void updateprotocols(Client *c);
void seturgent(Client *c, int urg);
Atom getatomprop(Client *c, Atom prop);
void updatewindowtype(Client *c);
void setfullscreen(Client *c, int fullscreen);
// Gives fullscreen c its monitor's screen area: raised on screen when it is visible, else resized
// where it is hidden. The geometry from before fullscreen stays saved for its end.
void placefullscreen(Client *c);
void propertynotify(XEvent *e);
void clientmessage(XEvent *e);
