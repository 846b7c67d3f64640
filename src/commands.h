// Client and process commands.
#pragma once

#include "actions.h"

struct Client;

void closeclient(Client *c);   // what killclient does to the selected client, to c
void flipfloating(Client *c);  // floating becomes tiled and back, as togglefloating does
