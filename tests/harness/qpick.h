// The launcher menu in tests: qpick and qpick_run of the build as processes, their window,
// and text typed through XTEST.
#pragma once

#include "harness.h"  // first: GoogleTest before Xlib

#include <sys/types.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

// The build's qpick and qpick_run first on PATH under their installed names (run through the
// emulator when cross-built) while this lives, so that kiv finds qpick_run and qpick_run finds
// qpick as an installed system would.
struct Launchers {
    Launchers();
    ~Launchers();
    Launchers(const Launchers &) = delete;
    Launchers &operator=(const Launchers &) = delete;

    std::string dir;
};

// qpick on a display, with items on its standard input (a file, or with piped a stream that
// a thread of the test writes, or with open a stream that stays open after items, for the
// test to feed in steps); ended with the holder.
struct QpickProcess {
    QpickProcess(const std::string &display, const std::string &items,
                 std::vector<std::string> args = {}, std::vector<std::string> env = {},
                 bool piped = false, bool open = false);
    ~QpickProcess();
    QpickProcess(const QpickProcess &) = delete;
    QpickProcess &operator=(const QpickProcess &) = delete;

    // The exit status, or none when it still runs after the bound or was killed by a signal.
    std::optional<int> wait(Bound b = defaultbound);
    bool running();
    std::string out() const;  // standard output so far
    std::string err() const;
    // With open: writes more of the input, and ends it.
    void feed(const std::string &more);
    void endinput();
    // Waits until qpick has read all of its input: it lets its standard input go at the end,
    // for /dev/null. False after the bound.
    bool waitinputread(Bound b = defaultbound);

    pid_t pid = -1;
    int status = -1;  // raw waitpid status once reaped
    int infd = -1, outfd = -1, errfd = -1;
    std::thread writer;  // of a piped input
    int feedfd = -1;     // of an open one
};

// The window of qpick that is mapped, or None.
Window qpickwindow(Display *d);
// Waits until a qpick window has the input focus: qpick then holds the keyboard and has drawn
// its window. The window, or None after the bound or once q has exited.
Window waitqpick(Display *d, QpickProcess *q, Bound b = defaultbound);

// Gives every character of text that no key produces a spare key of its own.
void mapkeys(Display *d, const std::string &text);
// Types UTF-8 text with XTEST, with Shift where a character needs it (see mapkeys).
void typetext(Display *d, const std::string &text);

// The pixels of a window as 0xRRGGBB (a 24-bit TrueColor screen), row by row.
struct Pixels {
    int w = 0, h = 0;
    std::vector<unsigned long> p;
    unsigned long at(int x, int y) const { return p[static_cast<size_t>(y * w + x)]; }
};
Pixels windowpixels(Display *d, Window w);
