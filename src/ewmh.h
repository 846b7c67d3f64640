// Desktop integration through EWMH: the desktops that bars and pagers read and switch,
// activation and window types, each behind its switch in config.h; and _NET_WM_STATE, the
// one writer of it.
#pragma once

#include <X11/Xlib.h>

#include <span>
#include <vector>

#include "kiv.h"

struct Property;

struct AtomName {
    const char *name;
    Atom *slot;
};
// The atoms that the switches which are on need, to be interned with kiv's own in one batch.
std::vector<AtomName> ewmhatoms();
// Writes _NET_SUPPORTED and, with the desktops, what never changes (their number and names).
void ewmhsetup();
// Writes the root and client properties that differ from what the server was last told,
// computed from the records, with no reply awaited (from the flush); nothing to the doomed
// windows, reported destroyed in events not served yet.
// Of the clients, those changed since the last flush are compared. Every client's
// _NET_WM_STATE (its fullscreen state) is written here whatever the switches say.
void ewmhflush(std::span<const Window> doomed, std::span<Client *const> changed);
// c's live window is let go: its _NET_WM_STATE without the hidden state, and no desktop.
void ewmhrelease(Client *c);
void ewmhcleanup();  // kiv ends: the root properties it published go
// Serves a client message of the desktops or of activation; false when it is none of them
// (clientmessage then serves it as it does with every switch off).
bool ewmhmessage(const XClientMessageEvent *cme);
// floattypes: the first type of _NET_WM_WINDOW_TYPE that kiv knows decides.
void ewmhwindowtype(Client *c, const Property &wtype);
