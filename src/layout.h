// Arrangement: showing and hiding, the tile and monocle layouts, stacking, layout commands.
// Everything here writes the records only; the flush (defer.cpp) sends it.
#pragma once

#include <vector>

#include "actions.h"
#include "kiv.h"

void arrange(Monitor *m);  // none: every monitor, with no restack
void arrangemon(Monitor *m);
void showhide(Client *c);
void restack(Monitor *m);
void updatebarpos(Monitor *m);
