// Docks (the docks switch): windows of type _NET_WM_WINDOW_TYPE_DOCK, left unmanaged, and the
// screen edges their struts reserve.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "ewmh.h"
#include "kiv.h"

struct Property;

enum { DockType, DockStrutPartial, DockStrut, DockAbove, DockAtomLast };
extern Atom dockatom[DockAtomLast];
// The atoms of docks, to be interned with kiv's own when the switch is on.
std::vector<AtomName> dockatoms();

// Whether a window of this _NET_WM_WINDOW_TYPE is a dock (false with the switch off).
bool isdock(const Property &wtype);
// Takes w on as a dock: maps it unless it is viewable, hears of its property changes and
// reserves what its struts ask, read in the adoption's batch.
// Its _NET_WM_STATE says whether it asks to lie above the windows (dockabove).
void adoptdock(Window w, const XWindowAttributes *wa, const Property &partial,
               const Property &strut, const Property &state);
bool isdockwindow(Window w);
bool dockabove(Window w);  // its _NET_WM_STATE at adoption held _NET_WM_STATE_ABOVE
// The docks, all of them or those lying on m, bottom first in no particular order.
std::vector<Window> dockwindows(const Monitor *m = nullptr);
// The server's reports of a dock: false when w is none.
bool dockunmapped(Window w);
bool dockconfigured(const XConfigureEvent *ev);
bool dockproperty(const XPropertyEvent *ev);  // a strut that changed is read by docksreread
void docksreread();                           // the struts changed since the last call
// Gives m's window area the space its docks do not reserve (from updatebarpos).
void reserveedges(Monitor *m);
void docksend();  // kiv ends: every dock forgotten
