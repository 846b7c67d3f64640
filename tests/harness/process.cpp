// kiv's binary as a process on a private display, the barrier, and stand-in programs.
#include "harness.h"  // first: GoogleTest before Xlib

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "process.h"

namespace {

bool expired(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::steady_clock::now() >= deadline;
}

// Waits for an event of d that pred accepts (dropping the others) or for the deadline.
template <class Pred>
bool waitevent(
    Display *d, std::chrono::steady_clock::time_point deadline, Pred pred,
    const std::function<bool()> &giveup = [] { return false; }) {
    // Queued events are served before the deadline is checked, so even a bound already used up
    // gets one look at what has arrived. Rejected events are gone from the connection, including
    // those for other windows.
    for (;;) {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (pred(ev)) {
                return true;
            }
        }
        if (expired(deadline) || giveup()) {
            return false;
        }
        // The 10 ms cap makes the loop come back to the deadline and giveup when no event arrives.
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 10);
    }
}

}  // namespace

std::string sourcepath(const char *relative) {
    return std::string(KIV_SOURCE_DIR "/") + relative;
}

KivProcess::KivProcess(const std::string &display, std::vector<std::string> args,
                       std::vector<std::string> env, Display *w, const char *binary)
    : watch(w) {
    // Selected and synced before the spawn, so that an announcement kiv makes early cannot be
    // missed.
    if (watch) {
        XSelectInput(watch, DefaultRootWindow(watch), PropertyChangeMask);
        XSync(watch, False);
    }
    // In a native build words yields nothing and the binary itself is argv[0]; otherwise the
    // emulator comes first and the binary is its argument.
    std::vector<std::string> argv = words(KIV_EMULATOR);
    argv.push_back(binary ? binary : KIV_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> unset;
    if (display.empty()) {
        unset.push_back("DISPLAY");
    } else {
        env.push_back("DISPLAY=" + display);
    }
    outfd = anontempfile();
    errfd = anontempfile();
    pid = spawnprocess(
        {.argv = argv, .setenv = env, .unsetenv = unset, .outfd = outfd, .errfd = errfd});
}

KivProcess::~KivProcess() {
    if (running()) {
        endprocess(pid);
    }
    close(outfd);
    close(errfd);
}

bool KivProcess::running() {
    return stillrunning(pid, &status);
}

bool KivProcess::ready(Bound b) {
    if (!watch) {
        throw std::logic_error("ready() needs a watch connection");
    }
    auto deadline = std::chrono::steady_clock::now() + b;
    Atom supported = atom(watch, "_NET_SUPPORTED");
    Window r = DefaultRootWindow(watch);
    // A kiv that exits ends the wait at once instead of using up the bound. The barrier then gets
    // only the time that is left.
    bool seen = waitevent(
        watch, deadline,
        [&](const XEvent &e) {
            return e.type == PropertyNotify && e.xproperty.window == r &&
                   e.xproperty.atom == supported && e.xproperty.state == PropertyNewValue;
        },
        [&] { return !running(); });
    return seen && barrier(watch, std::chrono::duration_cast<Bound>(
                                      deadline - std::chrono::steady_clock::now()));
}

std::optional<int> KivProcess::wait(Bound b) {
    return exitstatus(pid, &status, b);
}

std::string KivProcess::out() const {
    return readall(outfd);
}
std::string KivProcess::err() const {
    return readall(errfd);
}

bool barrier(Display *d, Bound b) {
    auto deadline = std::chrono::steady_clock::now() + b;
    XSetWindowAttributes wa{};
    wa.event_mask = StructureNotifyMask;
    Window w = XCreateWindow(d, DefaultRootWindow(d), -100, -100, 1, 1, 0, CopyFromParent,
                             InputOnly, CopyFromParent, CWEventMask, &wa);
    // Two probes, the second sent once the first is answered: kiv may answer the first before
    // it has done the arrangements of the burst that came before it, which it does once it has
    // served the events it had read.
    bool seen = true;
    // The window starts 1 wide, so 7 and 8 are both real changes, and a late answer to the first
    // probe cannot pass for the second. Both share one deadline.
    for (int width = 7; seen && width <= 8; width++) {
        XResizeWindow(d, w, static_cast<unsigned>(width), 1);
        XSync(d, False);
        seen = waitevent(d, deadline, [&](const XEvent &e) {
            return e.type == ConfigureNotify && e.xconfigure.window == w &&
                   e.xconfigure.width == width;
        });
    }
    XDestroyWindow(d, w);
    XSync(d, False);
    return seen;
}

StandIns::StandIns() {
    char tmpl[] = "/tmp/kiv-standins-XXXXXX";
    if (!mkdtemp(tmpl)) {
        throw std::runtime_error("cannot create the stand-in directory");
    }
    dir = tmpl;
    for (const char *prog : {"xterm", "qpick_run"}) {
        std::string path = dir + "/" + prog;
        std::ofstream f(path);
        // The arguments land complete (written aside, then renamed); the run count after them.
        f << "#!/bin/sh\n"
          << "printf '%s\\n' \"$@\" > '" << path << ".args.tmp'\n"
          << "mv '" << path << ".args.tmp' '" << path << ".args'\n"
          << "echo run >> '" << path << ".runs'\n";
        f.close();
        chmod(path.c_str(), 0755);
    }
    const char *p = getenv("PATH");
    oldpath = p ? p : "/usr/bin:/bin";
    setenv("PATH", (dir + ":" + oldpath).c_str(), 1);
}

StandIns::~StandIns() {
    setenv("PATH", oldpath.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// A program that has not run yet has no file, which reads as 0 runs.
int StandIns::runs(const char *prog) const {
    std::ifstream f(dir + "/" + prog + ".runs");
    int n = 0;
    for (std::string line; std::getline(f, line);) {
        n++;
    }
    return n;
}

std::optional<std::vector<std::string>> StandIns::waitargs(const char *prog, int n, Bound b) const {
    auto deadline = std::chrono::steady_clock::now() + b;
    while (runs(prog) < n) {
        if (expired(deadline)) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::ifstream f(dir + "/" + prog + ".args");
    std::vector<std::string> args;
    for (std::string line; std::getline(f, line);) {
        args.push_back(line);
    }
    return args;
}
