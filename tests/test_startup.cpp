// kiv's command line, start-up, X error policy and quit: the real binary and in process.
#include "harness.h"  // first: GoogleTest before Xlib

#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

#include "kiv.h"
#include "wm.h"

namespace {

// The order is part of the test: entry i is compared with netatom[i] for every i below NetLast,
// and the whole list with _NET_SUPPORTED. A new atom needs its name in the same slot here, or the
// loop reads past the end, and the literal 9 in CheckWindowWithW grows with it.
constexpr const char *netnames[] = {
    "_NET_SUPPORTED",
    "_NET_WM_NAME",
    "_NET_WM_STATE",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_CLIENT_LIST",
};
// Matched slot by slot with wmatom up to WMLast. These names are not expected in _NET_SUPPORTED,
// which is compared with netnames alone.
constexpr const char *wmnames[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_STATE", "WM_TAKE_FOCUS",
                                   "WM_CLIENT_LEADER"};

// Keeps the order of the property, so a comparison with the result also checks the order of the
// atoms.
std::vector<std::string> atomnames(Display *d, const std::vector<long> &atoms) {
    std::vector<std::string> v;
    for (long a : atoms) {
        v.push_back(atomname(d, static_cast<Atom>(a)));
    }
    return v;
}

// Drops one trailing newline, then cuts after the newline before it. For "a\nb\n" end becomes 3,
// the search back from 2 finds the newline at 1, and the two give "b". A text without an inner
// newline comes back whole.
std::string lastline(const std::string &s) {
    size_t end = s.size();
    if (end > 0 && s[end - 1] == '\n') {
        end--;
    }
    // With end at 0, end - 1 would wrap around to the largest size_t, so the search starts at 0
    // instead.
    size_t start = s.rfind('\n', end == 0 ? 0 : end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    return s.substr(start, end - start);
}

// A private Xvfb and the test's own connection to it.
struct Server {
    // Declared before d because members are initialised in this order: the connection needs the
    // display name of a server that already exists.
    XServer x = XServer::xvfb();
    Display *d = XOpenDisplay(x.display().c_str());
    // The destructor body runs before the members are destroyed, so the connection is closed while
    // x still exists.
    ~Server() { XCloseDisplay(d); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The real binary

struct BadArgs {
    std::vector<std::string> args;
    const char *err;
};

// No display is set: the command line is judged before kiv looks for one.
TEST(CommandLine, BadArgumentsDieWithTheirMessage) {
    // Each case ends with status 1 and writes to stderr alone, -v included. An empty string still
    // counts as an argument and gets the usage line.
    const BadArgs cases[] = {
        {{"-v"}, "kiv-6.1\n"},
        {{"-x"}, "usage: kiv [-v | -w]\n"},
        {{""}, "usage: kiv [-v | -w]\n"},
        {{"-vw"}, "usage: kiv [-v | -w]\n"},
        {{"-v", "-w"}, "usage: kiv [-v | -w]\n"},
        {{"-w", "-w"}, "usage: kiv [-v | -w]\n"},
        {{"-w", "x", "y"}, "usage: kiv [-v | -w]\n"},
    };
    for (const BadArgs &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        KivProcess k("", c.args);
        // Waiting first means the two texts below are compared once the process has ended.
        EXPECT_EQ(k.wait(), 1);
        EXPECT_EQ(k.err(), c.err);
        EXPECT_EQ(k.out(), "");
    }
}

TEST(Startup, WithoutDisplayDies) {
    // No DISPLAY at all, and one naming a server that does not exist.
    for (const char *display : {"", "unix:65000"}) {
        SCOPED_TRACE(display);
        KivProcess k(display);
        EXPECT_EQ(k.wait(), 1);
        EXPECT_EQ(k.err(), "kiv: cannot open display\n");
        EXPECT_EQ(k.out(), "");
    }
}

TEST(Startup, SecondWindowManagerDiesBeforeBuildingState) {
    Server s;
    KivProcess first(s.x.display(), {}, {}, s.d);
    // The first kiv must be ready before the second starts; otherwise either of them could be the
    // one that claims the root.
    ASSERT_TRUE(first.ready()) << first.err();

    KivProcess second(s.x.display());
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.err(), "kiv: another window manager is already running\n");
    // A kiv that gets as far as the set-up prints its screen size, as NoFontsDies shows, so an
    // empty stdout places the exit before that.
    EXPECT_EQ(second.out(), "") << "the check comes before the set-up";

    EXPECT_TRUE(first.running());
    EXPECT_TRUE(barrier(s.d)) << "the first kiv still serves its display";
}

TEST(Startup, NoFontsDies) {
    Server s;
    // The variable is handed to this one process, so the font set-up of the other tests is
    // unaffected.
    KivProcess k(s.x.display(), {}, {"FONTCONFIG_FILE=" + sourcepath("tests/nofonts.conf")});
    EXPECT_EQ(k.wait(), 1);
    // Just the last line is compared, which leaves room for messages printed ahead of it.
    EXPECT_EQ(lastline(k.err()), "no fonts could be loaded.");
    // The size line is expected even though the start fails: it is printed before the fonts are
    // loaded.
    EXPECT_EQ(k.out(), "sw 1280,sh 800\n");
}

TEST(Startup, ClaimsTheDisplayAndPublishesSupportedAtoms) {
    Server s;
    KivProcess k(s.x.display(), {}, {}, s.d);
    ASSERT_TRUE(k.ready()) << k.err();
    EXPECT_EQ(k.out(), "sw 1280,sh 800\n");

    std::optional<Prop> supported = getprop(s.d, DefaultRootWindow(s.d), "_NET_SUPPORTED");
    ASSERT_TRUE(supported);
    EXPECT_EQ(supported->type, XA_ATOM);
    EXPECT_EQ(supported->format, 32);
    EXPECT_EQ(atomnames(s.d, supported->longs),
              std::vector<std::string>(std::begin(netnames), std::end(netnames)));
    EXPECT_FALSE(getprop(s.d, DefaultRootWindow(s.d), "_NET_SUPPORTING_WM_CHECK"))
        << "no check window without -w";

    // The root's event mask holds substructure redirection: a second client cannot take it.
    XWindowAttributes wa;
    XGetWindowAttributes(s.d, DefaultRootWindow(s.d), &wa);
    // all_event_masks joins the selections of every client on the root, so the value is masked
    // first and further bits do not matter. The in-process test can ask for an exact match because
    // it reads your_event_mask on kiv's own connection.
    EXPECT_EQ(wa.all_event_masks & 0x5a0074, 0x5a0074);
    EXPECT_TRUE(k.running());
}

TEST(Startup, CheckWindowWithW) {
    Server s;
    KivProcess k(s.x.display(), {"-w"}, {}, s.d);
    ASSERT_TRUE(k.ready()) << k.err();
    Window r = DefaultRootWindow(s.d);

    std::optional<Prop> rootcheck = getprop(s.d, r, "_NET_SUPPORTING_WM_CHECK");
    ASSERT_TRUE(rootcheck);
    EXPECT_EQ(rootcheck->type, XA_WINDOW);
    EXPECT_EQ(rootcheck->format, 32);
    // An assertion that stops the test, since the next line reads longs[0].
    ASSERT_EQ(rootcheck->longs.size(), 1u);
    auto check = static_cast<Window>(rootcheck->longs[0]);

    std::optional<Prop> selfcheck = getprop(s.d, check, "_NET_SUPPORTING_WM_CHECK");
    ASSERT_TRUE(selfcheck);
    EXPECT_EQ(selfcheck->type, XA_WINDOW);
    // The check window must name itself. That is how a client tells a live window manager from a
    // root property left behind by one that has gone.
    EXPECT_EQ(selfcheck->longs, std::vector<long>{static_cast<long>(check)});

    std::optional<Prop> name = getprop(s.d, check, "_NET_WM_NAME");
    ASSERT_TRUE(name);
    EXPECT_EQ(atomname(s.d, name->type), "UTF8_STRING");
    EXPECT_EQ(name->format, 8);
    // The explicit length makes this exactly three bytes: a terminating null stored in the
    // property would fail the comparison.
    EXPECT_EQ(name->bytes, std::string("kiv", 3));

    EXPECT_EQ(rootgeom(s.d, check), (Rect{0, 0, 1, 1}));
    EXPECT_FALSE(isviewable(s.d, check));
    std::vector<Window> children = stacking(s.d);
    EXPECT_NE(std::find(children.begin(), children.end(), check), children.end())
        << "the check window is a child of the root";

    std::optional<Prop> supported = getprop(s.d, r, "_NET_SUPPORTED");
    ASSERT_TRUE(supported);
    EXPECT_EQ(supported->longs.size(), 9u);
}

// Mod1+Shift+q ends kiv with status 0, releasing its windows and the focus.
TEST(Startup, QuitBindingReleasesEverythingAndExitsZero) {
    Server s;
    // The border of 3 differs from the 0 that kiv sets, so the check after the exit can tell a
    // restored border from an untouched one.
    TestWindow w(s.d, {.geom = {10, 10, 300, 200}, .borderwidth = 3});
    w.map();
    KivProcess k(s.x.display(), {}, {}, s.d);
    ASSERT_TRUE(k.ready()) << k.err();
    ASSERT_EQ(wmstate(s.d, w.win), NormalState) << "adopted by the scan";
    ASSERT_EQ(borderwidth(s.d, w.win), 0);

    presskey(s.d, Mod1Mask | ShiftMask, XK_q);
    // The checks below read what is left on the server, so they have to wait until kiv has
    // finished its clean-up and exited.
    EXPECT_EQ(k.wait(), 0) << k.err();

    EXPECT_EQ(wmstate(s.d, w.win), WithdrawnState);
    EXPECT_EQ(borderwidth(s.d, w.win), 3) << "its own border width comes back";
    EXPECT_EQ(inputfocus(s.d), static_cast<Window>(PointerRoot));
    EXPECT_FALSE(getprop(s.d, DefaultRootWindow(s.d), "_NET_ACTIVE_WINDOW"));
}

// ---------------------------------------------------------------------------------------------
// In process

TEST_F(KivFixture, SetupInternsAtomsInTheirSlotsAndSelectsRootEvents) {
    for (int i = 0; i < NetLast; i++) {
        EXPECT_EQ(atomname(cdpy, netatom[i]), netnames[i]) << "netatom " << i;
    }
    for (int i = 0; i < WMLast; i++) {
        EXPECT_EQ(atomname(cdpy, wmatom[i]), wmnames[i]) << "wmatom " << i;
    }
    XWindowAttributes wa;
    XGetWindowAttributes(dpy, root, &wa);
    EXPECT_EQ(wa.your_event_mask, 0x5a0074);
    EXPECT_EQ(sw, 1280);
    EXPECT_EQ(sh, 800);
    EXPECT_EQ(running, 1);
    EXPECT_FALSE(have_wmcheckwin);
}

// Builds an error on the fixture's connection with just the request and error codes set; the other
// fields stay zero.
XErrorEvent errorof(unsigned char request, unsigned char error) {
    XErrorEvent ee{};
    ee.display = dpy;
    ee.request_code = request;
    ee.error_code = error;
    return ee;
}

// BadWindow from any request and kiv's expected request/error pairs are ignored silently.
TEST_F(KivFixture, XerrorIgnoresBadWindowAndTheExpectedPairs) {
    std::vector<ErrorPair> ignored = {
        {X_GetGeometry, BadWindow},
        {X_ChangeProperty, BadWindow},
        {X_CreatePixmap, BadWindow},
    };
    ignored.insert(ignored.end(), expectederrors.begin(), expectederrors.end());
    // An empty table would let this test pass on the BadWindow entries alone, and would leave the
    // loop of the death test below with nothing to check.
    EXPECT_FALSE(expectederrors.empty());
    testing::internal::CaptureStderr();
    for (const ErrorPair &c : ignored) {
        XErrorEvent ee = errorof(c.request, c.error);
        EXPECT_EQ(xerror(dpy, &ee), 0) << int(c.request) << "/" << int(c.error);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A real BadWindow on kiv's own connection goes through the installed handler.
    XMapWindow(dpy, root + 12345);
    // Xlib sends the request without waiting for a reply, so the error arrives while the events
    // are drained. If the handler treated it as fatal, the test process itself would exit here.
    drain();
}

// A pair is the request and the error together: each expected request with another error, and
// each expected error from another request, is fatal.
TEST_F(KivDeathTest, XerrorMatchesBothHalvesOfAPair) {
    auto expected = [](unsigned char request, unsigned char error) {
        return std::any_of(expectederrors.begin(), expectederrors.end(), [&](const ErrorPair &p) {
            return p.request == request && p.error == error;
        });
    };
    for (const ErrorPair &p : expectederrors) {
        // Changes one half of the pair at a time. ConfigureWindow with BadMatch, for example,
        // gives ConfigureWindow with BadValue and ReparentWindow with BadMatch.
        for (ErrorPair other :
             {ErrorPair{p.request, BadValue}, ErrorPair{X_ReparentWindow, p.error}}) {
            // A changed pair may itself be in the table, and then it is rightly ignored, so it
            // cannot serve as a fatal case.
            if (expected(other.request, other.error)) {
                continue;
            }
            SCOPED_TRACE(::testing::Message() << int(other.request) << "/" << int(other.error));
            // The statement runs in a child process, so the exit ends the child and the loop goes
            // on with the next pair.
            EXPECT_EXIT(
                {
                    XErrorEvent ee = errorof(other.request, other.error);
                    xerror(dpy, &ee);
                },
                testing::ExitedWithCode(1), "kiv: fatal error");
        }
    }
}

// The patterns include the codes, so they also check that the message reports the right request
// and error: 7 and 8 are ReparentWindow and BadMatch, 53 and 2 are CreatePixmap and BadValue. In
// the second case XSync makes the server's error arrive before the statement ends.
TEST_F(KivDeathTest, XerrorIsFatalForOtherErrors) {
    // BadMatch is ignored only from ConfigureWindow, SetInputFocus and ChangeWindowAttributes.
    EXPECT_EXIT(
        {
            XErrorEvent ee{};
            ee.display = dpy;
            ee.request_code = X_ReparentWindow;
            ee.error_code = BadMatch;
            xerror(dpy, &ee);
        },
        testing::ExitedWithCode(1), "kiv: fatal error: request code=7, error code=8\n");
    // A real error from the server: a pixmap without a size.
    EXPECT_EXIT(
        {
            XCreatePixmap(dpy, root, 0, 0, static_cast<unsigned>(DefaultDepth(dpy, screen)));
            XSync(dpy, False);
        },
        testing::ExitedWithCode(1), "kiv: fatal error: request code=53, error code=2\n");
}
