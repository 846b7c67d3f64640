// The slow link: the window manager's connection goes through the proxy, which holds every
// chunk for a fixed one-way delay (opts.delays), as a busy board or a network link would. The
// set-up runs without delay; only the measured operations pay it.
#include "bench.h"

static std::string delaytag(double ms) {
    char buf[32];
    snprintf(buf, sizeof buf, "/%g", ms);
    return buf;
}

// With n windows managed, one more adoption per delay (three samples each).
void runslowmap(Results &r, const Peer *p, int n) {
    Session s;
    if (!mapsetup(r, s, p, n, true, "slow link")) {
        return;
    }
    for (double d : opts.delays) {
        setlinkdelay(s, d);
        for (int k = 0; k < 3 && mapone(r, s, "slowmap" + delaytag(d)); k++) {
        }
        setlinkdelay(s, 0);
        calm(s);
    }
}

// n clients over two tags, opts.switches switches per delay.
void runslowtags(Results &r, const Peer *p, int n) {
    Session s;
    if (!opensession(s, p, true) || !tagsetup(s, size_t(n))) {
        problem(r, s, "slow link: tag switch could not set up");
        return;
    }
    for (double d : opts.delays) {
        setlinkdelay(s, d);
        bool ok = tagswitches(r, s, "slowtag" + delaytag(d), false);
        setlinkdelay(s, 0);
        if (!ok) {
            return;
        }
        calm(s);
    }
}
