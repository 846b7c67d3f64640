// Tag and monitor commands.
#pragma once

#include "actions.h"
#include "kiv.h"

void sendmon(Client *c, Monitor *m);
// Shows c: its monitor is selected and views its tags (when c is hidden), and c is focused.
void reveal(Client *c);
