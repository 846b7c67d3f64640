// The stacking order of the root's children: the order kiv wants and the steps it is made of,
// the server's order as kiv knows it (the mirror), and the fewest moves from one to the other.
// Records only: nothing here talks to the server; the flush sends the moves (defer.cpp).
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "kiv.h"

// One step of a stacking order: kiv's raise of a window or restack of a chain (its first keeps
// its place, each next goes right below the one before), or what the server reported of
// another window. `serial`: for kiv's, the last request it had made when it decided it; for a
// report, the event's serial. `sent`: for kiv's, the last request of the flush that sent it.
struct StackStep {
    enum Kind { Raising, Chaining, Placing, Lowering, Removing } kind;
    unsigned long serial;
    bool kivs;
    Window win;  // all but Chaining; Placing: right above sibling (None: bottom)
    Window sibling;
    std::vector<Window> wins;  // Chaining
    unsigned long sent = 0;    // 0: not yet
};

// A stacking order of windows, bottom first: the requests of the same names, carried out on it.
bool orderhas(std::vector<Window> &order, Window w);
void orderremove(std::vector<Window> &order, Window w);
void orderraise(std::vector<Window> &order, Window w);
void orderlower(std::vector<Window> &order, Window w);
void orderabove(std::vector<Window> &order, Window w, Window sibling);  // None: the bottom
void orderbelow(std::vector<Window> &order, Window w, Window sibling);
void orderchain(std::vector<Window> &order, const std::vector<Window> &wins);
void orderlayers(std::vector<Window> &order, std::span<const std::pair<Window, signed char>> layer);

// The order kiv wants, bottom first: the order it starts from, then the steps noted, replayed
// in the order the server would have carried them out had kiv sent each when it decided it.
// A report goes before the steps of kiv's decided after the server made it. The steps are
// folded into the order they start from once no report can come that goes before them.
void stackstep(StackStep step);
void raisewindow(Window w);  // kiv's raise of w, to the top of the order wanted
// Whether the root has override-redirect children (with floatabove kiv's raises stay below
// those at the top).
bool overridesshown();
void replaystep(std::vector<Window> &order, const StackStep &s);
const std::vector<Window> &wantedstacking();
// The order wanted before the layers are kept in it: the steps noted, replayed.
const std::vector<Window> &replayedstacking();
// A count that moves whenever wantedstacking() may give another order.
unsigned long wantedgeneration();
// floatabove, docks: the layers of every monitor's windows kept in a stacking order wanted
// (wantedstacking's last pass).
void keeplayers(std::vector<Window> &order);
// An arrangement or a restack may have moved a window across the layers: the flush is to
// send the stacking anew. The question does not clear it; stackingsent does.
void relayer();

// The mirror: the server's stacking order of the root's children, bottom first, as the root's
// SubstructureNotify events tell it, followed by kiv's moves the server has not carried out
// when it made the last of them.
void mirrorstart(std::span<const Window> children, unsigned long serial);  // the scan's read
// Takes in what ev reports of the order. Whether it is a report of the server's made since
// the scan read the order (not a client's copy, nor one made before).
bool mirrorobserve(const XEvent *ev);
std::vector<Window> knownstacking();  // the mirror, once kiv's moves are carried out
void mirrorend();                     // kiv ends: nothing kept

// The diff. A move puts win right below sibling (None: on top).
struct StackMove {
    Window win;
    Window sibling;
};
// Whether the flush has stacking to send: steps not sent, reports, layers changed, or a move
// refused.
bool stackingdue();
// The fewest moves of kiv's clients (and docks) that turn the mirror into `wanted`, from the
// top down; nothing moves a window in `doomed` (reported destroyed, its id may be another's;
// in order of their ids, as queue.h's doomed() gives them).
std::vector<StackMove> stackingmoves(const std::vector<Window> &wanted,
                                     std::span<const Window> doomed);
// A move sent in the request of this serial, now in flight.
void movesent(const StackMove &m, unsigned long serial);
// The server refused the request of this serial: a move it carried is none (replayed on the
// mirror, a move below a window that is gone would be a raise to the top), and the stacking
// is to go out again.
void moverefused(unsigned long serial);
// The flush sent the stacking: every step of kiv's not sent yet went out by `last`.
void stackingsent(unsigned long last);
// Where w is to go when it is let go: right below the nearest window above it in `wanted` that
// the server has; none when it is there already or either order lacks it.
bool releasemove(const std::vector<Window> &wanted, Window w, std::span<const Window> doomed,
                 StackMove *m);
