// Client geometry: size hints, resizing and configure requests.
#pragma once

#include "kiv.h"
#include "xutil.h"

// Fits a proposed geometry to the screen and the size hints; 1 when it differs from the record.
int applysizehints(Client *c, int *x, int *y, int *w, int *h, int interact);
void resize(Client *c, int x, int y, int w, int h, int interact);
void resizeclient(Client *c, int x, int y, int w, int h);
void configurerequest(XEvent *e);

// num / den as IEEE division gives it, without dividing by zero: a zero denominator gives an
// infinite ratio of num's sign, or not a number when num is 0 too.
float ratio(float num, float den);
