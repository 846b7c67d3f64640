// Restart in place (the keepstate switch): the arrangement saved in X properties before kiv
// executes itself again, and taken back by the adoption of the new kiv.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "actions.h"
#include "ewmh.h"  // AtomName
#include "kiv.h"

struct Property;

enum { KeepClient, KeepMonitors, KeepAtomLast };
extern Atom keepatom[KeepAtomLast];
std::vector<AtomName> keepatoms();  // none with the switch off

extern int restarting;            // restart was asked for: cleanup saves and executes kiv again
void keepargs(char *argv[]);      // the arguments to execute kiv with again
void keepsave();                  // writes the state of every client and monitor
[[noreturn]] void restartexec();  // once the display is closed

// The new kiv's start: what the old one saved, checked, then deleted from the server.
void keepmonitors(const Property &p);  // the root's, before any adoption
// In the adoption, after the rules; whether it gave c a geometry.
bool keepclient(Client *c, const Property &p);
void keepadopted(Client *c);  // once its own states are read: floating, or before fullscreen
void keepfinish();  // after the scan: the orders of the lists, the selections and the focus
