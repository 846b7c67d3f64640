// The test harness: private X servers, kiv run in process or as its binary, test clients and
// queries of the server's view.
#pragma once

// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

struct Rect {
    int x, y, w, h;
    bool operator==(const Rect &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Rect &r);

#include "process.h"  // Bound

struct Client;
struct TestWindow;
struct Relay;

inline constexpr Bound defaultbound{20000};

// ---------------------------------------------------------------------------------------------
// X servers

// A private X server, found through -displayfd and ended by its PID. Throws when it does not
// start.
struct XServer {
    // An Xvfb with one screen. Without xinerama it lacks RANDR, whose emulation would otherwise
    // report one Xinerama screen covering the root.
    static XServer xvfb(int w = 1280, int h = 800, bool xinerama = true);
    // An Xephyr with one -screen per entry (only w and h count: Xephyr lays its screens side
    // by side from 0,0) and +xinerama, nested in a private Xvfb. With xinerama false there must
    // be one screen, and the Xephyr has neither Xinerama nor RANDR. Screens are resizeable:
    // see resizescreen.
    static XServer xephyr(std::vector<Rect> screens, bool xinerama = true);

    XServer(XServer &&other) noexcept;
    XServer &operator=(XServer &&other) noexcept;
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    ~XServer();

    const std::string &display() const { return name; }
    // Xephyr only: resizes the host window of screen i, as a user would. Xephyr then resizes
    // that screen; for screen 0 its root window gets a real ConfigureNotify.
    void resizescreen(int i, int w, int h) const;

    pid_t pid = -1;
    std::string name;               // ":N"
    std::unique_ptr<XServer> host;  // the Xvfb an Xephyr runs in

private:
    XServer() = default;
};

// ---------------------------------------------------------------------------------------------
// Test clients

// What a TestWindow carries before it is mapped; everything left empty is not set. Every
// member has a default, so designated initializers may name any subset.
struct WindowSpec {
    Rect geom{0, 0, 200, 100};
    int borderwidth = 0;
    std::string name{};               // WM_NAME
    std::string netname{};            // _NET_WM_NAME (UTF8_STRING)
    std::string klass{}, instance{};  // WM_CLASS, set when either is given
    std::optional<XSizeHints> normalhints{};
    std::optional<XWMHints> wmhints{};
    std::vector<std::string> protocols{};  // WM_PROTOCOLS, atom names
    Window transientfor = None;
    std::vector<std::string> windowtype{};  // _NET_WM_WINDOW_TYPE, atom names
    std::vector<std::string> state{};       // _NET_WM_STATE, atom names
    bool overrideredirect = false;
    long eventmask = StructureNotifyMask | FocusChangeMask;
};

// A top-level window of a test client, destroyed with it.
struct TestWindow {
    explicit TestWindow(Display *d, const WindowSpec &spec = {});
    ~TestWindow();
    TestWindow(const TestWindow &) = delete;
    TestWindow &operator=(const TestWindow &) = delete;

    void map();
    void unmap();
    void destroy();
    // Every event received for this window so far, oldest first (takes them off the queue).
    const std::vector<XEvent> &events();
    std::vector<XClientMessageEvent> messages();  // the ClientMessage events
    int protocolcount(const char *protocol);      // WM_PROTOCOLS messages carrying it
    std::vector<XConfigureEvent> configures();    // the ConfigureNotify events

    Display *dpy;
    Window win = None;
    std::vector<XEvent> received;
};

// The test windows of one connection, made on demand and kept until clear() or the pool's end,
// which destroy them while the connection is open. shape, when set, completes the spec of each
// new window, given the index the window gets.
struct WindowPool {
    explicit WindowPool(Display *display = nullptr) : d(display) {}
    ~WindowPool() { clear(); }
    WindowPool(const WindowPool &) = delete;
    WindowPool &operator=(const WindowPool &) = delete;

    TestWindow &make(WindowSpec spec = {});  // not mapped
    // n new windows, then each mapped: one burst of map requests
    std::vector<TestWindow *> mapmany(int n, const WindowSpec &spec = {});
    TestWindow &operator[](size_t i) const { return *all.at(i); }
    TestWindow &back() const { return *all.back(); }
    size_t size() const { return all.size(); }
    int index(Window w) const;         // -1 when no window of the pool is w
    TestWindow *find(Window w) const;  // nullptr when none is
    void clear() { all.clear(); }
    auto begin() const { return all.begin(); }
    auto end() const { return all.end(); }

    Display *d;
    std::function<void(WindowSpec &, size_t)> shape;
    std::vector<std::unique_ptr<TestWindow>> all;
};

// What another client sees of the server: the events of a connection of the recorder's own,
// which selects rootmask on the root, or of a test's connection, which selects what it needs.
// Each question takes the events that came since the last one.
struct Recorder {
    explicit Recorder(const std::string &display, long rootmask = SubstructureNotifyMask);
    explicit Recorder(Display *display);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    std::vector<XEvent> take();  // after a sync: every event since the last question
    // The windows of the ConfigureNotify events, in the order the server sent them.
    std::vector<Window> moved();
    // How many ConfigureNotify events changed their window's place in order (bottom to top),
    // which follows them.
    int restacks(std::vector<Window> &order);
    // How many times w's property changed.
    int changes(Window w, const char *prop);
    static int changes(const std::vector<XEvent> &evs, Window w, Atom prop);

    Display *d;
    bool own;
};

// Creates a window of d's with the id of a window d destroyed: a client's ids are its own to use
// again.
Window createwithid(Display *d, Window id, unsigned int cls = InputOutput);

// ---------------------------------------------------------------------------------------------
// kiv in process

// Starts a private server, points DISPLAY at it, runs kiv's own start-up (parseargs,
// openconnection, setup, scan) in this process and opens a client connection cdpy. A derived
// fixture sets the public fields in its constructor to change what SetUp starts.
struct KivFixture : ::testing::Test {
    std::vector<Rect> screens;  // empty: an Xvfb of size xvfbw x xvfbh; else an Xephyr
    int xvfbw = 1280, xvfbh = 800;
    bool xinerama = true;              // see XServer
    std::vector<std::string> kivargs;  // kiv's arguments after its name
    bool startinsetup = true;          // false: the test calls startkiv itself

    std::optional<XServer> server;
    Display *cdpy = nullptr;  // the tests' client connection
    WindowPool windows;       // of cdpy

    void SetUp() override;
    void TearDown() override;
    void startkiv();

    // Lets kiv handle exactly the events that are due: XSync the client connection, then, as
    // run does, serve every event read and then what waits for the end of a burst (the
    // deferred arrangements), and XSync kiv's connection, until that reads nothing more. Each
    // event is shown to seen before kiv serves it.
    void drain(const std::function<void(const XEvent &)> &seen = {});
    // For events that another process sends on its own time (Xephyr reacting to its host):
    // drains, polling with a bound, until kiv has dispatched an event that pred accepts.
    bool drainuntil(const std::function<bool(const XEvent &)> &pred, Bound b = defaultbound);
    // Maps w, drains and returns the client kiv made of it (a failure when there is none).
    Client *adopt(TestWindow &w);
};

// For EXPECT_EXIT/EXPECT_DEATH on kiv in process: kiv's SIGCHLD handler reaps every child,
// GoogleTest's death-test child included, so this fixture gives SIGCHLD its default back after
// the start-up. (A test that reaps through kiv's handler uses KivFixture.)
struct KivDeathTest : KivFixture {
    void SetUp() override;
};

// kiv on an Xephyr with two side-by-side screens, 800x600 at 0,0 and 640x480 at 800,0.
struct KivXephyrFixture : KivFixture {
    KivXephyrFixture() { screens = {{0, 0, 800, 600}, {800, 0, 640, 480}}; }
};

// kiv's managed windows, monitor by monitor in client-list order (the order of a rebuilt
// _NET_CLIENT_LIST).
std::vector<Window> managed();

// A ConfigureNotify as the server sends it for window w with the given size.
XEvent configurenotifyevent(Window w, int width, int height);

// A relay between one client and the server, for a client that must see the server's events
// late, as on a busy server: kiv started with DISPLAY set to display connects through it.
// Once told to hold, the relay keeps what the server sends until the client sends something.
struct Gate {
    explicit Gate(const std::string &serverdisplay);
    ~Gate();
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    void hold();

    std::string display;  // ":N", in the abstract socket namespace

private:
    std::atomic<bool> holding{false};
    std::shared_ptr<Relay> relay;  // last: its thread ends before holding goes
};

// ---------------------------------------------------------------------------------------------
// The screen-query seam: kivcore's XineramaIsActive and XineramaQueryScreens are wrapped at
// link time. While a table is set they answer active and report its rectangles, in order;
// otherwise they call the real library.
void setfakescreens(std::vector<Rect> screens);
void clearfakescreens();
// The server grabs kiv has made: XGrabServer is wrapped at link time too.
extern int servergrabs;

// ---------------------------------------------------------------------------------------------
// The server's view

Atom atom(Display *d, const char *name);
std::string atomname(Display *d, Atom a);

struct Prop {
    Atom type = None;
    int format = 0;
    std::vector<long> longs;  // format 32 items (Xlib hands them over as longs)
    std::string bytes;        // format 8 data
};
std::optional<Prop> getprop(Display *d, Window w, const char *name);

Rect rootgeom(Display *d, Window w);  // outer top-left corner in root coordinates, inside size
int borderwidth(Display *d, Window w);
bool isviewable(Display *d, Window w);
std::vector<Window> stacking(Display *d);  // the root's children, bottom to top
bool isabove(Display *d, Window upper, Window lower);
long wmstate(Display *d, Window w);  // WM_STATE's state, or -1 when there is none
std::vector<Window> clientlist(Display *d);
Window activewindow(Display *d);  // None when _NET_ACTIVE_WINDOW is absent
Window inputfocus(Display *d);
// Whether a passive grab of another client holds a combination: our own grab of it is then
// refused with BadAccess. A grab that succeeds is removed again.
bool keytaken(Display *d, KeyCode code, unsigned int mods);  // on the root
bool buttontaken(Display *d, Window w, unsigned int button, unsigned int mods);

// A _NET_WM_STATE message for w's fullscreen state (action 0 remove, 1 add, 2 toggle), sent
// to the root as a pager or the client itself sends it; synced.
void askfullscreen(Display *d, Window w, long action);
// A _NET_WM_STATE message for one state (action 0 remove, 1 add, 2 toggle), synced.
void askstate(Display *d, Window w, long action, const char *state);

// Input through XTEST, synced.
void warppointer(Display *d, int x, int y);
void presskey(Display *d, unsigned int mods, KeySym sym);  // modifiers held around one stroke
void clickbutton(Display *d, unsigned int mods, unsigned int button);
// Plays a Mod1 drag. The press is processed at once; the motions follow on the server's own
// time, the first late enough for kiv to have grabbed the pointer, each later one 20 ms after
// the one before (kiv acts on motions more than 16 ms apart), then the release. Returns
// without waiting for the motions.
struct Point {
    int x, y;
};
void queuedrag(Display *d, unsigned int button, Point from, const std::vector<Point> &path);

// ---------------------------------------------------------------------------------------------
// kiv as a process

// Runs the kiv binary (under KIV_EMULATOR when cross-built) with DISPLAY set to display, or
// unset when display is empty. env holds extra "NAME=value" entries. With a watch connection,
// PropertyChangeMask is selected on its root before kiv starts, for ready(). binary: another
// build of kiv (KIV_ALLSWITCHES_BINARY), none for kiv's own.
struct KivProcess {
    KivProcess(const std::string &display, std::vector<std::string> args = {},
               std::vector<std::string> env = {}, Display *watch = nullptr,
               const char *binary = nullptr);
    ~KivProcess();  // ends a kiv that still runs
    KivProcess(const KivProcess &) = delete;
    KivProcess &operator=(const KivProcess &) = delete;

    // Waits for the PropertyNotify of _NET_SUPPORTED on the watch root, then a barrier.
    bool ready(Bound b = defaultbound);
    // The exit status, or none when kiv still runs after the bound or was killed by a signal.
    std::optional<int> wait(Bound b = defaultbound);
    bool running();
    std::string out() const;  // standard output so far
    std::string err() const;  // standard error so far

    pid_t pid = -1;
    Display *watch;
    int status = -1;  // raw waitpid status once reaped
    int outfd = -1, errfd = -1;
};

// A barrier that needs no cooperation: configures an unmapped window of the client's own and
// waits for the ConfigureNotify; a window manager forwards such requests in order. It does so
// twice, the second once the first is answered: kiv arranges a burst after serving it.
bool barrier(Display *d, Bound b = defaultbound);

// Stand-ins for the programs kiv starts, first on PATH while this lives: "xterm" and
// "qpick_run" each record their arguments, one per line.
struct StandIns {
    StandIns();
    ~StandIns();
    StandIns(const StandIns &) = delete;
    StandIns &operator=(const StandIns &) = delete;

    int runs(const char *prog) const;
    // Waits until prog has run n times in all; then the arguments of its latest run.
    std::optional<std::vector<std::string>> waitargs(const char *prog, int n = 1,
                                                     Bound b = defaultbound) const;

    std::string dir;
    std::string oldpath;
};

// A file of the source tree, from the path relative to its top.
std::string sourcepath(const char *relative);
