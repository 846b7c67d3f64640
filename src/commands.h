// Client and process commands.
#pragma once

union Arg;

void zoom(const Arg *arg);
void killclient(const Arg *arg);
void togglefloating(const Arg *arg);
void spawn(const Arg *arg);
