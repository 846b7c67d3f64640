// Tag and monitor commands.
#pragma once

#include "kiv.h"

void view(const Arg *arg);
void toggleview(const Arg *arg);
void tag(const Arg *arg);
void toggletag(const Arg *arg);
void tagmon(const Arg *arg);
void sendmon(Client *c, Monitor *m);
// Shows c: its monitor is selected and views its tags (when c is hidden), and c is focused.
void reveal(Client *c);
void focusurgent(const Arg *arg);       // reveals the client that became urgent last
void restoreminimized(const Arg *arg);  // reveals the client minimised last
