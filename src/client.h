// Adopting and releasing windows; WM_STATE and _NET_CLIENT_LIST.
#pragma once

#include <span>

#include "kiv.h"

struct Fetch;
struct Property;

// Gives c (its window and title known) its monitor, tags and floating and overlay flags from
// the rules of table that match its title, class and instance; a missing class or instance is
// matched as "broken". The first form reads WM_CLASS, the second is given it.
void applyrules(Client *c, std::span<const Rule> table);
void applyrules(Client *c, std::span<const Rule> table, const Property &classprop);
// The rules an adoption applies: config.h's (a test gives it a table of its own).
extern std::span<const Rule> adoptionrules;
// Adopts w; the second form takes the properties from f, a batch started with adoptmask().
void manage(Window w, XWindowAttributes *wa);
// selected: kiv has selected clientevents on w already (fetchadoption, queue.h).
void manage(Window w, XWindowAttributes *wa, Fetch &f, bool selected = false);
// How a client's window goes: destroyed; alive at the root, first sent what kiv decided for it;
// taken from the root alive by another client, which places it from then on: nothing kiv
// decided for it is sent; let go alive as kiv ends, where a window kiv unmapped gets the map
// decided for it too (minimize).
enum class Release { Destroyed, Alive, Taken, Ending };
void unmanage(Client *c, Release how);
// For the release at quit: an overlay places itself and kiv never shows one, so that it may
// lie where kiv parked or hid it; kiv places no fullscreen window, which may have moved itself
// off its monitor. Each is to be at its own recorded place, inside its monitor.
void placeforquit();
// While one lives, the windows let go leave their monitors to be arranged once, when it goes
// (the outermost, when one lives in another): a batch of releases is not an arrangement each.
struct ReleaseBatch {
    ReleaseBatch();
    ~ReleaseBatch();
    ReleaseBatch(const ReleaseBatch &) = delete;
    ReleaseBatch &operator=(const ReleaseBatch &) = delete;
};
void maprequest(XEvent *e);
void unmapnotify(XEvent *e);
void destroynotify(XEvent *e);
void reparentnotify(XEvent *e);
void setclientstate(Client *c, long state);
long getstate(Window w);
