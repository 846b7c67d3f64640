// Arrangement: showing and hiding, the tile and monocle layouts, stacking, layout commands.
// Everything here writes the records only; the flush (defer.cpp) sends it.
#pragma once

#include <vector>

#include "kiv.h"

void arrange(Monitor *m);  // none: every monitor, with no restack
void arrangemon(Monitor *m);
void showhide(Client *c);
int hiddenx(const Client *c);  // where showhide puts a hidden client
void restack(Monitor *m);
void raisewindow(Window w);  // to the top of the stacking order wanted
void tile(Monitor *m);
void monocle(Monitor *m);
void updatebarpos(Monitor *m);
void setlayout(const Arg *arg);
void setmfact(const Arg *arg);
void incnmaster(const Arg *arg);
void togglebar(const Arg *arg);
