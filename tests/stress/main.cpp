// kiv-stress: runs the real kiv on a private two-screen Xephyr and attacks it from several client
// connections with a random but seed-determined sequence of hostile requests, then checks that
// kiv survived, still answers, lost no window and releases every window at quit.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "process.h"
#include "stress.h"

#ifndef KIV_STRESS_BINARY
#define KIV_STRESS_BINARY "kiv"
#endif
#ifndef KIV_STRESS_EMULATOR
#define KIV_STRESS_EMULATOR ""
#endif

// The one definition of the run's state; every part reaches it through the extern declaration in
// stress.h.
World W;

namespace {

constexpr int skipstatus = 77;  // ctest's SKIP_RETURN_CODE

const char usage[] =
    "usage: kiv-stress [--seed N] [--steps N] [--max-seconds S] [--bound S] [--kiv PATH]\n"
    "                  [--emulator CMD] [--connections N] [--burst N] [--max-windows N]\n"
    "                  [--barrier-every N] [--no-fakes] [--no-strict-bw] [--no-leak-check]\n"
    "                  [--flood-bound S] [--flood-changes N] [--screens N] [--ewmh]\n"
    "                  [--quit-with N] [--quit-within S] [--trace]\n"
    "\n"
    "  --seed N          the run's seed; the same seed sends the same requests (default 1)\n"
    "  --steps N         random steps to take (default 2000)\n"
    "  --max-seconds S   stop taking steps after S seconds, then check (default 60)\n"
    "  --bound S         how long kiv may take to answer before it counts as hung (default 30)\n"
    "  --quit-with N     make windows of every kind until N are alive before kiv quits\n"
    "  --quit-within S   how long kiv may take to quit (default: the bound); the time is printed\n"
    "  --kiv PATH        the kiv binary (default: the one of this build)\n"
    "  --emulator CMD    run kiv under CMD, words split at spaces (default: the build's)\n"
    "  --flood-bound S   how long kiv may take to manage a window during a property flood\n"
    "                    and to answer after it or after a mass release (default 10)\n"
    "  --flood-changes N most property changes of one flood (default 40000)\n"
    "  --no-fakes        send no synthetic events that name windows\n"
    "  --no-strict-bw    do not require a window's own border width back at quit\n"
    "  --no-leak-check   let a sanitized kiv exit without its leak check\n"
    "  --screens N       1 or 2 monitors (default 2: 800x600 and 640x480 side by side)\n"
    "  --ewmh            run kiv with every desktop-integration switch on (the build's\n"
    "                    kiv-allswitches unless --kiv names another) and send the pagers'\n"
    "                    requests and the window types those switches answer\n"
    "  --trace           print every step\n"
    "Exit status: 0 passed, 1 failed, 2 usage, 77 skipped (no Xvfb or Xephyr).\n";

// Fills o from the command line. False means an unknown option or a missing value, and main then
// prints the usage and returns 2. A repeated option overrides the earlier one.
bool parse(int argc, char **argv, Options &o) {
    o.emulator = words(KIV_STRESS_EMULATOR);
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Moves i on to the option's value, so it may be called only once per option; null when
        // the option is the last argument.
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        // Options without a value are tested first, because the test after them takes the next
        // argument: "--trace --steps 5" must not lose "--steps".
        if (a == "--no-fakes") {
            o.fakes = false;
        } else if (a == "--no-strict-bw") {
            o.strictbw = false;
        } else if (a == "--no-leak-check") {
            o.leaks = false;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--ewmh") {
            o.ewmh = true;
        } else if (!(v = value())) {
            return false;
        } else if (a == "--seed") {
            // Base 0 accepts hexadecimal as well, so 0x10 and 16 are the same seed; a leading zero
            // means octal.
            o.seed = strtoull(v, nullptr, 0);
        } else if (a == "--steps") {
            o.steps = atoi(v);
        } else if (a == "--max-seconds") {
            o.maxseconds = atof(v);
        } else if (a == "--bound") {
            o.bound = atof(v);
        } else if (a == "--quit-with") {
            o.quitwith = atoi(v);
        } else if (a == "--quit-within") {
            o.quitwithin = atof(v);
        } else if (a == "--kiv") {
            o.kiv = v;
        } else if (a == "--emulator") {
            o.emulator = words(v);
        } else if (a == "--connections") {
            o.conns = std::max(1, atoi(v));
        } else if (a == "--burst") {
            o.burst = std::max(1, atoi(v));
        } else if (a == "--max-windows") {
            o.maxwindows = atoi(v);
        } else if (a == "--flood-bound") {
            o.floodbound = atof(v);
        } else if (a == "--flood-changes") {
            // Small values are raised to the floor: 500 still gives 10000.
            o.floodchanges = std::max(10000, atoi(v));
        } else if (a == "--barrier-every") {
            // chaos divides by this number, so it must not be zero.
            o.barrierevery = std::max(1, atoi(v));
        } else if (a == "--screens" && (!strcmp(v, "1") || !strcmp(v, "2"))) {
            o.screens.resize(static_cast<size_t>(atoi(v)));
        } else {
            return false;
        }
    }
    // Chosen after the loop so that --ewmh and --kiv work in either order and an explicit path
    // wins.
    if (o.kiv.empty()) {
        o.kiv = o.ewmh ? KIV_STRESS_ALLSWITCHES : KIV_STRESS_BINARY;
    }
    return true;
}

// Xlib's default handler would end the program at the first protocol error, such as a request for
// a window already destroyed.
int ignoreerror(Display *, XErrorEvent *) {
    return 0;
}  // hostile requests fail by design

// Xlib does not go on after an I/O error, so this handler must not return; fail ends the process.
int lostserver(Display *) {
    fail("lost the connection to the X server");
}

Display *open() {
    Display *d = XOpenDisplay(W.display.c_str());
    if (!d) {
        fail("cannot open the Xephyr display " + W.display);
    }
    return d;
}

bool supported(const XEvent &ev, const void *) {
    return ev.type == PropertyNotify && ev.xproperty.atom == A("_NET_SUPPORTED");
}

// Opens the connections, prepares the windows kiv will find and brings kiv up. Each failure ends
// the run in fail, so chaos can rely on a kiv that answers.
void start() {
    W.ctl = open();
    W.inp = open();
    int a, b, c, d;
    if (!XTestQueryExtension(W.inp, &a, &b, &c, &d)) {
        fail("the server has no XTEST extension");
    }
    W.conns.resize(static_cast<size_t>(W.opt.conns));
    for (Conn &conn : W.conns) {
        conn.dpy = open();
    }
    // Selected before kiv starts, or its property change could come too early to be seen and the
    // wait below would run out.
    XSelectInput(W.ctl, DefaultRootWindow(W.ctl), PropertyChangeMask);
    presetwindows();
    watchdog("start-up", W.opt.bound * 2);
    if (!startkiv()) {
        fail("cannot start kiv");
    }
    // waitevent returns false both at the timeout and when kiv has ended; kivalive tells the two
    // apart for the message.
    if (!waitevent(W.ctl, W.opt.bound, supported, nullptr)) {
        fail(kivalive() ? "kiv did not become ready" : "kiv ended during start-up");
    }
    // Root property events were for readiness; kiv rewrites _NET_CLIENT_LIST often.
    XSelectInput(W.ctl, DefaultRootWindow(W.ctl), 0);
    if (!barrier()) {
        fail("kiv does not answer after start-up");
    }
}

// Takes random steps until the count or the time is used up. The time is checked after a step, so
// a slow last step can overrun it.
void chaos() {
    double end = now() + W.opt.maxseconds;
    for (W.step = 1; W.step <= W.opt.steps; W.step++) {
        // Armed anew for each step, so the limit covers one step and its barrier, not the whole
        // phase: 60 seconds with the default bound of 30.
        watchdog("chaos", W.opt.bound * 2);
        randomstep();
        // With the defaults, barriers follow steps 40, 80 and so on up to 2000, which makes 50.
        if (W.step % W.opt.barrierevery == 0) {
            if (!barrier()) {
                fail(kivalive() ? "hang: kiv does not answer" : "kiv ended during the run");
            }
        }
        if (now() > end) {
            printf("kiv-stress: seed %llu: time is up after %d of %d steps\n",
                   static_cast<unsigned long long>(W.opt.seed), W.step, W.opt.steps);
            break;
        }
    }
    // A loop that runs to its end leaves the counter one too high, 2001 for 2000 steps; after a
    // break it is already right.
    W.step = std::min(W.step, W.opt.steps);
}

}  // namespace

int main(int argc, char **argv) {
    if (!parse(argc, argv, W.opt)) {
        fputs(usage, stderr);
        return 2;
    }
    // Line buffering keeps the output current in a pipe too; fail leaves through _exit, which does
    // not flush stdout.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // With the signal ignored, a write to a dead server fails with an error that Xlib passes to
    // lostserver, which can still report.
    signal(SIGPIPE, SIG_IGN);
    W.rng.s = W.opt.seed;
    XSetErrorHandler(ignoreerror);
    XSetIOErrorHandler(lostserver);
    double t0 = now();
    watchdog("servers", W.opt.bound * 2);
    if (!startservers()) {
        // The watchdog thread must be joined before main returns, since destroying a joinable
        // std::thread terminates the program.
        stopwatchdog();
        return skipstatus;
    }
    start();
    chaos();
    finalchecks();
    printf(
        "kiv-stress: seed %llu passed: %d steps, %ld windows made, %zu alive at the end, "
        "%.1f s\n",
        static_cast<unsigned long long>(W.opt.seed), W.step, W.created, W.wins.size(), now() - t0);
    // The connections close while the servers still run; the other way round, Xlib would call
    // lostserver and a passed run would fail.
    for (Conn &c : W.conns) {
        XCloseDisplay(c.dpy);
    }
    XCloseDisplay(W.inp);
    XCloseDisplay(W.ctl);
    // Stopped only now, so a close that blocks is still caught, and before stopall, so that the
    // thread cannot call fail while the processes are being ended.
    stopwatchdog();
    stopall();
    return 0;
}
