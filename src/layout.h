// Arrangement: showing and hiding, the tile and monocle layouts, stacking, layout commands.
#pragma once

#include "kiv.h"

// When kiv arranges: see the table in layout.cpp.
void arrange(Monitor *m);       // now, after what is pending; none: every monitor, no restack
void arrangelater(Monitor *m);  // once the events kiv has read are served
void arrangepending();          // what arrangelater left, now
bool arrangementspending();     // something arrangelater left
void forgetwindow(Window w);    // w is gone: no pending request names it any more
void raisewindow(Window w);     // in order with the pending stacking requests
bool sendsto(Window w);         // false for a window reported destroyed, while an arrangement runs
extern int deferarrange;        // 0: arrangelater arranges at once (tests compare the two)
// The serial of kiv's last restacking request: the enter events up to it are its own.
extern unsigned long restackserial;
bool restackcaused(unsigned long serial);  // an enter event of this serial is kiv's own
void notemapped(Window w);                 // manage has mapped w
void endarrangements();                    // the last: what is pending, and nothing after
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
