// A relay between one X client and the server that can hold back what the server sends.
#include "harness.h"  // first: GoogleTest before Xlib

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "relay.h"

Gate::Gate(const std::string &serverdisplay) {
    RelayHooks hooks;
    hooks.chunk = [this](size_t conn, bool up, const char *, size_t) {
        if (up) {
            if (holding.exchange(false)) {
                releaseheld(relay.get(), conn, false);  // the client sent: it gets them now
            }
            return RelayHooks::now;
        }
        return holding ? RelayHooks::held : RelayHooks::now;
    };
    // Far above the numbers the servers of the tests take, which start at 0; from a number of
    // the process's own, so that parallel tests seldom try the same ones.
    int n = -1;
    relay = startrelay(std::stoi(serverdisplay.substr(serverdisplay.find(':') + 1)), 30000, 30000,
                       static_cast<int>(getpid() % 30000), std::move(hooks), &n);
    if (!relay) {
        throw std::runtime_error("the gate found no free display number");
    }
    char name[16];  // with snprintf: GCC 12 warns wrongly (-Wrestrict) about ":" + std::string
    snprintf(name, sizeof name, ":%d", n);
    display = name;
}

Gate::~Gate() = default;

void Gate::hold() {
    holding = true;
}
