// kiv started in process on a private server, and the deterministic drain of its events.
#include "harness.h"  // first: GoogleTest before Xlib

#include <poll.h>

#include <csignal>
#include <cstdlib>

#include "kiv.h"
#include "model.h"
#include "wm.h"

namespace {
// A handler that keeps making events for itself never lets the queue run dry.
constexpr int maxdrainrounds = 10000;

// One turn of kiv's own loop over the events Xlib has read. Returns whether one of them
// satisfied pred.
bool serveread(const std::function<bool(const XEvent &)> &pred) {
    bool seen = false;
    turn([&](const XEvent &ev) { seen = seen || pred(ev); });
    return seen;
}
}  // namespace

void KivFixture::SetUp() {
    server.emplace(screens.empty() ? XServer::xvfb(xvfbw, xvfbh, xinerama)
                                   : XServer::xephyr(screens, xinerama));
    setenv("DISPLAY", server->display().c_str(), 1);
    cdpy = XOpenDisplay(server->display().c_str());
    ASSERT_NE(cdpy, nullptr) << "cannot open " << server->display();
    windows.d = cdpy;
    if (startinsetup) {
        startkiv();
    }
}

void KivFixture::startkiv() {
    std::vector<char *> argv = {const_cast<char *>("kiv")};
    for (std::string &a : kivargs) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    parseargs(static_cast<int>(argv.size() - 1), argv.data());
    openconnection();
    setup();
    scan();
    drain();
}

void KivDeathTest::SetUp() {
    KivFixture::SetUp();
    signal(SIGCHLD, SIG_DFL);
}

void KivFixture::TearDown() {
    clearfakescreens();
    windows.clear();
    if (cdpy) {
        XCloseDisplay(cdpy);
        cdpy = nullptr;
    }
    // kiv's own connection is left as it is: the server ends with the fixture.
}

void KivFixture::drain(const std::function<void(const XEvent &)> &seen) {
    ASSERT_NE(dpy, nullptr) << "kiv is not started";
    XSync(cdpy, False);
    for (int round = 0; round < maxdrainrounds; round++) {
        turn(seen);
        XSync(dpy, False);
        if (!QLength(dpy)) {
            return;
        }
    }
    ADD_FAILURE() << "kiv's event queue never ran dry";
}

Client *KivFixture::adopt(TestWindow &w) {
    w.map();
    drain();
    Client *c = wintoclient(w.win);
    EXPECT_NE(c, nullptr) << "window not adopted";
    return c;
}

std::vector<Window> managed() {
    std::vector<Window> v;
    for (Monitor *m = mons; m; m = m->next) {
        for (Client *c = m->clients; c; c = c->next) {
            v.push_back(c->win);
        }
    }
    return v;
}

bool KivFixture::drainuntil(const std::function<bool(const XEvent &)> &pred, Bound b) {
    auto deadline = std::chrono::steady_clock::now() + b;
    XSync(cdpy, False);
    for (;;) {
        XSync(dpy, False);
        bool seen = serveread(pred);
        if (seen) {
            drain();
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, 10);
    }
}

XEvent configurenotifyevent(Window w, int width, int height) {
    XEvent ev{};
    ev.xconfigure.type = ConfigureNotify;
    ev.xconfigure.display = dpy;
    ev.xconfigure.event = w;
    ev.xconfigure.window = w;
    ev.xconfigure.width = width;
    ev.xconfigure.height = height;
    return ev;
}
