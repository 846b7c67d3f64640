// What kiv sends the server once it has nothing left to read (see defer.cpp): the flush, the
// serial window of its own crossings, and the release of a client's window.
#pragma once

#include "kiv.h"

// 0: the flush follows every event served (the tests compare that with a flush when nothing
// is left to read).
extern int deferflush;

// The event loop's part: every event is observed before it is served, the flush sends what
// the events served decided, and after this many events served without one, one is due.
inline constexpr int maxdeferred = 1024;
void observe(const XEvent *ev);
bool owncrossing(const XEvent *ev);  // an EnterNotify that kiv's own requests caused
void flush();
void countserved();  // one more event served since the last flush
bool flushdue();
void deferend();  // the last flush, and nothing kept beyond it
// The server refused kiv's ConfigureWindow of this serial: a client's place it carried (with
// a sibling that is no sibling any more, say) goes again with the next flush.
void forgetrefused(unsigned long serial);
// A refusal since the last flush left something to send again (the loop flushes it without
// waiting for an event).
bool flushwanted();

// The handlers' part.
// c goes; a live window is first sent what it was decided, and as kiv ends, whether a window
// kiv unmapped is mapped again
void letgo(Client *c, bool live, bool ending);
// Carries out the configure requests of windows not kiv's, noted since the last flush: before
// kiv reads such a window for its adoption, and last in the flush.
void sendforwards();
