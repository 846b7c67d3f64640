// The processes below a process in the tree of parents, found through /proc, and what they run.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "process.h"

// The live processes below pid: its children, theirs, and so on; a zombie, which has ended and
// waits for its parent, is left out. /proc is read once: a process started meanwhile may be
// missed, so a caller that waits for none to be left asks again.
std::vector<pid_t> descendants(pid_t pid);
// The command line of a process, its arguments joined by spaces; "" once it has gone.
std::string commandline(pid_t pid);
// Whether the process has ended: gone, or a zombie its parent has not reaped yet.
bool ended(pid_t pid);
// Polls within the bound until the process has ended; whether it has.
bool waitended(pid_t pid, Bound b);
