// Arrangement: showing and hiding, the tile and monocle layouts, stacking, layout commands.
#pragma once

#include "kiv.h"

void arrange(Monitor *m);
void arrangemon(Monitor *m);
void showhide(Client *c);
int hiddenx(const Client *c);  // where showhide puts a hidden client
void restack(Monitor *m);
void tile(Monitor *m);
void monocle(Monitor *m);
void updatebarpos(Monitor *m);
void setlayout(const Arg *arg);
void setmfact(const Arg *arg);
void incnmaster(const Arg *arg);
void togglebar(const Arg *arg);
