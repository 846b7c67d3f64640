// Control from scripts (the ctl switch): kiv's state in one root property, _KIV_STATE, and the
// commands of the ctlcommands table run on a _KIV_COMMAND client message.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "ewmh.h"  // AtomName

// The atoms ctl needs, interned with kiv's own in one batch (none with the switch off).
std::vector<AtomName> ctlatoms();
void ctlsetup();  // publishes the names of the commands a script may send (_KIV_COMMANDS)
// Runs a _KIV_COMMAND message's command when the table has it; false when the message is no
// _KIV_COMMAND to the root.
bool ctlmessage(const XClientMessageEvent *cme);
// The state as _KIV_STATE holds it: a line for each monitor.
std::string ctlstate();
void ctlflush();    // writes _KIV_STATE when the state differs from what was written last
void ctlcleanup();  // kiv ends: the root properties of ctl go
