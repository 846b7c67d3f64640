// Real applications under kiv: xterm, Tk's wish, GTK dialogs (zenity), a notification daemon
// (dunst), a Java Swing program, xdotool and wmctrl, in process and with the kiv binary.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client.h"
#include "config.h"
#include "focus.h"
#include "harness.h"
#include "kiv.h"
#include "model.h"
#include "process.h"
#include "tags.h"
#include "wm.h"

namespace fs = std::filesystem;

namespace {

// Tries each PATH entry in order and returns the first dir/prog that this user may execute, or
// nullopt when there is none. An unset PATH falls back to /usr/bin:/bin. NEED and the Tk and Java
// tests decide from the result whether to skip.
std::optional<std::string> onpath(const char *prog) {
    const char *path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string p = dir + "/" + prog;
        if (access(p.c_str(), X_OK) == 0) {
            return p;
        }
    }
    return std::nullopt;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave only the helper and the test would go on. The argument must be a string
// literal, since it is joined to the message at compile time. The do/while makes the whole a
// single statement.
#define NEED(prog)                                                    \
    do {                                                              \
        if (!onpath(prog)) {                                          \
            GTEST_SKIP() << prog " is not installed on this machine"; \
        }                                                             \
    } while (0)

// A program of a test, ended with it; its standard output and error go to files.
struct App {
    // Both files are opened in the initializer list, so their descriptors exist when the body
    // hands them to the new process. Entries of env have the form NAME=value.
    explicit App(std::vector<std::string> argv, std::vector<std::string> env = {})
        : out(anontempfile()), err(anontempfile()) {
        pid = spawnprocess(
            {.argv = std::move(argv), .setenv = std::move(env), .outfd = out, .errfd = err});
    }
    ~App() {
        // kiv's SIGCHLD handler, in this process, may have reaped it: then the number is no
        // longer ours to signal
        if (waitpid(pid, nullptr, WNOHANG) == 0) {
            // Zero means the child is ours and still running. waitpid gives the pid when this very
            // call reaped it and -1 when it is no longer our child; in both cases there is nothing
            // left to end.
            endprocess(pid);
        }
        close(out);
        close(err);
    }
    // A copy would end the same process and close the same descriptors a second time.
    App(const App &) = delete;
    App &operator=(const App &) = delete;
    // Callers poll this while the program still runs, so the text may stop in the middle of a
    // line.
    std::string output() const { return readall(out); }
    std::string errors() const { return readall(err); }

    pid_t pid;
    int out, err;
};

// Runs a short program to its end.
void run(std::vector<std::string> argv) {
    // Nothing here hands events to the kiv in this process, so a test calls drain() afterwards to
    // let kiv act on what the tool sent. If the program is still running when the wait gives up,
    // the destructor of app ends it.
    App app(std::move(argv));
    // kiv's SIGCHLD handler may reap it first; either way it has ended when this returns
    waitprocess(app.pid, defaultbound);
}

// Gives the class part of WM_CLASS, or an empty string when the window has no such property. Xlib
// allocates both strings, so both are freed although only one is used, and the class is copied
// before that.
std::string classof(Display *d, Window w) {
    XClassHint ch{};
    if (!XGetClassHint(d, w, &ch)) {
        return "";
    }
    std::string k = ch.res_class ? ch.res_class : "";
    XFree(ch.res_class);
    XFree(ch.res_name);
    return k;
}

// A snapshot of kiv's own lists, monitor by monitor. The pointers are borrowed from kiv and must
// not be used once it has dropped the client.
std::vector<Client *> clients() {
    std::vector<Client *> v;
    for (Monitor *m = mons; m; m = m->next) {
        for (Client *c = m->clients; c; c = c->next) {
            v.push_back(c);
        }
    }
    return v;
}

// The geometry as kiv has it on record. Tests compare it with rootgeom, which asks the server, to
// show that the two agree.
Rect geomof(const Client *c) {
    return {c->x, c->y, c->w, c->h};
}

// The form in which xdotool and wmctrl -i take a window id on their command line.
std::string hex(Window w) {
    std::ostringstream s;
    s << "0x" << std::hex << w;
    return s.str();
}

// Looks for one atom in a property that holds a list of them, such as _NET_WM_STATE. A missing
// property gives false, just like a list without the atom.
bool hasatom(Display *d, Window w, const char *prop, const char *name) {
    std::optional<Prop> p = getprop(d, w, prop);
    Atom a = atom(d, name);
    if (!p) {
        return false;
    }
    for (long l : p->longs) {
        if (static_cast<Atom>(l) == a) {
            return true;
        }
    }
    return false;
}

// Reads the flag from the WM_HINTS property on the server, while Client::isurgent is kiv's own
// record; the tests check both. A window without hints gives a null pointer, which counts as not
// urgent.
bool urgenthint(Display *d, Window w) {
    XWMHints *h = XGetWMHints(d, w);
    bool u = h && (h->flags & XUrgencyHint);
    XFree(h);
    return u;
}

// The size a tiled cell of w x h leaves to a client with these hints: increments counted from
// the base size, never below the minimum.
void expectfitted(const Client *c, Rect cell) {
    EXPECT_EQ(c->x, cell.x);
    EXPECT_EQ(c->y, cell.y);
    // An increment of 0 would make the remainders below divide by zero, and with 1 they would hold
    // for any size. A failure here leaves only this helper; the calling test goes on.
    ASSERT_GT(c->incw, 1);
    ASSERT_GT(c->inch, 1);
    EXPECT_EQ((c->w - c->basew) % c->incw, 0) << c->w;
    EXPECT_EQ((c->h - c->baseh) % c->inch, 0) << c->h;
    EXPECT_LE(c->w, cell.w);
    // Together with the upper bound this pins the largest size that fits. With a base of 19 and an
    // increment of 6, a cell 704 wide must give 703 (19 + 114 * 6): 697 fails because it is not
    // above 698, and 709 is wider than the cell.
    EXPECT_GT(c->w, cell.w - c->incw);
    EXPECT_LE(c->h, cell.h);
    EXPECT_GT(c->h, cell.h - c->inch);
}

constexpr Rect screenarea{0, 0, 1280, 700};

// kiv in process on one monitor of 1280x700 (or the area a fixture gives); the pointer rests
// below it, on the root, so that no crossing event moves the focus. Programs started by a test
// find the display in DISPLAY.
struct Apps : KivFixture {
    Apps() { startinsetup = false; }
    void SetUp() override {
        KivFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        warppointer(cdpy, 5, xvfbh - 5);
        setfakescreens({area});
        startkiv();
    }
    Rect area = screenarea;

    // Lets kiv handle the events other processes cause, as they come, until cond holds or the
    // bound has passed; every event goes past seen first.
    bool pump(const std::function<bool()> &cond, Bound b = defaultbound,
              const std::function<void(const XEvent &)> &seen = {}) {
        auto deadline = std::chrono::steady_clock::now() + b;
        for (;;) {
            // The first sync makes sure the server has processed the test's own requests; the
            // second brings the resulting events into the queue of kiv's connection, where turn()
            // finds them. The condition is looked at after that, so it is tried at least once even
            // with a bound of zero.
            XSync(cdpy, False);
            XSync(dpy, False);
            turn(seen);
            if (cond()) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            // The wait is short because a condition may depend on a program's output file, and a
            // write to that does not wake the X connection.
            poll(&p, 1, 10);
        }
    }

    // Asks the server for the class of each managed window and returns the first match, or null.
    Client *byclass(const std::string &klass) {
        for (Client *c : clients()) {
            if (classof(cdpy, c->win) == klass) {
                return c;
            }
        }
        return nullptr;
    }
    Client *waitclass(const std::string &klass) {
        Client *c = nullptr;
        // The lambda stores each look in c, so after a timeout c is null from the last one.
        // Callers must assert on the result before using it.
        pump([&] { return (c = byclass(klass)) != nullptr; });
        return c;
    }
};

// ---------------------------------------------------------------------------------------------
// xterm
//
// The terminals run cat, which ends once its terminal has gone (its read fails) however early
// that happens: a sleep outlives a terminal ended before its child had taken the terminal.

using AppsXterm = Apps;

TEST_F(AppsXterm, TiledWithItsIncrements) {
    NEED("xterm");
    App one({"xterm", "-class", "KivOne", "-e", "cat"});
    Client *c1 = waitclass("KivOne");
    ASSERT_NE(c1, nullptr) << one.errors();
    App two({"xterm", "-class", "KivTwo", "-e", "cat"});
    Client *c2 = waitclass("KivTwo");
    ASSERT_NE(c2, nullptr) << two.errors();
    drain();
    // the newest is the master
    expectfitted(c2, {0, 0, 704, 700});
    expectfitted(c1, {704, 0, 576, 700});
    for (Client *c : {c1, c2}) {
        EXPECT_FALSE(c->isfloating);
        EXPECT_EQ(rootgeom(cdpy, c->win), geomof(c));
    }
}

TEST_F(AppsXterm, ClassGimpFloats) {
    NEED("xterm");
    App tiled({"xterm", "-class", "KivTiled", "-e", "cat"});
    Client *t = waitclass("KivTiled");
    ASSERT_NE(t, nullptr) << tiled.errors();
    App gimp({"xterm", "-class", "Gimp", "-geometry", "40x10+100+50", "-e", "cat"});
    Client *g = waitclass("Gimp");
    ASSERT_NE(g, nullptr) << gimp.errors();
    drain();
    EXPECT_TRUE(g->isfloating);
    EXPECT_EQ(g->x, 100);
    EXPECT_EQ(g->y, 50);
    EXPECT_LT(g->w, 704 - g->incw);  // its own size, not a tile
    EXPECT_EQ(rootgeom(cdpy, g->win), geomof(g));
    EXPECT_TRUE(isabove(cdpy, g->win, t->win));
    EXPECT_EQ(inputfocus(cdpy), g->win);
}

TEST_F(AppsXterm, FullscreenAskedByClientMessage) {
    NEED("xterm");
    App xt({"xterm", "-class", "KivFull", "-fullscreen", "-e", "cat"});
    Client *c = nullptr;
    bool asked = false;
    Atom state = atom(cdpy, "_NET_WM_STATE");
    ASSERT_TRUE(
        pump([&] { return (c = byclass("KivFull")) && c->isfullscreen && asked; }, defaultbound,
             [&](const XEvent &e) {
                 asked = asked || (e.type == ClientMessage && e.xclient.message_type == state);
             }))
        << xt.errors();
    drain();
    EXPECT_TRUE(c->isfloating);
    EXPECT_EQ(c->bw, 0);
    EXPECT_EQ(geomof(c), screenarea);
    EXPECT_EQ(rootgeom(cdpy, c->win), screenarea);
    EXPECT_TRUE(hasatom(cdpy, c->win, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"));
}

// ---------------------------------------------------------------------------------------------
// Tk

// The child of the root that holds w.
Window toplevelof(Display *d, Window w) {
    // Climbs one parent at a time until the parent is the root. A failed query, as for a window
    // that is gone, gives None.
    for (;;) {
        Window r, parent, *children = nullptr;
        unsigned int n;
        if (!XQueryTree(d, w, &r, &parent, &children, &n)) {
            return None;
        }
        XFree(children);
        if (parent == r) {
            return w;
        }
        w = parent;
    }
}

// Runs wish on a script; the script prints the frame windows the test asks about.
struct Wish {
    Wish(const std::string &script) : dir(fs::temp_directory_path() / "kiv-wish-XXXXXX") {
        // mkdtemp writes the final name over the X's in its argument, so it needs a writable
        // buffer and not the path itself.
        std::string tmpl = dir.string();
        dir = mkdtemp(tmpl.data());
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete on disk before wish starts to read it.
        std::ofstream(dir / "script.tcl") << script;
        app.emplace(std::vector<std::string>{"wish", (dir / "script.tcl").string()});
    }
    ~Wish() {
        // The program goes before the directory that holds its script. The error_code overload
        // reports a failed removal without throwing, which a destructor must not do.
        app.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The windows of the first complete line of output, once there is one: the top-level
    // windows (Tk's wrappers) that hold the Tk windows named there.
    std::vector<Window> windows(Display *d) const {
        std::string out = app->output();
        std::vector<Window> v;
        // Without the newline the last id may be cut short, and a piece such as 0x40 of 0x400007
        // would still parse as a number, but name another window.
        if (out.find('\n') == std::string::npos) {
            return v;
        }
        std::istringstream in(out.substr(0, out.find('\n')));
        for (std::string w; in >> w;) {
            // Base 16 lets stoul accept the ids with or without their 0x prefix.
            v.push_back(toplevelof(d, std::stoul(w, nullptr, 16)));
        }
        return v;
    }

    fs::path dir;
    std::optional<App> app;
};

// A skip in SetUp also keeps the test body from running, so the Tk tests need no NEED of their
// own.
struct AppsTk : Apps {
    void SetUp() override {
        Apps::SetUp();
        if (!onpath("wish")) {
            GTEST_SKIP() << "wish is not installed on this machine";
        }
    }
    // Starts the script and waits until it has printed n windows and kiv manages the first
    // `managed` of them.
    std::vector<Window> start(Wish &w, size_t n, size_t managed) {
        // The list is read anew on each look, since the script may not have printed yet. The value
        // of managed is below n when a script also prints a window that kiv must leave alone; such
        // windows have to come last in its output.
        std::vector<Window> wins;
        bool ok = pump([&] {
            wins = w.windows(cdpy);
            if (wins.size() < n) {
                return false;
            }
            for (size_t i = 0; i < managed; i++) {
                if (!wintoclient(wins[i])) {
                    return false;
                }
            }
            return true;
        });
        EXPECT_TRUE(ok) << w.app->errors() << w.app->output();
        // This function returns a value, so it cannot use ASSERT. The empty list makes the
        // caller's own size check stop the test before it uses a null client.
        if (!ok) {
            wins.clear();
        }
        drain();
        return wins;
    }
};

TEST_F(AppsTk, TransientDialog) {
    // the parent's class gives it tag 9 by rule; the dialog takes that, not the tags in view
    Arg shown{.ui = 0x101};
    // 0x101 is bits 0 and 8, tags 1 and 9. A dialog that took the tags in view would get 0x101,
    // while one that follows its parent gets 0x100, so the checks below can tell the two apart.
    view(&shown);
    Wish w(R"(
wm withdraw .
toplevel .p -class Firefox
wm geometry .p 300x200+0+0
update
toplevel .d
wm geometry .d 150x80+50+60
wm transient .d .p
update
puts "[wm frame .p] [wm frame .d]"
flush stdout
)");
    std::vector<Window> wins = start(w, 2, 2);
    ASSERT_EQ(wins.size(), 2u);
    Client *p = wintoclient(wins[0]), *d = wintoclient(wins[1]);
    EXPECT_EQ(p->tags, 0x100u);
    EXPECT_EQ(d->tags, 0x100u);
    EXPECT_EQ(d->mon, p->mon);
    EXPECT_TRUE(d->isfloating);
    EXPECT_FALSE(p->isfloating);
    EXPECT_EQ(geomof(d), (Rect{50, 60, 150, 80}));
    EXPECT_TRUE(isabove(cdpy, d->win, p->win));
}

TEST_F(AppsTk, DialogWindowType) {
    Wish w(R"(
wm geometry . 300x200+0+0
update
toplevel .t
wm geometry .t 120x70+30+40
wm attributes .t -type dialog
update
puts "[wm frame .] [wm frame .t]"
flush stdout
)");
    std::vector<Window> wins = start(w, 2, 2);
    ASSERT_EQ(wins.size(), 2u);
    Client *main = wintoclient(wins[0]), *t = wintoclient(wins[1]);
    // Checks the premise first: Tk has really set the type. The script sets no transient parent,
    // so the floating below cannot come from one.
    EXPECT_TRUE(hasatom(cdpy, t->win, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG"));
    EXPECT_TRUE(t->isfloating);
    EXPECT_FALSE(main->isfloating);
    EXPECT_EQ(geomof(t), (Rect{30, 40, 120, 70}));
    EXPECT_TRUE(isabove(cdpy, t->win, main->win));
}

TEST_F(AppsTk, FixedSizeWindow) {
    Wish w(R"(
wm geometry . 300x200+0+0
update
toplevel .f
wm geometry .f 200x120+40+50
wm resizable .f 0 0
update
puts "[wm frame .] [wm frame .f]"
flush stdout
)");
    std::vector<Window> wins = start(w, 2, 2);
    ASSERT_EQ(wins.size(), 2u);
    Client *main = wintoclient(wins[0]), *f = wintoclient(wins[1]);
    // For a window that may not be resized, Tk publishes a minimum size equal to its maximum, and
    // kiv is expected to treat such a window as fixed and float it.
    EXPECT_TRUE(f->isfixed);
    EXPECT_TRUE(f->isfloating);
    EXPECT_EQ(geomof(f), (Rect{40, 50, 200, 120}));
    EXPECT_TRUE(isabove(cdpy, f->win, main->win));
}

TEST_F(AppsTk, FullscreenBeforeMapping) {
    Wish w(R"(
wm geometry . 300x200+20+30
wm attributes . -fullscreen 1
update
puts "[wm frame .]"
flush stdout
)");
    std::vector<Window> wins = start(w, 1, 1);
    ASSERT_EQ(wins.size(), 1u);
    Client *c = wintoclient(wins[0]);
    // The attribute is set before the window is first shown, unlike in the xterm test, where kiv
    // gets a message. The 300x200+20+30 asked for must give way to the whole monitor.
    EXPECT_TRUE(c->isfullscreen);
    EXPECT_TRUE(c->isfloating);
    EXPECT_EQ(geomof(c), screenarea);
    EXPECT_EQ(rootgeom(cdpy, c->win), screenarea);
    EXPECT_TRUE(hasatom(cdpy, c->win, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"));
}

// floatabove: a fullscreen Tk window's own dialog comes above it with the focus; another
// wish's window goes below it, urgent, and the fullscreen window keeps the focus.
struct AppsTkAbove : AppsTk {
    void SetUp() override {
        floatabove = 1;
        AppsTk::SetUp();
    }
    void TearDown() override {
        AppsTk::TearDown();
        floatabove = 0;
    }
};

TEST_F(AppsTkAbove, DialogOverFullscreenAndAnotherProgramsWindowBelow) {
    Wish w(R"(
wm geometry . 300x200+20+30
wm attributes . -fullscreen 1
update
toplevel .d
wm geometry .d 200x100+100+100
wm transient .d .
update
puts "[wm frame .] [wm frame .d]"
flush stdout
)");
    std::vector<Window> wins = start(w, 2, 2);
    ASSERT_EQ(wins.size(), 2u);
    Client *f = wintoclient(wins[0]), *d = wintoclient(wins[1]);
    ASSERT_TRUE(f->isfullscreen);
    EXPECT_TRUE(isabove(cdpy, d->win, f->win));
    EXPECT_TRUE(pump([&] { return inputfocus(cdpy) == d->win; })) << inputfocus(cdpy);
    EXPECT_EQ(selmon->sel, d);
    focus(f);
    drain();
    ASSERT_TRUE(pump([&] { return inputfocus(cdpy) == f->win; }));

    Wish other(R"(
wm geometry . 200x100+50+50
update
puts "[wm frame .]"
flush stdout
)");
    std::vector<Window> o = start(other, 1, 1);
    ASSERT_EQ(o.size(), 1u);
    Client *c = wintoclient(o[0]);
    EXPECT_TRUE(isabove(cdpy, f->win, c->win));
    EXPECT_TRUE(c->isurgent);
    EXPECT_EQ(selmon->sel, f);
    EXPECT_EQ(inputfocus(cdpy), f->win);
    EXPECT_TRUE(isabove(cdpy, d->win, f->win));
}

struct AppsTkMinimize : AppsTk {
    void SetUp() override {
        minimize = 1;
        AppsTk::SetUp();
    }
    void TearDown() override {
        AppsTk::TearDown();
        minimize = 0;
    }
};

// Tk's wm iconify asks kiv with WM_CHANGE_STATE; once kiv unmaps the window Tk takes it for
// iconic, and its wm deiconify maps it again, which shows it and gives it the focus.
TEST_F(AppsTkMinimize, IconifiedAndDeiconified) {
    Wish w(R"(
wm geometry . 300x200+0+0
bind . <Unmap> {if {"%W" eq "."} {puts "[wm state .]"; flush stdout; after idle {wm deiconify .}}}
update
puts [wm frame .]
flush stdout
)");
    std::vector<Window> wins = start(w, 1, 1);
    ASSERT_EQ(wins.size(), 1u);
    Client *c = wintoclient(wins[0]);
    ASSERT_TRUE(pump([&] { return selmon->sel == c && inputfocus(cdpy) == c->win; }));
    bool unmapped = false;
    XIconifyWindow(cdpy, c->win, DefaultScreen(cdpy));
    EXPECT_TRUE(pump(
        [&] {
            return unmapped && w.app->output().find("\niconic\n") != std::string::npos &&
                   !c->isminimized && isviewable(cdpy, c->win) &&
                   wmstate(cdpy, c->win) == NormalState && inputfocus(cdpy) == c->win;
        },
        defaultbound,
        [&](const XEvent &e) {
            unmapped = unmapped || (e.type == UnmapNotify && e.xunmap.window == c->win);
        }))
        << w.app->output() << w.app->errors();
    EXPECT_EQ(wintoclient(wins[0]), c) << "the same client, shown again";
    EXPECT_EQ(rootgeom(cdpy, c->win), area);
}

TEST_F(AppsTk, OverrideRedirectLeftAlone) {
    Wish w(R"(
wm withdraw .
toplevel .o
wm overrideredirect .o 1
wm geometry .o 120x40+300+200
update
toplevel .n
wm geometry .n 200x100+0+0
update
puts "[wm frame .n] [wm frame .o]"
flush stdout
)");
    // once kiv manages the later window, it has seen everything about the earlier one
    std::vector<Window> wins = start(w, 2, 1);
    ASSERT_EQ(wins.size(), 2u);
    Window o = wins[1];
    EXPECT_EQ(wintoclient(o), nullptr);
    EXPECT_TRUE(isviewable(cdpy, o));
    EXPECT_EQ(rootgeom(cdpy, o), (Rect{300, 200, 120, 40}));
    // -1 is none of the ICCCM states (0 withdrawn, 1 normal, 3 iconic). With the checks around it
    // this shows that kiv keeps no record of the window, lists it nowhere and gives it no focus.
    EXPECT_EQ(wmstate(cdpy, o), -1);
    EXPECT_EQ(clientlist(cdpy), std::vector<Window>{wins[0]});
    EXPECT_EQ(inputfocus(cdpy), wins[0]);
}

// ---------------------------------------------------------------------------------------------
// Java

constexpr const char *swingprobe = R"(
import java.awt.event.*;
import javax.swing.*;

public class KivSwingProbe {
    static void say(String s) {
        System.out.println(s);
        System.out.flush();
    }

    public static void main(String[] args) throws Exception {
        SwingUtilities.invokeAndWait(() -> {
            JFrame f = new JFrame("probe");
            JTextField t = new JTextField(20);
            t.addKeyListener(new KeyAdapter() {
                public void keyTyped(KeyEvent e) { say("key " + e.getKeyChar()); }
            });
            f.add(t);
            f.addWindowFocusListener(new WindowAdapter() {
                public void windowGainedFocus(WindowEvent e) { say("focus"); }
            });
            f.setSize(300, 200);
            f.setVisible(true);
        });
    }
}
)";

// Climbs from w towards the root and is true when it meets top on the way, w itself included. None
// and PointerRoot are values the input focus may have without being windows, so the walk stops
// there instead of querying them. The Java test needs this because the toolkit may focus a window
// inside its frame.
bool isinside(Display *d, Window w, Window top) {
    while (w != None && w != PointerRoot && w != top) {
        Window r, parent, *children = nullptr;
        unsigned int n;
        if (!XQueryTree(d, w, &r, &parent, &children, &n)) {
            return false;
        }
        XFree(children);
        if (parent == r) {
            return false;
        }
        w = parent;
    }
    return w == top;
}

// With ewmhdesktops on and off: _NET_ACTIVE_WINDOW names the selected window whatever its
// input, or off the window kiv last gave the focus.
struct AppsDesktops : Apps, ::testing::WithParamInterface<bool> {
    void SetUp() override {
        ewmhdesktops = GetParam() ? 1 : 0;
        Apps::SetUp();
    }
    void TearDown() override {
        Apps::TearDown();
        ewmhdesktops = 0;
    }
};

// A Swing frame takes no input by its hints and asks for WM_TAKE_FOCUS: kiv never sets the
// focus on it, it sends the message, and the frame takes the keyboard itself.
TEST_P(AppsDesktops, SwingTakesTheFocusWhenAsked) {
    NEED("javac");
    NEED("java");
    fs::path java = fs::canonical(*onpath("java"));
    if (!fs::exists(java.parent_path().parent_path() / "lib" / "libawt_xawt.so")) {
        GTEST_SKIP() << "this Java has no X11 toolkit (a headless runtime only)";
    }
    std::string tmpl = (fs::temp_directory_path() / "kiv-java-XXXXXX").string();
    fs::path dir = mkdtemp(tmpl.data());
    std::ofstream(dir / "KivSwingProbe.java") << swingprobe;
    {
        App javac({"javac", "-d", dir.string(), (dir / "KivSwingProbe.java").string()});
        waitprocess(javac.pid, Bound{60000});
        ASSERT_TRUE(fs::exists(dir / "KivSwingProbe.class")) << javac.errors();
    }
    WindowSpec before;  // the window focused before, as a terminal is
    before.wmhints = XWMHints{};
    before.wmhints->flags = InputHint;
    before.wmhints->input = True;
    TestWindow previous(cdpy, before);
    previous.map();
    drain();
    ASSERT_EQ(activewindow(cdpy), previous.win);
    App probe({"java", "-cp", dir.string(), "KivSwingProbe"}, {"_JAVA_AWT_WM_NONREPARENTING=1"});
    Client *c = nullptr;
    const Bound slowstart{60000};  // Java starts slowly on a loaded machine
    ASSERT_TRUE(pump(
        [&] {
            return (c = byclass("KivSwingProbe")) &&
                   probe.output().find("focus") != std::string::npos;
        },
        slowstart))
        << probe.output() << probe.errors();
    EXPECT_TRUE(c->neverfocus);
    EXPECT_TRUE(hasatom(cdpy, c->win, "WM_PROTOCOLS", "WM_TAKE_FOCUS"));
    EXPECT_EQ(selmon->sel, c);
    EXPECT_TRUE(isinside(cdpy, inputfocus(cdpy), c->win)) << hex(inputfocus(cdpy));
    EXPECT_EQ(activewindow(cdpy), GetParam() ? c->win : previous.win);

    presskey(cdpy, 0, XK_a);
    EXPECT_TRUE(pump([&] { return probe.output().find("key a") != std::string::npos; }))
        << probe.output();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// xclock takes no input by its hints and lists no WM_TAKE_FOCUS: selected, it gets no X focus,
// which stays on the window before; with ewmhdesktops, _NET_ACTIVE_WINDOW names xclock.
TEST_P(AppsDesktops, XclockWithNoInputIsNamedWhenSelected) {
    NEED("xclock");
    WindowSpec before;
    before.wmhints = XWMHints{};
    before.wmhints->flags = InputHint;
    before.wmhints->input = True;
    TestWindow previous(cdpy, before);
    previous.map();
    drain();
    App clock({"xclock"});
    Client *c = waitclass("XClock");
    ASSERT_NE(c, nullptr) << clock.errors();
    drain();  // what the adoption decided, sent
    EXPECT_TRUE(c->neverfocus);
    EXPECT_EQ(selmon->sel, c);
    EXPECT_EQ(inputfocus(cdpy), previous.win);
    EXPECT_EQ(activewindow(cdpy), GetParam() ? c->win : previous.win);
}

INSTANTIATE_TEST_SUITE_P(Desktops, AppsDesktops, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return std::string(p.param ? "On" : "Off");
                         });

// ---------------------------------------------------------------------------------------------
// GTK dialogs (zenity) and a notification daemon (dunst)

// GTK starts slowly on a loaded machine, and its programs are slower still beside an emulated
// kiv.
constexpr Bound gtkbound{60000};

// A home of the test's own for GTK programs: nothing of the machine user's settings, no
// settings daemon, no accessibility bus and no session bus, nor one started for them.
struct GtkHome {
    GtkHome() {
        std::string tmpl = (fs::temp_directory_path() / "kiv-gtk-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        fs::create_directory(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
    }
    ~GtkHome() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    GtkHome(const GtkHome &) = delete;
    GtkHome &operator=(const GtkHome &) = delete;
    std::vector<std::string> env(const std::string &bus = "disabled:") const {
        const std::string d = dir.string();
        return {"HOME=" + d,
                "XDG_CONFIG_HOME=" + d + "/config",
                "XDG_CACHE_HOME=" + d + "/cache",
                "XDG_DATA_HOME=" + d + "/data",
                "XDG_RUNTIME_DIR=" + d + "/run",
                "DBUS_SESSION_BUS_ADDRESS=" + bus,
                "NO_AT_BRIDGE=1",
                "GDK_BACKEND=x11",
                "GSETTINGS_BACKEND=memory",
                "GIO_USE_VFS=local"};
    }
    fs::path dir;
};

// A client of kiv's whose window is transient for w.
Client *transientof(Window w) {
    for (Client *c : clients()) {
        if (c->transientfor == w) {
            return c;
        }
    }
    return nullptr;
}

// Whether the window with the focus lies under a fullscreen window: what the user types goes
// where they cannot see.
bool focushidden(Display *d, const Client *full) {
    Window focused = toplevelof(d, inputfocus(d));
    return focused != None && focused != full->win && isabove(d, full->win, focused);
}

// The Apps fixture with zenity; the switches a test names are on while it runs. Each zenity
// has a title of its own, by which the test finds its window.
struct AppsGtk : Apps {
    explicit AppsGtk(std::vector<int *> on = {}) : switches(std::move(on)) {}
    void SetUp() override {
        for (int *s : switches) {
            *s = 1;
        }
        Apps::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        if (!onpath("zenity")) {
            GTEST_SKIP() << "zenity is not installed on this machine";
        }
    }
    void TearDown() override {
        apps.clear();
        Apps::TearDown();
        for (int *s : switches) {
            *s = 0;
        }
    }
    App &start(std::vector<std::string> argv, std::vector<std::string> env) {
        apps.push_back(std::make_unique<App>(std::move(argv), std::move(env)));
        return *apps.back();
    }
    App &zenity(std::vector<std::string> args) {
        args.insert(args.begin(), "zenity");
        return start(std::move(args), home.env());
    }
    // Waits until kiv manages the window of that title, then lets it finish the adoption.
    Client *waittitle(const std::string &title, const App &app) {
        Client *c = nullptr;
        bool ok = pump(
            [&] {
                for (Client *x : clients()) {
                    if (title == x->name) {
                        c = x;
                    }
                }
                return c != nullptr;
            },
            gtkbound);
        EXPECT_TRUE(ok) << title << ": " << app.errors();
        drain();
        return c;
    }
    bool focusin(const Client *c) {
        return pump([&] { return isinside(cdpy, inputfocus(cdpy), c->win); });
    }

    std::vector<int *> switches;
    GtkHome home;
    std::vector<std::unique_ptr<App>> apps;
};

// floatabove off and on.
struct AppsGtkAbove : AppsGtk, ::testing::WithParamInterface<bool> {
    AppsGtkAbove() : AppsGtk(GetParam() ? std::vector<int *>{&floatabove} : std::vector<int *>{}) {}
};

// zenity, another program, opens a dialog while a fullscreen xterm is selected: with floatabove
// it goes below the xterm, takes no focus and is marked urgent; without, it takes the focus and
// lies above, as every new window does.
TEST_P(AppsGtkAbove, AnotherProgramsDialogBesideAFullscreenXterm) {
    NEED("xterm");
    const bool on = GetParam();
    App xt({"xterm", "-class", "KivFull", "-fullscreen", "-e", "cat"});
    Client *f = nullptr;
    ASSERT_TRUE(pump([&] { return (f = byclass("KivFull")) && f->isfullscreen; })) << xt.errors();
    drain();
    ASSERT_EQ(selmon->sel, f);
    ASSERT_TRUE(focusin(f));

    App &z = zenity({"--info", "--title=KivInfo", "--text=beside the terminal"});
    Client *c = waittitle("KivInfo", z);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isfloating);
    EXPECT_EQ(isabove(cdpy, f->win, c->win), on);
    EXPECT_EQ(c->isurgent != 0, on);
    EXPECT_EQ(urgenthint(cdpy, c->win), on);
    EXPECT_EQ(selmon->sel, on ? f : c);
    EXPECT_TRUE(focusin(on ? f : c)) << hex(inputfocus(cdpy));
    EXPECT_FALSE(focushidden(cdpy, f));
}

// The fullscreen program's own dialog: zenity's save dialog, made fullscreen, asks whether to
// replace a file that exists; with floatabove that question, transient for the dialog, comes
// above it with the focus, and another program's dialog mapped then goes below the fullscreen
// window, urgent, and leaves the focus to the question. Whatever the switch, the focus never
// goes to a window the fullscreen one hides.
TEST_P(AppsGtkAbove, TheFullscreenProgramsOwnDialogAboveItWithTheFocus) {
    const bool on = GetParam();
    const fs::path existing = home.dir / "existing";
    std::ofstream(existing) << "kept\n";
    App &z = zenity({"--file-selection", "--save", "--confirm-overwrite", "--title=KivSave",
                     "--filename=" + existing.string()});
    Client *f = waittitle("KivSave", z);
    ASSERT_NE(f, nullptr);
    askfullscreen(cdpy, f->win, 1);
    drain();
    ASSERT_TRUE(f->isfullscreen);
    ASSERT_TRUE(focusin(f)) << hex(inputfocus(cdpy));

    // Return in the name field: the file exists, and GTK asks
    presskey(cdpy, 0, XK_Return);
    Client *q = nullptr;
    ASSERT_TRUE(pump([&] { return (q = transientof(f->win)) != nullptr; }, gtkbound)) << z.errors();
    drain();
    EXPECT_TRUE(q->isfloating);
    EXPECT_EQ(q->isurgent, 0);
    EXPECT_EQ(selmon->sel, q);
    EXPECT_TRUE(focusin(q)) << hex(inputfocus(cdpy));
    if (on) {
        EXPECT_TRUE(isabove(cdpy, q->win, f->win));
    }
    EXPECT_FALSE(focushidden(cdpy, f));

    App &other = zenity({"--info", "--title=KivOther", "--text=another program"});
    Client *c = waittitle("KivOther", other);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(focushidden(cdpy, f)) << hex(inputfocus(cdpy));
    EXPECT_EQ(selmon->sel, on ? q : c);
    EXPECT_EQ(c->isurgent != 0, on);
    if (on) {
        EXPECT_TRUE(isabove(cdpy, f->win, c->win));
        EXPECT_TRUE(isabove(cdpy, q->win, f->win));
        EXPECT_TRUE(isinside(cdpy, inputfocus(cdpy), q->win)) << hex(inputfocus(cdpy));
    }
}

INSTANTIATE_TEST_SUITE_P(FloatAbove, AppsGtkAbove, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return std::string(p.param ? "On" : "Off");
                         });

// dunst on a session bus of the test's own, which starts no service: it draws its popups,
// override-redirect windows, in one colour at the top right, and keeps them until closed.
constexpr const char dunstrc[] = R"([global]
    monitor = 0
    follow = none
    width = 300
    height = 100
    origin = top-right
    offset = 20x20
    frame_width = 0
    padding = 20
    horizontal_padding = 20
    icon_position = off
    font = DejaVu Sans 10
[urgency_low]
    background = "#ff00ff"
    foreground = "#000000"
    timeout = 0
[urgency_normal]
    background = "#ff00ff"
    foreground = "#000000"
    timeout = 0
[urgency_critical]
    background = "#ff00ff"
    foreground = "#000000"
    timeout = 0
)";
constexpr unsigned long popupcolour = 0xff00ff;

// The colour on the screen at x,y.
unsigned long pixelat(Display *d, int x, int y) {
    XImage *img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) {
        return ~0ul;
    }
    unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
    XDestroyImage(img);
    return p;
}

// The notification daemon's popup shown on the screen, or None.
Window dunstpopup(Display *d) {
    for (Window w : stacking(d)) {
        if (classof(d, w) == "Dunst" && isviewable(d, w)) {
            return w;
        }
    }
    return None;
}

// floatabove off and on, with dunst.
struct AppsNotifications : AppsGtkAbove {
    void SetUp() override {
        AppsGtkAbove::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (const char *prog : {"dunst", "notify-send", "dbus-daemon"}) {
            if (!onpath(prog)) {
                GTEST_SKIP() << prog << " is not installed on this machine";
            }
        }
        const fs::path socket = home.dir / "bus", conf = home.dir / "bus.conf";
        std::ofstream(conf)
            << "<busconfig><type>session</type><listen>unix:path=" << socket.string()
            << "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
               "</busconfig>\n";
        std::ofstream(home.dir / "dunstrc") << dunstrc;
        bus = &start({"dbus-daemon", "--config-file=" + conf.string(), "--nofork", "--nopidfile"},
                     {});
        ASSERT_TRUE(pump([&] { return fs::exists(socket); })) << bus->errors();
        address = "unix:path=" + socket.string();
        daemon = &start({"dunst", "-config", (home.dir / "dunstrc").string()}, home.env(address));
    }
    // Asks dunst for a popup, again while it has not yet taken its name on the bus (notify-send
    // prints the popup's number once dunst has it); the popup, once it shows dunst's colour.
    Window notify(const std::string &summary) {
        std::string said;
        bool asked = false;
        Window popup = None;
        bool ok = pump(
            [&] {
                if (!asked) {
                    App n({"notify-send", "-p", summary, "a notification"}, home.env(address));
                    waitprocess(n.pid, defaultbound);
                    said = n.output() + n.errors();
                    asked = std::atol(said.c_str()) > 0;
                }
                if (!asked || (popup = dunstpopup(cdpy)) == None) {
                    return false;
                }
                Rect r = rootgeom(cdpy, popup);
                return pixelat(cdpy, r.x + r.w - 5, r.y + r.h - 5) == popupcolour;
            },
            gtkbound);
        EXPECT_TRUE(ok) << said << daemon->errors() << bus->errors();
        return ok ? popup : None;
    }
    // Whether the popup shows on the screen: its colour at its corner.
    bool shown(Window popup) {
        Rect r = rootgeom(cdpy, popup);
        return pixelat(cdpy, r.x + r.w - 5, r.y + r.h - 5) == popupcolour;
    }

    std::string address;
    App *bus = nullptr, *daemon = nullptr;
};

// A popup of dunst's above a fullscreen xterm: zenity's dialog maps, the xterm leaves
// fullscreen and comes back, the focus goes to each, and with floatabove the popup stays above
// both, on the screen.
TEST_P(AppsNotifications, APopupStaysAboveAFullscreenXtermWhenADialogMaps) {
    NEED("xterm");
    const bool on = GetParam();
    App xt({"xterm", "-class", "KivFull", "-fullscreen", "-e", "cat"});
    Client *f = nullptr;
    ASSERT_TRUE(pump([&] { return (f = byclass("KivFull")) && f->isfullscreen; })) << xt.errors();
    drain();
    Window popup = notify("KivNote");
    ASSERT_NE(popup, None);
    ASSERT_TRUE(isabove(cdpy, popup, f->win));

    App &z = zenity({"--info", "--title=KivInfo", "--text=a dialog"});
    Client *c = waittitle("KivInfo", z);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(isabove(cdpy, popup, f->win));
    EXPECT_EQ(isabove(cdpy, popup, c->win), on);  // off, the new dialog goes on top
    EXPECT_TRUE(shown(popup));

    // off, the xterm made fullscreen again goes on top and buries the popup
    askfullscreen(cdpy, f->win, 0);
    drain();
    askfullscreen(cdpy, f->win, 1);
    drain();
    for (Client *x : {c, f}) {
        focus(x);
        drain();
        SCOPED_TRACE(hex(x->win));
        EXPECT_EQ(isabove(cdpy, popup, f->win), on);
        EXPECT_EQ(isabove(cdpy, popup, c->win), on);
        EXPECT_EQ(shown(popup), on);
    }
}

INSTANTIATE_TEST_SUITE_P(FloatAbove, AppsNotifications, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return std::string(p.param ? "On" : "Off");
                         });

// centerfloat off and on, on a monitor of 1920x1200 whose top 60 rows a bar reserves (docks,
// and ewmhdesktops, which tells GTK the work area, as a bar's user has them on).
struct AppsCentre : AppsGtk, ::testing::WithParamInterface<bool> {
    AppsCentre()
        : AppsGtk(GetParam() ? std::vector<int *>{&centerfloat, &docks, &ewmhdesktops}
                             : std::vector<int *>{&docks, &ewmhdesktops}) {
        xvfbw = 1920;
        xvfbh = 1200;
        area = {0, 0, 1920, 1200};
    }
    void SetUp() override {
        AppsGtk::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        TestWindow &bar =
            windows.make({.geom = {0, 0, 1920, 60}, .windowtype = {"_NET_WM_WINDOW_TYPE_DOCK"}});
        const long strut[12] = {0, 0, 60, 0, 0, 0, 0, 0, 0, 1919, 0, 0};
        XChangeProperty(cdpy, bar.win, atom(cdpy, "_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(strut), 12);
        bar.map();
        drain();
        ASSERT_EQ(windowarea(), (Rect{0, 60, 1920, 1140}));
    }
    static Rect windowarea() { return {selmon->wx, selmon->wy, selmon->ww, selmon->wh}; }
    // The outer rectangle of c's window on the screen, its border included.
    Rect outer(const Client *c) {
        Rect r = rootgeom(cdpy, c->win);
        int bw = borderwidth(cdpy, c->win);
        return {r.x, r.y, r.w + 2 * bw, r.h + 2 * bw};
    }
    // The middle of r, and of the window area.
    static Point middle(Rect r) { return {r.x + r.w / 2, r.y + r.h / 2}; }
};

bool inside(Rect inner, Rect outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

Rect shifted(Rect r, int by) {
    return {r.x + by, r.y + by, r.w, r.h};
}

// Two zenity messages, which GTK centres itself, then two file dialogs, which give no position:
// with centerfloat the file dialog goes to the middle of the window area, though it hides the
// small messages there whatever its place, and the second of each pair a step down and right
// from the first, so that neither hides the other. Without, the file dialogs lie in the corner
// of the window area and the second of each pair hides the first.
TEST_P(AppsCentre, ZenityDialogsInTheMiddleOfTheWindowAreaOneBesideTheOther) {
    const bool on = GetParam();
    const Rect wa = windowarea();
    const int step = on ? 24 : 0;
    std::vector<Rect> infos, files;
    for (auto [kind, row] : {std::pair{"--info", &infos}, std::pair{"--file-selection", &files}}) {
        for (int i = 0; i < 2; i++) {
            std::string title = std::string("Kiv") + (kind + 2) + std::to_string(i);
            App &z = zenity({kind, "--title=" + title});
            Client *c = waittitle(title, z);
            ASSERT_NE(c, nullptr);
            EXPECT_TRUE(c->isfloating);
            row->push_back(outer(c));
            EXPECT_TRUE(inside(row->back(), wa)) << title << " " << row->back();
        }
    }
    // GTK centres a message on the monitor, not the window area, and kiv keeps the place it asked
    const Point m = middle(infos[0]), mid = middle(wa);
    EXPECT_LE(std::abs(m.x - mid.x), 1) << infos[0];
    EXPECT_LE(std::abs(m.y - mid.y), wa.y / 2 + 1) << infos[0];
    EXPECT_EQ(infos[1], shifted(infos[0], step));

    const Rect f = files[0];
    ASSERT_LE(f.h, wa.h);
    const Rect centred{wa.x + (wa.w - f.w) / 2, wa.y + (wa.h - f.h) / 2, f.w, f.h},
        corner{wa.x, wa.y, f.w, f.h};
    EXPECT_EQ(f, on ? centred : corner);
    EXPECT_EQ(files[1], shifted(files[0], step));
    for (const std::vector<Rect> *row : {&infos, &files}) {
        EXPECT_EQ(inside((*row)[0], (*row)[1]), !on) << "the second hides the first";
    }
}

INSTANTIATE_TEST_SUITE_P(CenterFloat, AppsCentre, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return std::string(p.param ? "On" : "Off");
                         });

// ---------------------------------------------------------------------------------------------
// xdotool and wmctrl

struct AppsTools : Apps {
    void SetUp() override {
        Apps::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        WindowSpec s;
        s.wmhints = XWMHints{};
        s.wmhints->flags = InputHint;
        s.wmhints->input = True;
        a.emplace(cdpy, s);
        b.emplace(cdpy, s);
        // The windows are mapped one at a time, with kiv settled in between, so that b is surely
        // the newer one and selected while a is managed without the focus. The tests below rely on
        // this.
        a->map();
        drain();
        b->map();
        drain();
        ca = wintoclient(a->win);
        cb = wintoclient(b->win);
        ASSERT_NE(ca, nullptr);
        ASSERT_EQ(selmon->sel, cb);
    }
    void TearDown() override {
        // The windows were made on cdpy, which belongs to the base fixture, so they go before its
        // TearDown.
        a.reset();
        b.reset();
        Apps::TearDown();
    }
    std::optional<TestWindow> a, b;
    Client *ca = nullptr, *cb = nullptr;
};

TEST_F(AppsTools, UrgencyHint) {
    NEED("xdotool");
    run({"xdotool", "set_window", "--urgency", "1", hex(a->win)});
    drain();
    EXPECT_TRUE(ca->isurgent);
    EXPECT_TRUE(urgenthint(cdpy, a->win));
    EXPECT_EQ(selmon->sel, cb);
    EXPECT_EQ(inputfocus(cdpy), b->win);

    // the selected client never counts as urgent: kiv takes the flag back out
    run({"xdotool", "set_window", "--urgency", "1", hex(b->win)});
    drain();
    EXPECT_FALSE(cb->isurgent);
    EXPECT_FALSE(urgenthint(cdpy, b->win));
}

TEST_F(AppsTools, ActivationMarksUrgentWithoutFocusing) {
    NEED("wmctrl");
    // Kept to show that the request for activation raises nothing either.
    std::vector<Window> before = stacking(cdpy);
    run({"wmctrl", "-i", "-a", hex(a->win)});
    drain();
    EXPECT_TRUE(ca->isurgent);
    EXPECT_TRUE(urgenthint(cdpy, a->win));
    EXPECT_EQ(selmon->sel, cb);
    EXPECT_EQ(inputfocus(cdpy), b->win);
    EXPECT_EQ(stacking(cdpy), before);

    run({"wmctrl", "-i", "-a", hex(b->win)});
    drain();
    EXPECT_FALSE(cb->isurgent);
    EXPECT_FALSE(urgenthint(cdpy, b->win));
}

TEST_F(AppsTools, FullscreenAddRemoveToggle) {
    NEED("wmctrl");
    const Rect tiled = geomof(ca);
    // Were the two equal, the geometry check in the loop could not tell fullscreen from tiled.
    ASSERT_NE(tiled, screenarea);
    const struct {
        const char *action;
        bool fullscreen;
    } steps[] = {
        {"add", true},     {"add", true},    {"remove", false},
        {"remove", false}, {"toggle", true}, {"toggle", false},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.action);
        run({"wmctrl", "-i", "-r", hex(a->win), "-b", std::string(s.action) + ",fullscreen"});
        drain();
        EXPECT_EQ(ca->isfullscreen, s.fullscreen);
        EXPECT_EQ(ca->isfloating, s.fullscreen);
        EXPECT_EQ(rootgeom(cdpy, a->win), s.fullscreen ? screenarea : tiled);
        EXPECT_EQ(hasatom(cdpy, a->win, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"), s.fullscreen);
    }
}

// ---------------------------------------------------------------------------------------------
// A kiosk: an on-screen keyboard over a fullscreen window, as the README's recipe sets it up

// The recipe's rule: the keyboard is an overlay on every tag, never given the focus.
constexpr Rule kioskrules[] = {
    {"XVkbd", nullptr, nullptr, TAGMASK, 1, 1, -1},
};

struct AppsKiosk : Apps {
    void SetUp() override {
        floatabove = 1;
        adoptionrules = kioskrules;
        Apps::SetUp();
    }
    void TearDown() override {
        Apps::TearDown();
        adoptionrules = rules;
        floatabove = 0;
    }
};

TEST_F(AppsKiosk, AnOnScreenKeyboardStaysAboveAndTypesIntoTheFullscreenWindow) {
    NEED("xvkbd");
    NEED("xdotool");
    TestWindow full(cdpy, {.state = {"_NET_WM_STATE_FULLSCREEN"},
                           .eventmask = StructureNotifyMask | FocusChangeMask | KeyPressMask});
    Client *f = adopt(full);
    ASSERT_TRUE(f && f->isfullscreen);
    App kb({"xvkbd", "-no-keypad", "-geometry", "480x192+400+480"});
    Client *k = waitclass("XVkbd");
    ASSERT_NE(k, nullptr) << kb.errors();
    // an overlay places itself: the recipe's xdotool does it for the keyboard
    App mover({"xdotool", "search", "--sync", "--onlyvisible", "--class", "XVkbd", "windowmove",
               "400", "480"});
    ASSERT_TRUE(pump([&] { return rootgeom(cdpy, k->win).x == 400; }, Bound{3000}))
        << rootgeom(cdpy, k->win) << " " << k->x << " " << mover.errors() << mover.output();
    EXPECT_TRUE(k->isoverlay);
    EXPECT_EQ(k->tags, TAGMASK);
    EXPECT_TRUE(isabove(cdpy, k->win, full.win));
    EXPECT_EQ(inputfocus(cdpy), full.win);

    // a key of the home row, tapped: kiv selects the keyboard but gives it no focus, and the
    // key goes to the fullscreen window
    warppointer(cdpy, 400 + 240, 480 + 100);
    clickbutton(cdpy, 0, Button1);
    auto typed = [&] {
        for (const XEvent &e : full.events()) {
            if (e.type == KeyPress) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(pump(typed)) << kb.errors();
    EXPECT_EQ(inputfocus(cdpy), full.win);
    EXPECT_TRUE(isabove(cdpy, k->win, full.win));

    // whatever maps next, a dialog or a tiled window, the keyboard stays on top
    TestWindow dialog(cdpy, {.windowtype = {"_NET_WM_WINDOW_TYPE_DIALOG"}});
    adopt(dialog);
    TestWindow tiled(cdpy);
    adopt(tiled);
    EXPECT_TRUE(isabove(cdpy, k->win, dialog.win));
    EXPECT_TRUE(isabove(cdpy, k->win, full.win));
    EXPECT_TRUE(isabove(cdpy, k->win, tiled.win));
}

// ---------------------------------------------------------------------------------------------
// The kiv binary with real xterms

// Polls, with a bound, until cond holds; d is synced before each look.
bool pollfor(Display *d, const std::function<bool()> &cond, Bound b = defaultbound) {
    auto deadline = std::chrono::steady_clock::now() + b;
    for (;;) {
        XSync(d, False);
        if (cond()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 10);
        // The events are read and dropped; only the condition counts. A caller cannot wait
        // afterwards for an event that arrived during this call.
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
        }
    }
}

struct Hints {
    long flags;
    XSizeHints h;
};

Hints normalhints(Display *d, Window w) {
    // Zeroed first, so that a window without size hints shows no flags and fails the asserts of
    // expectfittedxterm.
    Hints r{};
    XGetWMNormalHints(d, w, &r.h, &r.flags);
    return r;
}

// A tiled xterm fills its cell as far as its resize increments allow.
void expectfittedxterm(Display *d, Window w, Rect cell) {
    // Makes the same checks as expectfitted, but from the window's property and the server's
    // geometry, because here kiv runs in another process and its client records are out of reach.
    // The two asserts also keep unset increments out of the remainders.
    Hints hs = normalhints(d, w);
    ASSERT_TRUE(hs.h.flags & PResizeInc);
    ASSERT_TRUE(hs.h.flags & PBaseSize);
    Rect r = rootgeom(d, w);
    EXPECT_EQ(r.x, cell.x);
    EXPECT_EQ(r.y, cell.y);
    EXPECT_EQ((r.w - hs.h.base_width) % hs.h.width_inc, 0) << r;
    EXPECT_EQ((r.h - hs.h.base_height) % hs.h.height_inc, 0) << r;
    EXPECT_LE(r.w, cell.w);
    EXPECT_GT(r.w, cell.w - hs.h.width_inc);
    EXPECT_LE(r.h, cell.h);
    EXPECT_GT(r.h, cell.h - hs.h.height_inc);
}

TEST(AppsSession, XtermsAdoptedTiledReleasedAndAdoptedAgain) {
    NEED("xterm");
    XServer server = XServer::xvfb(1280, 800);
    Display *d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    const std::string env = "DISPLAY=" + server.display();
    std::vector<Window> xterms;
    std::vector<std::unique_ptr<App>> apps;
    {
        KivProcess kiv(server.display(), {}, {}, d);
        ASSERT_TRUE(kiv.ready()) << kiv.err();
        for (const char *name : {"KivA", "KivB", "KivC"}) {
            apps.push_back(std::make_unique<App>(
                std::vector<std::string>{"xterm", "-class", name, "-bw", "3", "-e", "cat"},
                std::vector<std::string>{env}));
            size_t n = xterms.size() + 1;
            ASSERT_TRUE(pollfor(d, [&] { return clientlist(d).size() == n; }))
                << apps.back()->errors();
            xterms.push_back(clientlist(d).back());
            EXPECT_EQ(classof(d, xterms.back()), name);
        }
        ASSERT_TRUE(barrier(d));
        // the newest is the master; the two before it share the stack, newer on top
        expectfittedxterm(d, xterms[2], {0, 0, 704, 800});
        expectfittedxterm(d, xterms[1], {704, 0, 576, 400});
        Rect upper = rootgeom(d, xterms[1]);
        int below = upper.y + upper.h;  // the stack goes on where the one above ends
        expectfittedxterm(d, xterms[0], {704, below, 576, 800 - below});
        for (Window w : xterms) {
            EXPECT_EQ(borderwidth(d, w), 0);
            EXPECT_EQ(wmstate(d, w), NormalState);
        }
        EXPECT_EQ(activewindow(d), xterms[2]);

        presskey(d, Mod1Mask | ShiftMask, XK_q);
        EXPECT_EQ(kiv.wait(), 0) << kiv.err();
        for (Window w : xterms) {
            EXPECT_EQ(borderwidth(d, w), 3);
            EXPECT_EQ(wmstate(d, w), WithdrawnState);
            EXPECT_TRUE(isviewable(d, w));
        }
        EXPECT_EQ(inputfocus(d), static_cast<Window>(PointerRoot));
        EXPECT_FALSE(getprop(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW"));
    }
    KivProcess again(server.display(), {}, {}, d);
    ASSERT_TRUE(again.ready()) << again.err();
    std::vector<Window> listed = clientlist(d);
    std::sort(listed.begin(), listed.end());
    std::vector<Window> expected = xterms;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    for (Window w : xterms) {
        EXPECT_EQ(borderwidth(d, w), 0);
        EXPECT_EQ(wmstate(d, w), NormalState);
    }
    presskey(d, Mod1Mask | ShiftMask, XK_q);
    EXPECT_EQ(again.wait(), 0) << again.err();
    apps.clear();
    XCloseDisplay(d);
}

}  // namespace
