// Window states a client asks for in _NET_WM_STATE beside fullscreen, each behind its switch in
// config.h: attention, above, sticky, minimised (with ICCCM's iconic request), and the states
// kiv keeps for a client without acting on them.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "ewmh.h"
#include "kiv.h"

struct Property;

// The atoms the switches that are on need, for the batch of kiv's own; those to add to
// _NET_SUPPORTED.
std::vector<AtomName> stateatoms();
void statesupported(std::vector<Atom> &supported);

// At adoption: what the client put into _NET_WM_STATE before it mapped the window.
void adoptstates(Client *c, const Property &state);
// A _NET_WM_STATE message for c: the states of this file that its two atoms name (fullscreen
// is props.cpp's).
void askstates(Client *c, const XClientMessageEvent *cme);
// ICCCM's WM_CHANGE_STATE for c: iconic minimises it (minimize).
void askchangestate(Client *c, const XClientMessageEvent *cme);

// The states of this file to publish for c, as bits beside ewmh.cpp's own, and their atoms
// with the kept ones appended (the flush's writer of _NET_WM_STATE is ewmh.cpp's).
inline constexpr unsigned char StateAttention = 8, StateAbove = 16, StateSticky = 32;
unsigned char statebits(const Client *c);
Atom hiddenstate();  // _NET_WM_STATE_HIDDEN, for minimize without the desktops
void appendstates(const Client *c, unsigned char bits, std::vector<long> &v);

// minimize: c goes off its tags' view (unmapped, WM_STATE iconic, hidden, out of the tile)
// and the focus moves on; unminimize shows it again where it was, without the focus.
void minimizeclient(Client *c);
// At adoption: a window that asks to start iconic (WM_HINTS), or that was iconic when kiv
// started (WM_STATE), starts minimised, unmapped; viewable tells whether it is mapped now.
void adoptminimized(Client *c, const Property &state, bool viewable);
void unminimize(Client *c);
void showminimized();  // kiv quits: every minimised window shown, to be released in view
