// Moving and resizing clients with the mouse.
#pragma once

#include "actions.h"

struct Client;

// A drag that a client asks for (_NET_WM_MOVERESIZE) while a button is held: c is selected,
// then moved or resized as by its binding; none starts while a drag runs.
void clientdrag(Client *c, bool move);
void canceldrag();  // the drag that runs ends at its next step
