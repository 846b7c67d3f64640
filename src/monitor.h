// Monitor geometry: one monitor per distinct Xinerama screen, or one covering the root.
#pragma once

#include <X11/Xlib.h>

int updategeom();
void configurenotify(XEvent *e);
void expose(XEvent *e);
