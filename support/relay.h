// A relay of X connections between clients and a server: it listens on a free display number
// in the abstract socket namespace, where Xlib looks first for ":N", connects every client it
// accepts to the real server and passes the bytes on both ways. Every chunk it reads goes
// through a hook that may look at it and say when it may go on: at once, at a later time (a slow
// link), or once released (a busy server). Bytes keep their order on each side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct Relay;

struct RelayHooks {
    // At once, or until releaseheld: what chunk returns besides a steady-clock time in ns.
    static constexpr int64_t now = 0, held = INT64_MAX;
    // A chunk read on connection conn (numbered from 0 in the order of acceptance), from the
    // client when up; runs on the relay's thread.
    std::function<int64_t(size_t conn, bool up, const char *bytes, size_t n)> chunk;
    std::function<void(size_t conn)> closed;  // the connection ended
};

// Listens on the first free display number from first + start, trying span numbers in turn
// (from first again after first + span - 1), and relays to the server on display server.
// Null when no number is free. Each client accepted gets a connection of its own to the server.
std::shared_ptr<Relay> startrelay(int server, int first, int span, int start, RelayHooks hooks,
                                  int *display);
// From a hook only: the chunks held on that side of conn may go now.
void releaseheld(Relay *r, size_t conn, bool up);
// Makes the relay's thread look at its held chunks again (after the hooks' times changed).
void wakerelay(Relay *r);
