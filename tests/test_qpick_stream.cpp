// qpick while its input still comes: a stream that the test writes in steps and leaves open,
// the menu shown before the end, matched as lines come, and keys served meanwhile.
#include "qpick.h"  // first: GoogleTest before Xlib

#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <string>

namespace {

constexpr unsigned long selbg = 0x005577;  // the selected item's background, by default

struct QpickStream : ::testing::Test {
    XServer server = XServer::xvfb();
    Display *dpy = nullptr;

    void SetUp() override { ASSERT_NE(dpy = XOpenDisplay(server.display().c_str()), nullptr); }
    void TearDown() override {
        if (dpy) {
            XCloseDisplay(dpy);
        }
    }

    // qpick with a list of lines lines (and more arguments), its input open after first.
    std::unique_ptr<QpickProcess> start(const std::string &first, std::vector<std::string> args) {
        return std::make_unique<QpickProcess>(server.display(), first, std::move(args),
                                              std::vector<std::string>{}, false, true);
    }

    // The row of a list drawn as selected (0 is the input's), or -1; rows of height h.
    int selectedrow(Window w, int rows) {
        Pixels px = windowpixels(dpy, w);
        int h = px.h / rows;
        for (int r = 1; r < rows; r++) {
            if (px.at(px.w / 2, r * h + h / 2) == selbg) {
                return r;
            }
        }
        return -1;
    }

    // Polls until pred holds, within the bound.
    bool until(const std::function<bool()> &pred) {
        auto deadline = std::chrono::steady_clock::now() + defaultbound;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

// The first page shows before the input ends; a line that comes after a keystroke and matches
// it is shown and chosen, and qpick exits with its input still open.
TEST_F(QpickStream, TheMenuShowsAtTheFirstPageAndMatchesWhatComesLater) {
    auto q = start("a1\na2\na3\n", {"-l", "3"});
    Window w = waitqpick(dpy, q.get());
    ASSERT_NE(w, None) << q->err();
    EXPECT_EQ(selectedrow(w, 4), 1);
    typetext(dpy, "zz");
    EXPECT_TRUE(until([&] { return selectedrow(w, 4) == -1; })) << "no match yet";
    q->feed("b\nzz-late\n");
    EXPECT_TRUE(until([&] { return selectedrow(w, 4) == 1; })) << "the late line matches";
    presskey(dpy, 0, XK_Return);
    EXPECT_EQ(q->wait(), 0);
    EXPECT_EQ(q->out(), "zz-late\n");
}

// Fewer lines than a page, and no end (as from tail -f): the menu shows all the same, in one
// line and in a list, and with -a at once.
TEST_F(QpickStream, AFewLinesWithoutAnEndShowAfterAMoment) {
    const std::vector<std::string> argsets[] = {{}, {"-l", "10"}, {"-a"}, {"-a", "-l", "10"}};
    for (const std::vector<std::string> &args : argsets) {
        auto q = start("only\n", args);
        ASSERT_NE(waitqpick(dpy, q.get()), None) << q->err();
        presskey(dpy, 0, XK_Return);
        EXPECT_EQ(q->wait(), 0);
        EXPECT_EQ(q->out(), "only\n");
    }
}

// With -a the menu shows before any line, and takes the lines that come.
TEST_F(QpickStream, AtOnceShowsBeforeAnyLine) {
    auto q = start("", {"-a", "-l", "3"});
    Window w = waitqpick(dpy, q.get());
    ASSERT_NE(w, None) << q->err();
    EXPECT_EQ(selectedrow(w, 4), -1);
    q->feed("first\nsecond\n");
    EXPECT_TRUE(until([&] { return selectedrow(w, 4) == 1; }));
    presskey(dpy, 0, XK_Down);
    EXPECT_TRUE(until([&] { return selectedrow(w, 4) == 2; }));
    presskey(dpy, 0, XK_Return);
    EXPECT_EQ(q->wait(), 0);
    EXPECT_EQ(q->out(), "second\n");
}

// A selection the user moved stays on its item when better matches come before it; the first
// match, not moved, stays the first.
TEST_F(QpickStream, TheSelectionStaysOnItsItemAsMatchesCome) {
    struct Case {
        bool down;
        std::string want;
    } cases[] = {{true, "by\n"}, {false, "b\n"}};
    for (const Case &c : cases) {
        auto q = start("bx\nby\nq1\nq2\nq3\n", {"-l", "5"});
        Window w = waitqpick(dpy, q.get());
        ASSERT_NE(w, None) << q->err();
        typetext(dpy, "b");
        if (c.down) {
            presskey(dpy, 0, XK_Down);
        }
        int row = c.down ? 2 : 1;
        EXPECT_TRUE(until([&] { return selectedrow(w, 6) == row; }));
        q->feed("b\nbz\n");  // an exact match, which comes first, and another
        q->endinput();
        EXPECT_TRUE(q->waitinputread());
        presskey(dpy, 0, XK_Return);
        EXPECT_EQ(q->wait(), 0);
        EXPECT_EQ(q->out(), c.want);
    }
}

// -st and -si select their item when it comes after the menu has shown, if no key was
// pressed meanwhile.
TEST_F(QpickStream, ThePreselectedItemMayComeLater) {
    struct Case {
        std::vector<std::string> args;
        bool key;
        std::string want;
    } cases[] = {
        {{"-l", "2", "-st", "late"}, false, "late\n"},
        {{"-l", "2", "-si", "3"}, false, "late\n"},
        {{"-l", "2", "-st", "late"}, true, "b\n"},
    };
    for (const Case &c : cases) {
        auto q = start("a\nb\nc\n", c.args);
        Window w = waitqpick(dpy, q.get());
        ASSERT_NE(w, None) << q->err();
        if (c.key) {
            presskey(dpy, 0, XK_Down);
            EXPECT_TRUE(until([&] { return selectedrow(w, 3) == 2; }));
        }
        q->feed("late\n");
        q->endinput();
        EXPECT_TRUE(q->waitinputread());
        presskey(dpy, 0, XK_Return);
        EXPECT_EQ(q->wait(), 0);
        EXPECT_EQ(q->out(), c.want) << c.args.back();
    }
}

}  // namespace
