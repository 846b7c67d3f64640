// Moving and resizing clients with the mouse.
#pragma once

union Arg;

void movemouse(const Arg *arg);
void resizemouse(const Arg *arg);
