// Arrangement: showing and hiding, the tile and monocle layouts, stacking, layout commands.
// Everything here writes the records only; the flush (defer.cpp) sends it.
#pragma once

#include <vector>

#include "kiv.h"

void arrange(Monitor *m);  // none: every monitor, with no restack
void arrangemon(Monitor *m);
void showhide(Client *c);
void restack(Monitor *m);
void tile(Monitor *m);
void monocle(Monitor *m);
void updatebarpos(Monitor *m);
void setlayout(const Arg *arg);
void setmfact(const Arg *arg);
void incnmaster(const Arg *arg);
void togglebar(const Arg *arg);
