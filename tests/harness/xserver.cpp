// Private X servers: Xvfb, and Xephyr with several screens nested in an Xvfb.
#include "harness.h"  // first: GoogleTest before Xlib

#include <X11/Xlib.h>

#include <stdexcept>

#include "xserver.h"

namespace {

constexpr Bound serverstart{30000};

// Hands a started server over to s, whose destructor then ends it. A failed start throws before s
// owns anything.
XServer *started(XServer *s, const StartedServer &st) {
    if (st.pid < 0) {
        throw std::runtime_error(st.error);
    }
    s->pid = st.pid;
    s->name = st.display;
    return s;
}

}  // namespace

std::ostream &operator<<(std::ostream &os, const Rect &r) {
    // In the manner of an X geometry: a rectangle of 800 by 600 at x 1440, y 0 prints as
    // 800x600+1440+0.
    return os << r.w << "x" << r.h << "+" << r.x << "+" << r.y;
}

XServer XServer::xvfb(int w, int h, bool xinerama) {
    XServer s;
    std::vector<std::string> argv = xvfbcommand(w, h);
    if (!xinerama) {
        // Xvfb answers Xinerama queries through RandR, so switching RandR off takes both away.
        argv.insert(argv.end(), {"-extension", "RANDR"});
    }
    started(&s, startxserver(argv, {}, serverstart));
    return s;
}

XServer XServer::xephyr(std::vector<Rect> screens, bool xinerama) {
    if (screens.empty() || (!xinerama && screens.size() != 1)) {
        throw std::invalid_argument("xephyr: one screen without Xinerama, at least one with it");
    }
    std::vector<std::pair<int, int>> sizes;
    for (const Rect &r : screens) {
        // Only the sizes are passed on; the x and y of the rectangles are not used here.
        sizes.emplace_back(r.w, r.h);
    }
    // Room for the screens to grow when a test resizes them.
    NestedServers n = startxephyr(sizes, xinerama, 400, serverstart, {"-resizeable"});
    if (n.xephyr.pid < 0) {
        throw std::runtime_error(n.xephyr.error);
    }
    XServer host;
    started(&host, n.host);
    XServer s;
    started(&s, n.xephyr);
    // The Xephyr owns its host from here, so both live and end together. The moved-from local has
    // pid -1, and its destructor ends nothing.
    s.host = std::make_unique<XServer>(std::move(host));
    return s;
}

XServer::XServer(XServer &&other) noexcept
    : pid(other.pid), name(std::move(other.name)), host(std::move(other.host)) {
    // endprocess ignores a pid of -1, so the server is ended once, by its new owner.
    other.pid = -1;
}

XServer &XServer::operator=(XServer &&other) noexcept {
    if (this != &other) {
        // The old server goes first: assigning host below ends the old host, which a nested server
        // still needs for its display.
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
                // The dot and the trailing space make the number match whole: the tag of screen 1
                // is not found in a title with ".10 ".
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
        // The host server has the new size after this, but Xephyr reacts to it in its own time, so
        // callers must still wait for the nested screen to change.
        XSync(d, False);
    }
    // Closed before the check for a missing window, so that the throw does not leak the
    // connection.
    XCloseDisplay(d);
    if (!found) {
        throw std::runtime_error("no host window for screen " + std::to_string(i));
    }
}
