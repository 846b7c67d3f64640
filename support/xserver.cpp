// Private X servers found through -displayfd.
#include "xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The display number the server writes to the -displayfd pipe; empty when the pipe closes (the
// server ended) or the bound passes first.
std::string readdisplayfd(int fd, Bound b) {
    std::string num;
    auto deadline = std::chrono::steady_clock::now() + b;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Sleeps in slices of 100 ms so that the deadline is checked even when nothing arrives;
        // the wait can overrun the bound by about one slice.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c;
        if (read(fd, &c, 1) != 1) {
            return {};
        }
        // The number counts only once its newline is there: '1', '2', newline gives "12", while a
        // pipe that closes after '1' gives nothing.
        if (c == '\n') {
            return num;
        }
        num += c;
    }
    return {};
}

}  // namespace

StartedServer startxserver(std::vector<std::string> argv, const std::vector<std::string> &env,
                           Bound b, int log) {
    StartedServer s;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        s.error = "no pipe for -displayfd";
        return s;
    }
    int aside = log < 0 ? anontempfile() : -1;
    int out = log < 0 ? aside : log;
    // The child keeps this descriptor under the same number through passfd, so the number given
    // here is valid there too.
    argv.insert(argv.end(), {"-displayfd", std::to_string(p[1])});
    s.pid = spawnprocess({.argv = argv, .setenv = env, .outfd = out, .errfd = out, .passfd = p[1]});
    // Must come before the read: while this copy of the write end is open, the pipe would not
    // report its end when the server dies.
    close(p[1]);
    std::string num = s.pid > 0 ? readdisplayfd(p[0], b) : "";
    close(p[0]);
    if (num.empty()) {
        // Ends and reaps the server before its output is read, so that the error holds all it
        // wrote. With pid -1, after a failed fork, this does nothing.
        endprocess(s.pid);
        s.pid = -1;
        s.error = argv[0] + " did not start" + (aside >= 0 ? ":\n" + readall(aside) : "");
    } else {
        s.display = ":" + num;
    }
    if (aside >= 0) {
        close(aside);
    }
    return s;
}

std::vector<std::string> xvfbcommand(int w, int h) {
    return {"Xvfb",
            "-nolisten",
            "tcp",
            "-noreset",
            "-screen",
            "0",
            std::to_string(w) + "x" + std::to_string(h) + "x24"};
}

std::vector<std::string> xephyrcommand(const std::vector<std::pair<int, int>> &sizes,
                                       bool xinerama) {
    std::vector<std::string> argv = {"Xephyr", "-ac", "-nolisten", "tcp", "-noreset"};
    for (const auto &[w, h] : sizes) {
        argv.insert(argv.end(), {"-screen", std::to_string(w) + "x" + std::to_string(h)});
    }
    argv.emplace_back(xinerama ? "+xinerama" : "-xinerama");
    if (!xinerama) {
        argv.insert(argv.end(), {"-extension", "RANDR"});
    }
    return argv;
}

NestedServers startxephyr(const std::vector<std::pair<int, int>> &sizes, bool xinerama, int margin,
                          Bound b, const std::vector<std::string> &extra) {
    NestedServers n;
    int w = 0, h = 0;
    for (const auto &[sw, sh] : sizes) {
        // The screens lie side by side, so widths add up and the tallest sets the height: 800x600
        // and 1024x768 with margin 10 need a host of 1834x778.
        w += sw;
        h = std::max(h, sh);
    }
    n.host = startxserver(xvfbcommand(w + margin, h + margin), {}, b);
    if (n.host.pid < 0) {
        n.xephyr.error = "the host Xvfb: " + n.host.error;
        return n;
    }
    std::vector<std::string> argv = xephyrcommand(sizes, xinerama);
    argv.insert(argv.end(), extra.begin(), extra.end());
    n.xephyr = startxserver(argv, {"DISPLAY=" + n.host.display}, b);
    if (n.xephyr.pid < 0) {
        // The host served only the nested server, so it goes too, and both pids are then -1.
        endprocess(n.host.pid);
        n.host.pid = -1;
    }
    return n;
}
