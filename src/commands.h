// Client and process commands.
#pragma once

union Arg;
struct Client;

void zoom(const Arg *arg);
void killclient(const Arg *arg);
void closeclient(Client *c);          // what killclient does to the selected client, to c
void togglefloating(const Arg *arg);  // of the selected client
void flipfloating(Client *c);         // floating becomes tiled and back, as togglefloating does
void spawn(const Arg *arg);
