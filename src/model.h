// Client and monitor records: lookups and list operations.
#pragma once

#include "kiv.h"

Monitor *createmon();
void cleanupmon(Monitor *mon);
void attach(Client *c);
void attachstack(Client *c);
void detach(Client *c);
void detachstack(Client *c);
Client *nexttiled(Client *c);
Client *wintoclient(Window w);
Monitor *wintomon(Window w);
Monitor *recttomon(int x, int y, int w, int h);
Monitor *dirtomon(int dir);
int getrootptr(int *x, int *y);
