// Private X servers: Xvfb, and Xephyr with several screens nested in an Xvfb.
#include "harness.h"  // first: GoogleTest before Xlib

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "spawn.h"

namespace {

constexpr Bound serverstart{30000};

// Reads the display number the server writes to the -displayfd pipe once it accepts
// connections; empty when the pipe closes or the bound passes first.
std::string readdisplayfd(int fd) {
    std::string num;
    auto deadline = std::chrono::steady_clock::now() + serverstart;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c;
        if (read(fd, &c, 1) != 1) {
            return {};
        }
        if (c == '\n') {
            return num;
        }
        num += c;
    }
    return {};
}

XServer *startinto(XServer *s, std::vector<std::string> argv, std::vector<std::string> env) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    int log = anontempfile();
    argv.insert(argv.end(), {"-displayfd", std::to_string(p[1])});
    s->pid =
        spawnprocess({.argv = argv, .setenv = env, .outfd = log, .errfd = log, .passfd = p[1]});
    close(p[1]);
    std::string num = readdisplayfd(p[0]);
    close(p[0]);
    if (num.empty()) {
        endprocess(s->pid);
        s->pid = -1;
        std::string text = readall(log);
        close(log);
        throw std::runtime_error(argv[0] + " did not start:\n" + text);
    }
    close(log);
    s->name = ":" + num;
    return s;
}

}  // namespace

std::ostream &operator<<(std::ostream &os, const Rect &r) {
    return os << r.w << "x" << r.h << "+" << r.x << "+" << r.y;
}

XServer XServer::xvfb(int w, int h, bool xinerama) {
    XServer s;
    std::vector<std::string> argv = {"Xvfb",
                                     "-nolisten",
                                     "tcp",
                                     "-noreset",
                                     "-screen",
                                     "0",
                                     std::to_string(w) + "x" + std::to_string(h) + "x24"};
    if (!xinerama) {
        argv.insert(argv.end(), {"-extension", "RANDR"});
    }
    startinto(&s, argv, {});
    return s;
}

XServer XServer::xephyr(std::vector<Rect> screens, bool xinerama) {
    if (screens.empty() || (!xinerama && screens.size() != 1)) {
        throw std::invalid_argument("xephyr: one screen without Xinerama, at least one with it");
    }
    int w = 0, h = 0;
    for (const Rect &r : screens) {
        w += r.w;
        h = std::max(h, r.h);
    }
    // Room for the screens to grow when a test resizes them.
    auto host = std::make_unique<XServer>(xvfb(w + 400, h + 400));
    XServer s;
    std::vector<std::string> argv = {"Xephyr", "-ac",      "-nolisten",
                                     "tcp",    "-noreset", "-resizeable"};
    for (const Rect &r : screens) {
        argv.insert(argv.end(), {"-screen", std::to_string(r.w) + "x" + std::to_string(r.h)});
    }
    argv.insert(argv.end(), {xinerama ? "+xinerama" : "-xinerama"});
    if (!xinerama) {
        argv.insert(argv.end(), {"-extension", "RANDR"});
    }
    startinto(&s, argv, {"DISPLAY=" + host->display()});
    s.host = std::move(host);
    return s;
}

XServer::XServer(XServer &&other) noexcept
    : pid(other.pid), name(std::move(other.name)), host(std::move(other.host)) {
    other.pid = -1;
}

XServer &XServer::operator=(XServer &&other) noexcept {
    if (this != &other) {
        endprocess(pid);
        pid = other.pid;
        name = std::move(other.name);
        host = std::move(other.host);
        other.pid = -1;
    }
    return *this;
}

XServer::~XServer() {
    endprocess(pid);  // before the host it is drawn on
}

void XServer::resizescreen(int i, int w, int h) const {
    if (!host) {
        throw std::logic_error("resizescreen needs an Xephyr");
    }
    Display *d = XOpenDisplay(host->display().c_str());
    if (!d) {
        throw std::runtime_error("cannot open the host display");
    }
    // Xephyr titles the window of screen i "Xephyr on :N.i (...)".
    std::string tag = "." + std::to_string(i) + " ";
    Window r, parent, *children = nullptr;
    unsigned int n = 0;
    Window found = None;
    if (XQueryTree(d, DefaultRootWindow(d), &r, &parent, &children, &n)) {
        for (unsigned int k = 0; k < n && !found; k++) {
            char *title = nullptr;
            if (XFetchName(d, children[k], &title) && title) {
                if (std::string(title).find(tag) != std::string::npos) {
                    found = children[k];
                }
                XFree(title);
            }
        }
        XFree(children);
    }
    if (found) {
        XResizeWindow(d, found, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(d, False);
    }
    XCloseDisplay(d);
    if (!found) {
        throw std::runtime_error("no host window for screen " + std::to_string(i));
    }
}
