// kiv-reaper: runs a command as the subreaper of all it starts, and fails, naming their
// command lines, when any process it started is still alive once it has ended; those are
// then killed.
//
//   kiv-reaper [--grace SECONDS] COMMAND [ARGS...]
//
// A process whose parent ends is adopted by the nearest subreaper above it, so everything the
// command starts stays below this process, however it detaches (a session, a group or a
// double fork of its own); the processes of others on the machine never are. What is still
// ending when the command returns is given the grace (default 15 seconds) to go: a server that
// got its parent's death signal, or an agent that looks every 10 seconds whether the session
// it was started for still runs (ssh-agent, started by Debian's Xsession). The exit status is
// the command's; 1 when it passed and left processes behind.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "proctree.h"

namespace {

pid_t command = -1;

void forward(int sig) {
    if (command > 0) {
        kill(command, sig);
    }
}

// Reaps the zombies of the adopted processes; whether the command itself was among them.
bool reap(int *status) {
    bool commandended = false;
    for (;;) {
        int s;
        pid_t p = waitpid(-1, &s, WNOHANG);
        if (p <= 0) {
            return commandended;
        }
        if (p == command) {
            *status = s;
            commandended = true;
        }
    }
}

// Waits for the command, reaping what is adopted meanwhile.
int waitcommand() {
    for (;;) {
        int s;
        pid_t p = waitpid(-1, &s, 0);
        if (p == command) {
            return s;
        }
        if (p < 0 && errno != EINTR) {
            return 0;
        }
    }
}

// Polls until no descendant is left or the bound passes; those left.
std::vector<pid_t> leftafter(std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    int unused;
    for (;;) {
        reap(&unused);
        std::vector<pid_t> left = descendants(getpid());
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) {
            return left;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string joined(char **argv) {
    std::string s;
    for (char **a = argv; *a; a++) {
        s += (a == argv ? "" : " ") + std::string(*a);
    }
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    double grace = 15;
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "--grace") == 0) {
        grace = atof(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        fprintf(stderr, "usage: kiv-reaper [--grace SECONDS] COMMAND [ARGS...]\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        perror("kiv-reaper: prctl(PR_SET_CHILD_SUBREAPER)");
        return 2;
    }
    command = fork();
    if (command < 0) {
        perror("kiv-reaper: fork");
        return 2;
    }
    if (command == 0) {
        execvp(argv[first], argv + first);
        fprintf(stderr, "kiv-reaper: cannot run %s: %s\n", argv[first], strerror(errno));
        _exit(127);
    }
    // The terminal's interrupt reaches the command's group itself; a termination sent to this
    // process alone is passed on. Either way the check below still runs.
    struct sigaction sa {};
    sa.sa_handler = forward;
    for (int sig : {SIGTERM, SIGHUP}) {
        sigaction(sig, &sa, nullptr);
    }
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);

    int status = waitcommand();
    command = -1;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto bound = std::chrono::milliseconds(static_cast<long>(grace * 1000));
    std::vector<pid_t> left = leftafter(bound);
    if (left.empty()) {
        return code;
    }
    std::string what = joined(argv + first);
    fprintf(stderr, "kiv-reaper: %zu process%s outlived '%s':\n", left.size(),
            left.size() == 1 ? "" : "es", what.c_str());
    for (pid_t p : left) {
        fprintf(stderr, "  %d %s\n", static_cast<int>(p), commandline(p).c_str());
    }
    fflush(stderr);
    // Killed, and again what they start or leave as they go, until none is left.
    for (int round = 0; round < 50 && !left.empty(); round++) {
        for (pid_t p : left) {
            kill(p, SIGKILL);
        }
        left = leftafter(std::chrono::milliseconds(200));
    }
    if (!left.empty()) {
        fprintf(stderr, "kiv-reaper: %zu could not be killed\n", left.size());
    }
    return code != 0 ? code : 1;
}
