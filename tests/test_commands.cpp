// Client and process commands: zoom, killclient, togglefloating and spawn.
#include "harness.h"
// kiv's headers after the harness: Xlib's None must not meet GoogleTest's.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "config.h"
#include "focus.h"
#include "kiv.h"
#include "layout.h"
#include "model.h"

namespace {

// The tests call the command functions in this process and then compare kiv's records (selmon, its
// client list) with what the server tells over the separate connection cdpy. A drain() after a map
// or a command lets kiv handle the events before the test looks. Commands that act on the
// selection need the wanted client focused first, or just adopted.
struct CommandsTest : KivFixture {
    const Arg noarg{};

    // Follows next from the head and checks prev on the way. EXPECT rather than ASSERT lets the
    // walk go on, so a broken back link fails the test and the order is still returned.
    std::vector<Client *> clientorder() {
        std::vector<Client *> v;
        for (Client *c = selmon->clients; c; c = c->next) {
            EXPECT_EQ(c->prev, v.empty() ? nullptr : v.back()) << "the list's link back";
            v.push_back(c);
        }
        return v;
    }
};

TEST_F(CommandsTest, ZoomPromotesToMasterAndFocuses) {
    TestWindow wa(cdpy), wb(cdpy), wc(cdpy);
    wa.map();
    wb.map();
    drain();
    Client *a = wintoclient(wb.win), *b = wintoclient(wa.win);  // new clients head the list
    ASSERT_EQ(clientorder(), (std::vector<Client *>{a, b}));

    // Both zooms start with the head selected, so each promotes the second client: A B becomes B
    // A, then A B again. The promoted client gets the focus, which is why the second call needs no
    // focus() before it.
    focus(a);
    zoom(&noarg);  // a is the master: the next tiled client is promoted instead
    drain();
    EXPECT_EQ(clientorder(), (std::vector<Client *>{b, a}));
    EXPECT_EQ(selmon->sel, b);
    EXPECT_EQ(rootgeom(cdpy, wa.win).x, 0) << "b now tiles as the master";
    zoom(&noarg);
    drain();
    EXPECT_EQ(clientorder(), (std::vector<Client *>{a, b}));
    EXPECT_EQ(selmon->sel, a);

    Client *c = adopt(wc);
    // now C A B; zoom the last one
    detach(c);
    // c must be out of the list before it is put in again, or linking it behind b while it still
    // heads the list would close a ring. The walk relies on a and b being there.
    Client *last = selmon->clients;
    while (last->next) {
        last = last->next;
    }
    attachafter(c, last);
    ASSERT_EQ(clientorder(), (std::vector<Client *>{a, b, c}));
    // c is now third, so this covers a selection that is neither the head nor next to it: A B C
    // becomes C A B with the other two in their old order.
    focus(c);
    zoom(&noarg);
    EXPECT_EQ(clientorder(), (std::vector<Client *>{c, a, b}));
    EXPECT_EQ(selmon->sel, c);
}

TEST_F(CommandsTest, ZoomRefusals) {
    TestWindow wa(cdpy);
    Client *a = adopt(wa);
    zoom(&noarg);  // the only tiled client, already first
    EXPECT_EQ(clientorder(), (std::vector<Client *>{a}));

    TestWindow wb(cdpy);
    Client *b = adopt(wb);
    focus(a);
    // Only the flag is set, with no new arrangement. a is second in B A, so a zoom that went
    // through would show as A B.
    a->isfloating = 1;  // a floating selection
    zoom(&noarg);
    EXPECT_EQ(clientorder(), (std::vector<Client *>{b, a}));
    a->isfloating = 0;

    // a is tiled again and still second, so the layout alone must hold zoom back here.
    Arg floating = {.v = &layouts[1]};
    setlayout(&floating);
    zoom(&noarg);
    EXPECT_EQ(clientorder(), (std::vector<Client *>{b, a}));
    EXPECT_EQ(selmon->sel, a);
}

TEST_F(CommandsTest, TogglefloatingKeepsTheTiledGeometryAndGivesBack) {
    TestWindow wa(cdpy), wb(cdpy);
    wa.map();
    wb.map();
    drain();
    // wb was mapped last, so b heads the list, is the master at x 0 and is the selected client
    // that both toggles act on.
    Client *b = wintoclient(wb.win), *a = wintoclient(wa.win);
    Rect tiled = rootgeom(cdpy, wb.win);
    ASSERT_EQ(tiled.x, 0);

    togglefloating(&noarg);
    drain();
    EXPECT_TRUE(b->isfloating);
    EXPECT_EQ(rootgeom(cdpy, wb.win), tiled) << "stays where the layout put it";
    EXPECT_EQ(rootgeom(cdpy, wa.win), (Rect{0, 0, selmon->ww, selmon->wh}))
        << "the other client takes the whole area";
    EXPECT_TRUE(isabove(cdpy, wb.win, wa.win)) << "raised as the selected floating client";

    togglefloating(&noarg);
    drain();
    EXPECT_FALSE(b->isfloating);
    EXPECT_EQ(rootgeom(cdpy, wb.win), tiled);
    // Back in the layout, b takes its share again, so a has to be narrower than the window area.
    EXPECT_LT(rootgeom(cdpy, wa.win).w, selmon->ww);
    (void)a;
}

TEST_F(CommandsTest, TogglefloatingLeavesFixedFloatingAndFullscreenAlone) {
    XSizeHints fixed{};
    fixed.flags = PMinSize | PMaxSize;
    // Equal minimum and maximum leave 300x200 as the one allowed size, which is what makes kiv
    // mark the client as fixed and float it.
    fixed.min_width = fixed.max_width = 300;
    fixed.min_height = fixed.max_height = 200;
    WindowSpec spec;
    spec.normalhints = fixed;
    TestWindow wf(cdpy, spec);
    Client *f = adopt(wf);
    ASSERT_TRUE(f->isfloating && f->isfixed);
    togglefloating(&noarg);
    EXPECT_TRUE(f->isfloating);

    WindowSpec fs;
    fs.state = {"_NET_WM_STATE_FULLSCREEN"};
    TestWindow wfs(cdpy, fs);
    Client *full = adopt(wfs);
    ASSERT_TRUE(full->isfullscreen);
    // togglefloating works on the selection, so without this check the test could pass by toggling
    // some other client.
    ASSERT_EQ(selmon->sel, full);
    Rect before = rootgeom(cdpy, wfs.win);
    togglefloating(&noarg);
    drain();
    // A fullscreen client is expected to count as floating, so a toggle that went through would
    // show as a cleared flag.
    EXPECT_TRUE(full->isfloating);
    EXPECT_TRUE(full->isfullscreen);
    EXPECT_EQ(rootgeom(cdpy, wfs.win), before);
}

// A window of a connection of its own, so that killing its client leaves the test's alone.
struct Victim {
    // A null name makes Xlib take the display from the environment, which therefore has to name
    // the server kiv runs on.
    Display *d = keep(XOpenDisplay(nullptr));

    // A killed connection cannot be closed through Xlib; keep it reachable to the end.
    static Display *keep(Display *d) {
        static std::vector<Display *> kept;
        kept.push_back(d);
        return d;
    }
    Window win = None;

    // With an empty list WM_PROTOCOLS is not set at all, which differs from a list that lacks
    // WM_DELETE_WINDOW. The closing XSync gets the map request to the server before the caller
    // drains.
    explicit Victim(std::vector<std::string> protocols) {
        win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
        std::vector<Atom> p;
        for (const std::string &n : protocols) {
            p.push_back(XInternAtom(d, n.c_str(), False));
        }
        if (!p.empty()) {
            XSetWMProtocols(d, win, p.data(), static_cast<int>(p.size()));
        }
        XSelectInput(d, win, StructureNotifyMask);
        XMapWindow(d, win);
        XSync(d, False);
    }

    // Whether the server closed the connection: a read at its end gives 0 bytes.
    bool closed(Bound b) const {
        // Reads the socket behind Xlib's back and throws away waiting events until the end shows,
        // so Xlib can't use this connection afterwards. The deadline is tested after a poll, so
        // even a bound of zero gives one look.
        auto deadline = std::chrono::steady_clock::now() + b;
        for (;;) {
            pollfd p{ConnectionNumber(d), POLLIN, 100};
            if (poll(&p, 1, 100) > 0 && (p.revents & (POLLIN | POLLHUP))) {
                char buf[4096];
                ssize_t n = read(ConnectionNumber(d), buf, sizeof buf);
                // EAGAIN just means nothing to read yet. Other errors, such as a reset by the
                // server, count as closed.
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
        }
    }
};

TEST_F(CommandsTest, KillclientAsksPolitelyWhenTheClientListensForIt) {
    WindowSpec spec;
    spec.protocols = {"WM_DELETE_WINDOW"};
    TestWindow w(cdpy, spec);
    w.map();
    drain();
    killclient(&noarg);
    drain();
    EXPECT_EQ(w.protocolcount("WM_DELETE_WINDOW"), 1);
    EXPECT_TRUE(isviewable(cdpy, w.win)) << "closing is left to the client";
    EXPECT_NE(wintoclient(w.win), nullptr);
}

TEST_F(CommandsTest, KillclientDisconnectsAClientThatCannotBeAsked) {
    // Two ways of not being askable: no protocols at all, and a list without WM_DELETE_WINDOW.
    for (const std::vector<std::string> &protocols :
         {std::vector<std::string>{}, std::vector<std::string>{"WM_TAKE_FOCUS"}}) {
        Victim v(protocols);
        drain();
        Client *c = wintoclient(v.win);
        ASSERT_NE(c, nullptr);
        focus(c);
        killclient(&noarg);
        EXPECT_TRUE(v.closed(defaultbound)) << "protocols: " << protocols.size();
        drain();
        EXPECT_EQ(wintoclient(v.win), nullptr) << "released when its window went";
        // Closes just the descriptor, as the Display itself stays in keep()'s list.
        close(ConnectionNumber(v.d));
    }
}

TEST_F(CommandsTest, KillclientWithoutSelectionDoesNothing) {
    // No client has been adopted, so killclient meets a null selection and must return without
    // using it.
    killclient(&noarg);
    drain();
    EXPECT_EQ(selmon->sel, nullptr);
}

// Children of this process that have exited and not been reaped.
int zombies() {
    int n = 0;
    DIR *proc = opendir("/proc");
    while (dirent *e = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        // Most entries of /proc are no processes and have no such file, and a process can vanish
        // between readdir and the open; both end here.
        if (!std::getline(stat, line)) {
            continue;
        }
        // The line reads "pid (name) state ppid ...", and the name may itself hold spaces and
        // parentheses. Searching from the end finds the right one: in "812 (a) b) Z 700" the
        // fields start two characters after the last ')', giving Z and 700. The entry "." leads to
        // /proc/stat, whose first line has no ')' and is skipped.
        size_t paren = line.rfind(')');
        if (paren == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(paren + 2));
        char state;
        int ppid;
        rest >> state >> ppid;
        n += (ppid == getpid() && state == 'Z');
    }
    closedir(proc);
    return n;
}

bool nozombies(Bound b) {
    auto deadline = std::chrono::steady_clock::now() + b;
    // Reaping happens on SIGCHLD some time after the child ends, so the count is taken again every
    // 10 ms or so until it is zero or the time is up.
    while (zombies() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        poll(nullptr, 0, 10);
    }
    return true;
}

TEST_F(CommandsTest, SpawnStartsTheTerminalAndTheLauncher) {
    StandIns standins;
    Arg term = {.v = termcmd}, launcher = {.v = qpickcmd};
    spawn(&term);
    auto targs = standins.waitargs("xterm");
    ASSERT_TRUE(targs);
    // An empty argument list may read back as one empty string, so both forms count as none.
    EXPECT_TRUE(targs->empty() || *targs == std::vector<std::string>{""})
        << "xterm gets no argument";
    EXPECT_STREQ(qpickmon, "0") << "the terminal leaves the monitor alone";

    spawn(&launcher);
    auto largs = standins.waitargs("qpick_run");
    ASSERT_TRUE(largs);
    // Twelve arguments follow the program's name, which waitargs leaves out. The value after -m is
    // the selected monitor's number.
    const std::vector<std::string> expected = {"-m",  "0",       "-fn", "monospace:size=10",
                                               "-nb", "#222222", "-nf", "#bbbbbb",
                                               "-sb", "#005577", "-sf", "#eeeeee"};
    EXPECT_EQ(*largs, expected) << "13 strings with the program's name";
    EXPECT_TRUE(nozombies(defaultbound));
}

TEST_F(CommandsTest, SpawnReportsAMissingProgram) {
    // An array, since mkstemp writes the real name over the X's.
    char path[] = "/tmp/kiv-spawn-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    int saved = dup(STDERR_FILENO);
    // The child that spawn starts inherits this stderr. The test's own can be put back right after
    // the call, as the child keeps its copy.
    dup2(fd, STDERR_FILENO);
    static const char *const missing[] = {"kiv-no-such-program", nullptr};
    Arg arg = {.v = missing};
    spawn(&arg);
    dup2(saved, STDERR_FILENO);
    close(saved);

    std::string text;
    auto deadline = std::chrono::steady_clock::now() + defaultbound;
    // The child writes in its own time, so the file is opened and read whole again until a full
    // line is there.
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::ifstream f(path);
        std::getline(f, text, '\0');
        poll(nullptr, 0, 10);
    }
    close(fd);
    unlink(path);
    EXPECT_EQ(text, "kiv: execvp kiv-no-such-program failed: No such file or directory\n");
    // A failed exec must end the child, not leave a second kiv running or a zombie behind.
    EXPECT_TRUE(nozombies(defaultbound));
}

// The launcher is told the selected monitor by its number in decimal, also from 10 on.
struct SpawnMonitorTest : KivFixture {
    SpawnMonitorTest() {
        // Eleven monitors are numbered 0 to 10, the fewest that reach two digits. They are set in
        // the constructor, which GoogleTest runs before SetUp.
        std::vector<Rect> eleven;
        for (int i = 0; i < 11; i++) {
            eleven.push_back({i * 100, 0, 100, 800});
        }
        setfakescreens(eleven);
    }
};

TEST_F(SpawnMonitorTest, LauncherGetsTheMonitorNumber) {
    StandIns standins;
    Arg launcher = {.v = qpickcmd};
    int runs = 0;
    for (int num : {1, 9, 10}) {
        Monitor *m = mons;
        // The walk has no test for the list's end, so each number asked for must exist.
        while (m->num != num) {
            m = m->next;
        }
        selmon = m;
        spawn(&launcher);
        // The growing count makes waitargs wait for this round's run; otherwise the arguments of
        // an earlier one could be taken for it.
        auto args = standins.waitargs("qpick_run", ++runs);
        ASSERT_TRUE(args);
        ASSERT_GE(args->size(), 2u);
        EXPECT_EQ((*args)[1], std::to_string(num));
    }
}

}  // namespace
