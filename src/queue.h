// What kiv reads ahead in Xlib's queue: the destroys, reparentings and map requests that wait
// there, the property changes coalesced in it, the reads of adoptions sent ahead for those map
// requests, and the batches of reads that the property changes call for. Handlers ask and use
// it; nothing here sends what kiv decided (the flush does, defer.h).
#pragma once

#include <span>

#include "kiv.h"

struct Fetch;

// At set-up: keeps count of the reports below as Xlib reads them, coalesces the property
// changes that wait in the queue, and lets at most a bounded number of clients' messages wait
// there. Every event served leaves the queue through eventserved, in order; queueend forgets
// all that was read and sent ahead.
void watchqueue();
void eventserved(const XEvent *ev);
void queueend();
// A property whose changes ask nothing of kiv on any window: one it writes itself and reads,
// if at all, only when it adopts a window. Its changes are dropped as Xlib reads them: kiv's
// own writes do not come back as events to serve, each a turn of the loop and a flush.
void ignoreproperty(Atom a);

// What the events not served yet report, as far as Xlib has read them (readsent, fetch.h,
// reads what has come meanwhile: a reply brings every event the server sent before it).
bool destroyqueued(Window w);  // reported destroyed
bool awayqueued(Window w);     // last reported reparented away from the root
bool goneaway(Window w);       // either
// Every window reported destroyed, in order of their ids: one list for every reader, made
// anew only when the reports change.
std::span<const Window> doomed();

// Property changes: a change is a note that the value must be read again; the notes of a
// client are one read, and the reads noted go out in one batch, one wait for all of them.
void rereadlater(Client *c, unsigned int props);  // props: a mask of property slots
bool rereadsdue();
bool rereadsoverdue();  // a run of changes that goes on has many noted for each read due
// Reads of properties go out: a change that comes after them must be noted again.
void endchangerun();
struct Reread {
    Client *c;
    unsigned int props;
    Fetch *f;
};
// Sends the reads noted and hands them over, each with its client; the batch lives until the
// next call.
std::span<Reread> fetchrereads();
// c goes: what was noted or read for it is handed over no more.
void forgetrereads(const Client *c);

// The reads of adoptions sent ahead for the map requests in the queue.
// What kiv hears of a client window's own: crossings into it, its focus, its properties. No
// StructureNotify: the root's SubstructureNotify reports the unmap, destroy and reparent of
// every top-level window already, and a second copy of each would only cost.
inline constexpr long clientevents = EnterWindowMask | FocusChangeMask | PropertyChangeMask;
// What an adoption reads: adoptprops, and the struts of docks with the docks switch on.
unsigned int adoptmask();
void fetchadoption(Fetch &f, Window w);  // selects clientevents on w, then reads it
Fetch takeahead(Window w);               // the batch read ahead for w's map request, or none
void fetchqueued();                      // keeps the batches of the queued map requests going
void discardahead(Window w);             // kiv changed w: its adoption must read it anew
// Whether ev, about to be served, waits for a batch of rereads that its adoption's reads can
// join (one wait for both); fetchfirst sends them, ahead of every other.
bool joinsrereads(const XMapRequestEvent *ev);
void fetchfirst(Window w);
