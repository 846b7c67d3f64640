// The commands that keys, buttons and scripts run, as config.h's tables bind them, and the
// arrange functions of its layouts. Each is defined in the file of its subsystem.
#pragma once

union Arg;
struct Monitor;

// clients and processes (commands.cpp)
void spawn(const Arg *arg);
void killclient(const Arg *arg);
void zoom(const Arg *arg);
void togglefloating(const Arg *arg);

// focus (focus.cpp)
void focusstack(const Arg *arg);
void focusmon(const Arg *arg);

// tags and monitors (tags.cpp)
void view(const Arg *arg);
void toggleview(const Arg *arg);
void tag(const Arg *arg);
void toggletag(const Arg *arg);
void tagmon(const Arg *arg);
void focusurgent(const Arg *arg);       // reveals the client that became urgent last
void restoreminimized(const Arg *arg);  // reveals the client minimised last

// layouts (layout.cpp)
void setlayout(const Arg *arg);
void setmfact(const Arg *arg);
void incnmaster(const Arg *arg);
void togglebar(const Arg *arg);
void tile(Monitor *m);
void monocle(Monitor *m);

// the mouse (mouse.cpp)
void movemouse(const Arg *arg);
void resizemouse(const Arg *arg);

// kiv itself (wm.cpp, keep.cpp)
void quit(const Arg *arg);
void restart(const Arg *arg);
