// Client geometry: size hints, resizing, the fullscreen place, configure requests and the
// ConfigureNotify that tells a client its geometry.
#pragma once

#include "kiv.h"
#include "xutil.h"

// Fits a proposed geometry to the screen and the size hints; 1 when it differs from the record.
int applysizehints(Client *c, int *x, int *y, int *w, int *h, int interact);
void resize(Client *c, int x, int y, int w, int h, int interact);
void resizeclient(Client *c, int x, int y, int w, int h);
void configurerequest(XEvent *e);
// Gives fullscreen c its monitor's screen area: raised on screen when it is visible, else resized
// where it is hidden. The geometry from before fullscreen stays saved for its end.
void placefullscreen(Client *c);
int hiddenx(const Client *c);  // where a hidden client is kept (showhide, layout.h)
// Gives c's window its recorded geometry where a hidden client is kept.
void resizehidden(Client *c);
// What a configure request of c's asks, served as one is (also for _NET_MOVERESIZE_WINDOW).
void configureclient(Client *c, const XConfigureRequestEvent *ev);
// c's recorded geometry as the protocol carries it, and the ConfigureNotify that tells the
// client so, sent now (what the flush sends when it changed, and what answers a request).
Place recordedplace(const Client *c);
void configure(Client *c);

// num / den as IEEE division gives it, without dividing by zero: a zero denominator gives an
// infinite ratio of num's sign, or not a number when num is 0 too.
float ratio(float num, float den);
