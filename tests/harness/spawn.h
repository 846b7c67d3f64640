// Starting and ending the processes of a test: servers, kiv, stand-ins.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.h"

struct SpawnSpec {
    std::vector<std::string> argv{};      // argv[0] is looked up on PATH
    std::vector<std::string> setenv{};    // "NAME=value"
    std::vector<std::string> unsetenv{};  // names
    int outfd = -1, errfd = -1;           // -1: /dev/null
    int infd = -1;                        // standard input; -1: /dev/null
    int passfd = -1;                      // stays open in the child under its own number
};

pid_t spawnprocess(const SpawnSpec &spec);
// Waits for the process to end within the bound; the raw status, or -1 when it still runs.
int waitprocess(pid_t pid, Bound b);
// For a holder that keeps a process's raw status (-1 while it runs): whether it still runs, and
// its exit status within the bound (none when it still runs or was killed by a signal).
bool stillrunning(pid_t pid, int *status);
std::optional<int> exitstatus(pid_t pid, int *status, Bound b);
// SIGTERM, and SIGKILL when it has not ended within the bound; always reaps it.
void endprocess(pid_t pid, Bound b = Bound{5000});

std::vector<std::string> words(const std::string &s);  // split at white space
int anontempfile();           // a read-write file that disappears when closed
std::string readall(int fd);  // the whole content, from offset 0
