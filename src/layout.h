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
// floatabove, docks: the layers of every monitor's windows kept in a stacking order wanted
// (wantedstacking's last pass)
void keeplayers(std::vector<Window> &order);
bool layerschanged();        // since the last call: the flush is to send the stacking anew
void raisewindow(Window w);  // to the top of the stacking order wanted
void tile(Monitor *m);
void monocle(Monitor *m);
void updatebarpos(Monitor *m);
void setlayout(const Arg *arg);
void setmfact(const Arg *arg);
void incnmaster(const Arg *arg);
void togglebar(const Arg *arg);
