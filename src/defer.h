// What kiv sends the server once it has nothing left to read, what it knows of the server's
// stacking order meanwhile, and what it reads ahead in Xlib's queue (see defer.cpp).
#pragma once

#include <span>
#include <vector>

#include "kiv.h"

struct Fetch;

// 0: the flush follows every event served (the tests compare that with a flush when nothing
// is left to read).
extern int deferflush;

// The event loop's part: every event is observed before it is served, the flush sends what
// the events served decided, and after this many events served without one, one is due.
inline constexpr int maxdeferred = 1024;
void observe(const XEvent *ev);
bool owncrossing(const XEvent *ev);  // an EnterNotify that kiv's own requests caused
void flush();
bool flushdue();
void mirrorstart(std::span<const Window> children, unsigned long serial);  // the scan's
void deferend();  // the last flush, and nothing kept beyond it
// The server refused kiv's ConfigureWindow of this serial: a client's place it carried (with
// a sibling that is no sibling any more, say) goes again with the next flush.
void refused(unsigned long serial);

// The handlers' part.
void letgo(Client *c, bool live);  // c goes; a live window is first sent what it was decided
void configure(Client *c);         // tells the client its recorded geometry, now
int send_clientmessage(Client *c, Atom proto);
bool destroyqueued(Window w);          // the server reported w destroyed in an event not served yet
std::vector<Window> queueddestroys();  // every window so reported
// Whether an event not served yet reports w destroyed, or last reparented away from the root.
bool goneaway(Window w);
std::vector<Window> queuedaway();  // every window that such a report takes away
// At set-up: keeps count of those reports as Xlib reads them, and coalesces the property
// changes that wait in the queue.
void watchqueue();

// Property changes: a change is a note that the value must be read again; the notes of a
// client are one read, and the reads noted go out in one batch, one wait for all of them.
void rereadlater(Client *c, unsigned int props);  // props: a mask of property slots
bool rereadsdue();
bool rereadsoverdue();  // a run of changes that goes on has many noted for each read due
// Reads of properties go out: a change that comes after them must be noted again.
void propertiesread();
struct Reread {
    Client *c;
    unsigned int props;
    Fetch *f;
};
// Sends the reads noted and hands them over, each with its client; the batch lives until the
// next call.
std::span<Reread> rereads();

// Carries out the configure requests of windows not kiv's, noted since the last flush: before
// kiv reads such a window for its adoption, and last in the flush.
void sendforwards();

// The reads of adoptions sent ahead for the map requests in the queue.
// What kiv hears of a client window's own: crossings into it, its focus, its properties. No
// StructureNotify: the root's SubstructureNotify reports the unmap, destroy and reparent of
// every top-level window already, and a second copy of each would only cost.
inline constexpr long clientevents = EnterWindowMask | FocusChangeMask | PropertyChangeMask;
void fetchadoption(Fetch &f, Window w);  // selects clientevents on w, then reads it
Fetch takeahead(Window w);               // the batch read ahead for w's map request, or none
void fetchqueued();                      // keeps the batches of the queued map requests going
void staleahead(Window w);               // kiv changed w: its adoption must read it anew
// The reads of ev's adoption, sent with the rereads due before it is served: one wait.
void fetchwithrereads(const XMapRequestEvent *ev);
