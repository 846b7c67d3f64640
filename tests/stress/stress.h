// The hostile-client stress program: shared state of one run and the parts that use it.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A small generator whose sequence is the same on every platform for a given seed.
struct Rng {
    uint64_t s;
    uint64_t next() {  // splitmix64
        uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    uint32_t u32() { return static_cast<uint32_t>(next() >> 32); }
    int below(int n) { return n > 0 ? static_cast<int>(next() % static_cast<uint64_t>(n)) : 0; }
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }  // lo..hi inclusive
    bool chance(int percent) { return below(100) < percent; }
    template <class T, size_t N>
    const T &pick(const T (&table)[N]) {
        return table[below(static_cast<int>(N))];
    }
};

struct Head {
    int x, y, w, h;
};

struct Options {
    uint64_t seed = 1;
    int steps = 2000;
    double maxseconds = 60;    // the chaos phase stops early when it takes longer
    double bound = 30;         // seconds to wait for kiv before calling it hung
    int conns = 4;             // client connections
    int burst = 600;           // largest number of windows created at once
    int maxwindows = 2500;     // windows alive at once, bursts included
    int barrierevery = 40;     // steps between two barriers
    double floodbound = 10;    // seconds kiv may take to answer during and after a flood
    int floodchanges = 40000;  // most property changes of one flood
    bool fakes = true;         // synthetic events naming windows (DestroyNotify, MapRequest...)
    bool strictbw = true;      // a window released at quit has its own border width again
    bool leaks = true;         // a sanitized kiv checks for leaks at exit
    bool trace = false;        // print every step
    bool ewmh = false;         // kiv with every desktop-integration switch on, and its messages
    int quitwith = 0;          // windows alive when kiv quits, made before the final checks
    double quitwithin = 0;     // seconds kiv may take to quit (0: the bound)
    std::string kiv;           // the kiv binary
    std::vector<std::string> emulator;
    std::vector<Head> screens{{0, 0, 800, 600}, {800, 0, 640, 480}};
};

// One window made by the stress clients, as the clients know it.
struct Win {
    Window id = None;
    int conn = 0;                // the connection that created it
    Window parent = None;        // None: the root window
    bool mapped = false;         // the client's last request was a map
    bool override = false;       // override-redirect attribute as last set
    bool pendingmap = false;     // mapped since the last barrier
    bool ambiguous = false;      // unmapped while its map request may still have been pending
    bool statedirty = false;     // WM_STATE written by a client or withdrawn by notice
    bool netstatedirty = false;  // _NET_WM_STATE written or deleted by a client
    bool tainted = false;        // a synthetic event may have made kiv drop it while mapped
    bool bwdirty = false;        // its border width may have been changed outside kiv
    bool overlay = false;        // its class matches a rule that makes overlay windows
    bool fullscreened = false;
    bool selfplaced = false;    // asked for a position: a floating client may leave every monitor
    bool sizeredirect = false;  // its client redirects resizes: kiv's records cannot hold
    bool redirectsubs = false;  // a client redirects its children's requests: kiv's too
    bool inputonly = false;     // of class InputOnly: kiv maps it as asked and never manages it
    bool ownborder = false;     // asked for a border width: kiv places it by that border
    int ownbw = 0;              // border width at creation
    bool maybedock = false;     // its type listed a dock: kiv (--ewmh) may leave it unmanaged
};

struct Conn {
    Display *dpy = nullptr;
};

// The state of the run: processes, connections and the windows.
struct World {
    Options opt;
    pid_t hostpid = -1, xephyrpid = -1, kivpid = -1;
    std::string display;         // the Xephyr's ":N"
    std::string kivout, kiverr;  // paths of kiv's captured output
    Display *ctl = nullptr;      // probes, barriers and the final checks
    Display *inp = nullptr;      // XTEST input
    std::vector<Conn> conns;
    std::vector<Win> wins;
    std::vector<Window> dead;  // ids of destroyed windows, for references to them
    Window barrierwin = None;
    int barriercount = 0;
    int step = 0;
    long created = 0;
    int kivstatus = -1;            // raw waitpid status once kiv has ended
    std::vector<std::string> log;  // the last steps, for the failure report
    Rng rng{0};
};

extern World W;

// procs.cpp: servers, kiv, the watchdog (support's process.h: readfile, words).
bool startservers();
bool startkiv();
bool kivalive();                                   // reaps kiv when it has ended
bool waitkivexit(double seconds);                  // true when it ended within the bound
void stopall();                                    // ends every process this run started
void watchdog(const char *phase, double seconds);  // arms (or with 0 disarms) the hang alarm
void stopwatchdog();
[[noreturn]] void fail(const std::string &why);
void note(const std::string &what);  // keeps a line for the failure report
double now();

// xutil.cpp: waiting on the control connection.
Atom A(const char *name);
bool waitevent(Display *d, double seconds, bool (*pred)(const XEvent &, const void *),
               const void *arg);
bool barrier();
bool syncall();

// garbage.cpp: property values.
void randomproperty(Display *d, Window w, Rng &r);
void presetproperties(Display *d, Window w, Rng &r, Win *win);
Win *findwin(Window w);  // the record of a window of the clients, or none
// A dock's struts (--ewmh): fitting ones, and garbage of every kind, or none.
void strutproperty(Display *d, Window w, Rng &r);

// actions.cpp: one random step.
void randomstep();
void presetwindows();  // windows that exist before kiv starts

// floods.cpp: many at once, each step with its bounds.
void actactivationflood();  // --ewmh: a pager's activations from every connection, a map
void actspread();           // --ewmh: hundreds of windows moved over the desktops, a map
void actpropflood();        // property changes as fast as a client can, another client's map
void actmassrelease();      // hundreds of managed windows let go in one flush

// checks.cpp: what must hold at the end.
void finalchecks();
// Windows of every kind until n are alive, spread over the tags and monitors, all managed.
void populate(int n);
void press(unsigned mods, KeySym sym);  // Mod1, and Shift with ShiftMask, and the key
