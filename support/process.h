// Child processes of the tests, the stress program and the benchmark: started, waited for
// within a bound, ended, and what they wrote.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// How long a caller waits for something another process does before it gives up.
using Bound = std::chrono::milliseconds;

struct SpawnSpec {
    std::vector<std::string> argv{};      // argv[0] is looked up on PATH
    std::vector<std::string> setenv{};    // "NAME=value", over the parent's environment
    std::vector<std::string> unsetenv{};  // names
    int outfd = -1, errfd = -1;           // -1: /dev/null
    int infd = -1;                        // standard input; -1: /dev/null
    int passfd = -1;                      // stays open in the child under its own number
};

// Starts the program in a process group of its own (a terminal's signals stay with the
// caller), with no descriptor of the caller's but the three and passfd. It gets SIGTERM when
// the caller ends, however that ends, so that no server outlives its test or run. -1 when the
// fork fails.
pid_t spawnprocess(const SpawnSpec &spec);
// Waits for the process to end within the bound; its raw status, or -1 when it still runs.
int waitprocess(pid_t pid, Bound b);
// For a holder that keeps a process's raw status (-1 while it runs): whether it still runs, and
// its exit status within the bound (none when it still runs or was killed by a signal).
bool stillrunning(pid_t pid, int *status);
std::optional<int> exitstatus(pid_t pid, int *status, Bound b);
// Sends sig (to the process group when group is set), then SIGKILL when the process has not
// ended within the bound; always reaps it. A group's stragglers get SIGKILL at the end.
void endprocess(pid_t pid, Bound b = Bound{5000}, int sig = SIGTERM, bool group = false);

std::string onpath(const std::string &prog);           // the executable found on PATH, or ""
std::vector<std::string> words(const std::string &s);  // split at white space
int anontempfile();                             // a read-write file that disappears when closed
std::string readall(int fd);                    // the whole content, from offset 0
std::string readfile(const std::string &path);  // the whole file, or ""
