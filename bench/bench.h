// Shared records of kiv's benchmark: options, processes, X sessions, samples and counts.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

using ns_t = int64_t;

struct Opts {
    std::string kiv;                      // the kiv binary under test
    std::string json = "kiv-bench.json";  // where every figure goes
    std::string workdir;                  // temporary HOMEs and logs
    int reps = 3;                         // repetitions of every scenario per window manager
    int idlesec = 5;                      // length of the idle window
    int quietms = 100;                    // silence that ends a measurement
    int timeoutsec = 90;                  // bound of one measurement
    bool big = false;                     // also settle and tear down 2000 windows
    bool quick = false;                   // a short run (--quick)
    bool traffic = true;                  // run the X traffic sessions
    bool slow = true;                     // run the slow-link sessions
    bool peers = true;                    // run the installed peers
    std::vector<int> settlen = {10, 100, 500};
    std::vector<int> trafficn = {1, 10, 50, 100, 500};  // peers: only up to peertrafficmax
    int peertrafficmax = 100;
    int bigreps = 1;                      // repetitions of the sessions with 500 windows or more
    int tagn = 100;                       // clients over two tags in the tag switch scenario
    int switches = 4;                     // tag switches per session
    std::vector<double> delays = {1, 5};  // one-way delays of the slow link, in ms
    int slowmapn = 50;                    // windows managed in the slow-link adoption
    int slowtagn = 20;                    // clients over two tags in the slow-link tag switch
    int burstn = 800;                     // windows one client maps at once in the burst
    bool burstpeers = true;               // the peers run the burst too
    int bursttimeoutsec = 60;             // bound of the burst's settle
    int startupn = 20;                    // windows present when the window manager starts
    int floodn = 200;                     // windows of the flooding client
    int floodsec = 30;                    // length of the property flood
    bool floodpeers = true;               // the peers run the flood too (not with --quick)
    bool mass = true;                     // the sessions with thousands of windows (not --quick)
    int massreleasen = 1000;              // windows unmapped, or destroyed, at once
    std::vector<int> massadoptn = {1000, 4000};  // windows adopted at once
    int quitn = 2000;                            // windows managed at quit
    std::vector<std::string> only;               // run only these window managers
    std::vector<std::string> run;                // run only the scenarios whose names start so
    std::vector<std::pair<std::string, std::string>> variants;  // other kiv builds: name, path
    bool callgrind = false;        // count instructions instead (--callgrind)
    int jobs = 4;                  // callgrind sessions at once
    int shown = 100;               // callgrind: the windows of the focus and tag switch sessions
    std::vector<std::string> ops;  // callgrind: only these operations (none: all)
    std::vector<int> sweep;        // callgrind: more windows, for instructions against N
    std::string plots;             // where the pictures go ("": plots/ beside the JSON)
    bool drawplots = true;         // write them (--no-plots: not)
    double eventcostus = 0;        // the client spends this long on every event read
    // the activation floods: their connections, and how long each lasts
    std::vector<int> actclients = {4, 16};
    int actsec = 20;
};

extern Opts opts;

// A child process, ended by its own PID (and its process group) when the holder goes.
struct Proc {
    pid_t pid = -1;
    bool group = false;  // the child leads its own process group
    Proc() = default;
    Proc(const Proc &) = delete;
    Proc &operator=(const Proc &) = delete;
    Proc(Proc &&o) noexcept : pid(o.pid), group(o.group) { o.pid = -1; }
    Proc &operator=(Proc &&o) noexcept;
    ~Proc();
};

ns_t nowns();
Proc spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
           const std::string &log, bool group, int keepfd = -1);
void stopproc(Proc &p);
bool alive(const Proc &p);
int64_t cpuns(pid_t pid);    // CPU time of every thread, from /proc/PID/task/*/schedstat
int64_t wakeups(pid_t pid);  // times scheduled in, same source
long cputicks(pid_t pid);    // utime + stime from /proc/PID/stat, in clock ticks
long vmhwmkib(pid_t pid);    // peak resident set from /proc/PID/status
long statuskib(pid_t pid, const char *field);  // a kB field of /proc/PID/status
std::string which(const std::string &name);
std::string cpumodel();                          // the model name of /proc/cpuinfo
std::string numstr(const char *prefix, long n);  // prefix followed by n in decimal
std::string makedir(const std::string &path);
void writefile(const std::string &path, const std::string &text, bool exec = false);
bool fileexists(const std::string &path);

// The counting proxy: every connection of the window manager goes through it.
struct Counts {
    uint64_t requests = 0, replies = 0, roundtrips = 0, errors = 0, events = 0;
    uint64_t noopmove = 0, noopsize = 0, noopborder = 0;  // configures that change nothing
    uint64_t bytesout = 0;
    std::array<uint64_t, 256> byop{};     // requests by opcode
    std::array<uint64_t, 256> rtbyop{};   // round trips by the opcode of the awaited request
    std::array<uint64_t, 256> errbyop{};  // errors by the major opcode of the refused request
};
Counts operator-(const Counts &a, const Counts &b);

struct Proxy;
std::shared_ptr<Proxy> startproxy(int realdisplay, int *display);
Counts proxycounts(Proxy *p);
void setdelay(Proxy *p, double ms);  // one-way delay of every chunk from now on

struct Win {
    Window id = 0;
    bool mapped = false, destroyed = false, focused = false;
    int x = 0, y = 0, w = 0, h = 0;
    ns_t last = 0;    // last map, unmap, configure or reparent event
    long lastev = 0;  // the number of events the client had received with it
};

struct Peer;

// One private X server with one window manager (or none) and the benchmark's own client.
struct Session {
    const Peer *peer = nullptr;
    Proc xvfb, wm, helper;
    int display = -1;
    Display *dpy = nullptr;
    Window root = 0;
    std::shared_ptr<Proxy> proxy;        // the window manager's, counting
    std::shared_ptr<Proxy> helperproxy;  // its helper's (bspwm's hotkey daemon), not counted
    std::string home;
    std::vector<Win> wins;
    std::unordered_map<Window, size_t> index;
    ns_t lastroot = 0;           // last PropertyNotify on the root
    ns_t lastlist = 0;           // the last of them for the window list or the active window
    long lastlistev = 0;         // the number of events the client had received with it
    int winw = 400, winh = 300;  // the size of the windows mkwin makes
    long events = 0;             // events received by the client
    Atom clientlist = 0;
    std::array<Atom, 3> listatoms{};  // _NET_CLIENT_LIST, its stacking order, _NET_ACTIVE_WINDOW
    Window barrierwin = 0;            // an unmapped window of the client's own, for barrier()
    int barrierw = 0;                 // its width as the last ConfigureNotify gave it
    bool trackmem = false;            // sample the window manager's private memory in pump()
    long peakanon = 0;                // the largest RssAnon sampled, in KiB
    ns_t nextmem = 0;                 // time of the next sample
    std::vector<std::string> wrapwm, wrapx;  // commands the window manager and Xvfb run under
    Session() = default;
    Session(const Session &) = delete;
    ~Session();
};

struct Peer {
    const char *name;
    bool (*available)();
    bool (*start)(Session &s, const std::string &display);
    const char *notes;             // how it is configured, for the report
    const char *binary = nullptr;  // a kiv build other than opts.kiv
    bool layouts = true;           // Mod1+m / Mod1+t change the layout
    bool adopts = true;            // adopts the windows that exist when it starts
};
std::span<const Peer> peers();        // kiv, its variants, the peers, the floor
bool iskiv(const std::string &name);  // kiv or one of its variants

// X client side (xclient.cpp). opensession maps premap windows before the window manager
// starts.
bool opensession(Session &s, const Peer *peer, bool proxied, int premap = 0);
void setlinkdelay(Session &s, double ms);  // every proxy of the session
size_t mkwin(Session &s);
void mapwins(Session &s, size_t from, size_t to);
void unmapwins(Session &s, size_t from, size_t to);
void destroywins(Session &s, size_t from, size_t to);
void pump(Session &s, int timeoutms);
bool quiesce(Session &s, const std::function<bool()> &done, int maxsec = 0);
void presskey(Session &s, const char *key);  // Mod1+key through XTEST
void pressshifted(Session &s, KeySym key);   // Mod1+Shift+key through XTEST
bool barrier(Session &s, int maxms, int resendms = 200);
bool shown(Session &s, size_t i);
Window inputfocus(Session &s);
bool rootgeom(Session &s, size_t i, int *x, int *y, int *w, int *h);
long clientlistlen(Session &s);
std::vector<Window> stackorder(Session &s);  // the root's children, bottom to top
pid_t wmpid(const Session &s);
int startms(const Session &s);  // how long the server and the window manager may take to start

// What one phase of a proxied session cost: ops operations (adoptions, switches...).
struct Traffic {
    Counts c;
    int ops = 0;
    long clientevents = 0;  // events the benchmark's client received meanwhile
    long changed = 0;       // re-tiles: windows whose geometry or stacking position changed
};

// Samples, checks and traffic, filled by the scenarios and read by the report.
struct Results {
    std::map<std::string, std::map<std::string, std::vector<double>>> samples;     // metric, wm
    std::map<std::string, std::map<std::string, std::map<int, Traffic>>> traffic;  // wm, phase, N
    std::map<std::string, std::map<std::string, double>> over;  // metric, wm: exceeded this
    std::vector<std::string> problems;                          // failed checks and timeouts
    std::vector<std::string> ran;                               // window managers in table order
    // callgrind: wm -> operation -> N -> instructions of the whole session, the window
    // manager's and the X server's
    std::map<std::string, std::map<std::string, std::map<int, std::array<double, 2>>>> instr;
    double seconds = 0;
};

void addsample(Results &r, const std::string &metric, const Session &s, double v);
void problem(Results &r, const Session &s, const std::string &what);
void exceeded(Results &r, const std::string &metric, const Session &s, double bound);
int timeoutfor(int n);  // bound of one measurement with n windows, in seconds

// Scenarios (scenarios.cpp, slow.cpp, traffic.cpp): each runs one window manager's sessions
// with n windows and adds what it measured to the results. main.cpp lists them in its plan.
void runmap(Results &r, const Peer *p, int n);
void runsettle(Results &r, const Peer *p, int n);
void runtags(Results &r, const Peer *p, int n);
void runburst(Results &r, const Peer *p, int n);
void runslowmap(Results &r, const Peer *p, int n);
void runslowtags(Results &r, const Peer *p, int n);
void runtraffic(Results &r, const Peer *p, int n);
void runtraffictags(Results &r, const Peer *p, int n);
void runstartup(Results &r, const Peer *p, int n);
void runqpick(Results &r, const Peer *p, int n);        // qpick.cpp: the launcher, under kiv
void runflood(Results &r, const Peer *p, int n);        // flood.cpp: titles and hints replaced
void runfloodappend(Results &r, const Peer *p, int n);  // one byte appended to 1 MiB titles
void runfloodfull(Results &r, const Peer *p, int n);    // one short title, never waiting
// activate.cpp: n connections' activations, as a pager's, of the build with every switch on
void runactivations(Results &r, const Peer *p, int n);
void runmassrelease(Results &r, const Peer *p, int n);  // mass.cpp: n unmapped, n destroyed
void runmassadopt(Results &r, const Peer *p, int n);
void runquit(Results &r, const Peer *p, int n);  // kiv's Mod1+Shift+q with n managed
// restart.cpp: Mod1+Shift+r of the build with every switch on, n windows over the nine tags
void runrestart(Results &r, const Peer *p, int n);
// callgrind.cpp: the instructions of operations, kiv and bspwm, each session under valgrind
void runcallgrind(Results &r, int jobs);
// Instructions of one operation ("adopt", "close", "focus", "tagswitch"): the window manager's
// and the X server's, NaN where not measured.
std::array<double, 2> instructions(const Results &r, const std::string &wm, const std::string &op);

// Shared by the scenarios (scenarios.cpp)
bool isfloor(const Session &s);
bool calm(Session &s);
bool allof(const Session &s, size_t from, size_t to, bool Win::*flag, bool want);
double lastms(const Session &s, size_t from, size_t to, ns_t t0);
bool mapone(Results &r, Session &s, const std::string &metric);
bool mapsetup(Results &r, Session &s, const Peer *p, int n, bool proxied, const char *what);
bool tagsetup(Session &s, size_t n);
bool tagswitches(Results &r, Session &s, const std::string &metric, bool cpu);

// Report (report.cpp, json.cpp)
struct Target {
    std::string name, value, limit;
    int pass;  // 1 pass, 0 miss, -1 not measured
};
std::vector<Target> reporttargets(const Results &r);
void printreport(const Results &r);
void printcallgrind(const Results &r);
bool writejson(const Results &r, const std::string &path);
// The pictures (plots.cpp): data files, a gnuplot script and its PNGs in opts.plots, or in
// plots/ beside the JSON.
void writeplots(const Results &r);
const char *opname(int op);          // a request's name by its major opcode
void learnextensions(Display *dpy);  // the request names: Xlib's and the server's extensions
