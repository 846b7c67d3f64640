// The launcher under kiv: qpick's start (keyboard grabbed, window drawn) with 5,000 items, one
// keystroke's filtering and redraw with 50,000 items and with 1,000,000 (70 MB, kept whole,
// with the memory that takes), the memory of 1,000,000 lines of Hangul, qpick with its input
// still streaming in (the first rows, and keystrokes meanwhile), and qpick_run's listing of
// 5,000 programs.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench.h"
#include "process.h"

namespace {

constexpr int startruns = 5;    // starts measured per session
constexpr int keystrokes = 24;  // keystrokes measured per session

// Starts a program with its standard input from a file and its output thrown away.
pid_t startwith(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                const std::string &input) {
    int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    pid_t pid = spawnprocess({.argv = argv, .setenv = env, .infd = in});
    if (in >= 0) {
        close(in);
    }
    return pid;
}

// Waits two seconds for the program to end, then kills it.
void reap(pid_t pid) {
    if (waitprocess(pid, Bound{2000}) == -1) {
        endprocess(pid, Bound{0}, SIGKILL);
    }
}

bool isqpick(Display *d, Window w) {
    XClassHint ch{};
    if (w == None || w == PointerRoot || !XGetClassHint(d, w, &ch)) {
        return false;
    }
    bool yes = ch.res_name && !strcmp(ch.res_name, "qpick");
    XFree(ch.res_name);
    XFree(ch.res_class);
    return yes;
}

// Polls the focus until qpick has it: it sets it once it holds the keyboard and has drawn.
Window waitready(Session &s, pid_t pid, ns_t deadline) {
    Window was = inputfocus(s);
    while (nowns() < deadline && waitpid(pid, nullptr, WNOHANG) == 0) {
        Window w = inputfocus(s);
        if (w != was && isqpick(s.dpy, w)) {
            return w;
        }
        was = w;
    }
    return None;
}

enum Lines { Names, Paths, LongPaths, Hangul };

// Three words of two to four Hangul syllables and a number: 37 bytes a line on average.
std::string hangulline(int i) {
    std::string line;
    for (int w = 0; w < 3; w++) {
        for (int k = 0; k < 2 + (i + w) % 3; k++) {
            auto cp = static_cast<unsigned>(0xAC00 + (i * 7 + w * 131 + k * 977) % 11172);
            line += static_cast<char>(0xE0 | cp >> 12);
            line += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            line += static_cast<char>(0x80 | (cp & 0x3F));
        }
        line += ' ';
    }
    return line + numstr("", i) + "\n";
}

std::string longpath(int i) {
    return numstr("/usr/share/project/module", i % 97) + numstr("/subsystem-", 1000 + i % 1013) +
           numstr("/component/file-", i) + ".txt\n";
}

std::string itemfile(int n, Lines kind) {
    std::string path = opts.workdir + numstr("/qpick-items-", n) + numstr("-", kind);
    if (fileexists(path)) {
        return path;
    }
    std::string text;
    for (int i = 0; i < n; i++) {
        // program-like names; the paths like those of a big tree; the long ones 70 bytes
        switch (kind) {
            case Names:
                text += numstr("prog-", i) + "\n";
                break;
            case Paths:
                text +=
                    numstr("/usr/share/project/module", i % 97) + numstr("/file-", i) + ".txt\n";
                break;
            case LongPaths:
                text += longpath(i);
                break;
            case Hangul:
                text += hangulline(i);
                break;
        }
    }
    writefile(path, text);
    return path;
}

pid_t startqpick(const std::string &items, const Session &s) {
    return startwith({QPICK_BINARY}, {numstr("DISPLAY=:", s.display)}, items);
}

// qpick shows before it has read all of its input, and lets its standard input go (for
// /dev/null) once it has: waits for that.
bool waitread(pid_t pid, ns_t deadline) {
    std::string fd0 = numstr("/proc/", pid) + "/fd/0";
    while (nowns() < deadline) {
        std::error_code ec;
        if (std::filesystem::read_symlink(fd0, ec) == "/dev/null") {
            return true;
        }
        usleep(1000);
    }
    return false;
}

void press(Display *d, KeySym sym) {
    KeyCode code = XKeysymToKeycode(d, sym);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XFlush(d);
}

// The start of the window where the typed text and the cursor are.
std::vector<char> inputpixels(Display *d, Window w, unsigned int width = 240,
                              unsigned int height = 16) {
    XWindowAttributes wa;
    if (!XGetWindowAttributes(d, w, &wa)) {
        return {};
    }
    width = std::min(width, static_cast<unsigned int>(wa.width));
    height = std::min(height, static_cast<unsigned int>(wa.height));
    XImage *img = XGetImage(d, w, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!img) {
        return {};
    }
    std::vector<char> px(img->data, img->data + img->bytes_per_line * img->height);
    XDestroyImage(img);
    return px;
}

void measurestart(Results &r, Session &s) {
    std::string items = itemfile(5000, Names);
    for (int i = 0; i < startruns; i++) {
        ns_t t0 = nowns();
        pid_t pid = startqpick(items, s);
        Window w = waitready(s, pid, t0 + ns_t(opts.timeoutsec) * 1000000000);
        if (w == None) {
            problem(r, s, "qpick: no window with the keyboard focus");
            reap(pid);
            return;
        }
        addsample(r, "qpickstart/5000", s, double(nowns() - t0) / 1e6);
        press(s.dpy, XK_Escape);
        reap(pid);
    }
}

// The typed text grows and shrinks; hard: every keystroke keeps (nearly) every item.
const KeySym easy[] = {XK_f, XK_i, XK_l, XK_e, XK_minus, XK_1, XK_2, XK_BackSpace};
const KeySym hard[] = {XK_f,         XK_i,         XK_l,         XK_e,
                       XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_BackSpace};

// Each keystroke filters the items again. The peak memory once done goes to metric mem, when
// given; the keystrokes to METRICkey/n, or METRICkeyhard/n.
void measurekeys(Results &r, Session &s, int n, Lines kind, const char *mem, bool ishard = false) {
    std::string items = itemfile(n, kind);
    std::string what = numstr("qpick with ", n) + " items";
    std::string metric = ishard ? "qpickkeyhard/" : "qpickkey/";
    pid_t pid = startqpick(items, s);
    ns_t bound = nowns() + ns_t(opts.timeoutsec) * 1000000000;
    Window w = waitready(s, pid, bound);
    if (w == None || !waitread(pid, bound)) {
        problem(r, s, what + ": no window with the keyboard focus, or its input not read");
        reap(pid);
        return;
    }
    // The first keystroke also waits for the input method, which qpick loads once it shows:
    // it and the one that takes it back are not counted.
    const KeySym *typed = ishard ? hard : easy;
    for (int i = -2; i < keystrokes; i++) {
        KeySym sym = i == -2 ? XK_x : i == -1 ? XK_BackSpace : typed[i % std::size(easy)];
        std::vector<char> before = inputpixels(s.dpy, w);
        ns_t t0 = nowns(), deadline = t0 + 5 * ns_t(1000000000);
        press(s.dpy, sym);
        while (inputpixels(s.dpy, w) == before && nowns() < deadline) {
        }
        double ms = nowns() < deadline ? double(nowns() - t0) / 1e6 : 0;
        if (ms == 0) {
            problem(r, s, what + ": a keystroke changed nothing");
            break;
        }
        if (i >= 0) {
            addsample(r, metric + numstr("", n), s, ms);
        }
    }
    if (mem) {
        addsample(r, std::string(mem) + numstr("/", n), s, double(vmhwmkib(pid)));
    }
    press(s.dpy, XK_Escape);
    reap(pid);
}

// qpick with 1,000,000 lines of Hangul: until shown, until all read, and the peak memory.
void measurehangul(Results &r, Session &s) {
    constexpr int n = 1000000;
    std::string items = itemfile(n, Hangul);
    ns_t t0 = nowns(), deadline = t0 + ns_t(opts.timeoutsec) * 1000000000;
    pid_t pid = startqpick(items, s);
    Window w = waitready(s, pid, deadline);
    ns_t shown = nowns();
    if (w == None || !waitread(pid, deadline)) {
        problem(r, s, "qpick with Hangul: not shown, or its input not read");
        reap(pid);
        return;
    }
    addsample(r, numstr("qpickhangulshow/", n), s, double(shown - t0) / 1e6);
    addsample(r, numstr("qpickhangulread/", n), s, double(nowns() - t0) / 1e6);
    addsample(r, numstr("qpickhangulmem/", n), s, double(vmhwmkib(pid)));
    press(s.dpy, XK_Escape);
    reap(pid);
}

// Lines written at a steady rate to a stream until stopped, from delay on; the time the first
// line was written goes to firstline, and that of the first page (first lines) to firstpage.
struct Stream {
    static constexpr int rate = 10000;  // lines per second
    int fd = -1;
    std::atomic<bool> stop{false};
    std::atomic<ns_t> firstline{0}, firstpage{0};
    std::thread writer;

    void start(int out, int first, ns_t delay) {
        fd = out;
        writer = std::thread([this, first, delay] {
            usleep(static_cast<useconds_t>(delay / 1000));
            ns_t t0 = nowns();
            int sent = 0;
            while (!stop) {
                // the lines due by now, in one write
                auto due = static_cast<int>(double(nowns() - t0) * rate / 1e9) + 1;
                std::string text;
                for (; sent < due; sent++) {
                    text += longpath(sent);
                }
                if (!text.empty() &&
                    send(fd, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size())) {
                    return;  // qpick has gone (or a short write: the measure ends)
                }
                if (firstline == 0) {
                    firstline = nowns();
                }
                if (sent >= first && firstpage == 0) {
                    firstpage = nowns();
                }
                usleep(200);
            }
        });
    }
    ~Stream() {
        stop = true;
        if (writer.joinable()) {
            writer.join();
        }
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Whether the first row of a list below the input (rows of height h) has anything drawn in it.
bool firstrowdrawn(Display *d, Window w, unsigned int h) {
    XImage *img = XGetImage(d, w, 0, static_cast<int>(h), 400, h, AllPlanes, ZPixmap);
    if (!img) {
        return false;
    }
    bool drawn = false;
    unsigned long bg = XGetPixel(img, 399, 0);
    for (int y = 0; y < static_cast<int>(h) && !drawn; y++) {
        for (int x = 0; x < 400 && !drawn; x++) {
            drawn = XGetPixel(img, x, y) != bg;
        }
    }
    XDestroyImage(img);
    return drawn;
}

// qpick with its input streaming in at 10,000 lines per second: from the moment its first
// page of lines (-l 10) was written until the first row of the list is drawn; then (in the
// first session) keystrokes while lines keep coming, each until the input field shows it.
// The stream starts with qpick, as in a pipeline, or once qpick has had time to start, show
// (after its wait for a first page) and wait for it; then the time runs from the first line.
void measurestream(Results &r, Session &s, const char *metric, ns_t delay) {
    constexpr int page = 10;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        problem(r, s, "qpick streaming: no socket pair");
        return;
    }
    pid_t pid = spawnprocess({.argv = {QPICK_BINARY, "-l", numstr("", page)},
                              .setenv = {numstr("DISPLAY=:", s.display)},
                              .infd = sv[0]});
    close(sv[0]);
    Stream st;
    st.start(sv[1], page, delay);
    ns_t bound = nowns() + ns_t(opts.timeoutsec) * 1000000000;
    Window w = waitready(s, pid, bound);
    XWindowAttributes wa;
    if (w == None || !XGetWindowAttributes(s.dpy, w, &wa)) {
        problem(r, s, "qpick streaming: no window with the keyboard focus");
        reap(pid);
        return;
    }
    auto h = static_cast<unsigned int>(wa.height / (page + 1));
    while ((st.firstpage == 0 || !firstrowdrawn(s.dpy, w, h)) && nowns() < bound) {
    }
    ns_t drawn = nowns();
    if (st.firstpage == 0 || drawn >= bound) {
        problem(r, s, "qpick streaming: no rows drawn");
        reap(pid);
        return;
    }
    // the late stream's first row is drawn before its page is written: timed from its line
    ns_t from = delay > 0 ? st.firstline : st.firstpage;
    addsample(r, std::string(metric) + "/10000", s, double(drawn - from) / 1e6);
    for (int i = -2; i < keystrokes && delay == 0; i++) {
        KeySym sym = i == -2 ? XK_x : i == -1 ? XK_BackSpace : easy[i % std::size(easy)];
        std::vector<char> before = inputpixels(s.dpy, w);
        ns_t t0 = nowns(), deadline = t0 + 5 * ns_t(1000000000);
        press(s.dpy, sym);
        while (inputpixels(s.dpy, w) == before && nowns() < deadline) {
        }
        if (nowns() >= deadline) {
            problem(r, s, "qpick streaming: a keystroke changed nothing");
            break;
        }
        if (i >= 0) {
            addsample(r, "qpickstreamkey/10000", s, double(nowns() - t0) / 1e6);
        }
    }
    press(s.dpy, XK_Escape);
    reap(pid);
}

// qpick_run with a PATH of 5,000 programs and a stand-in qpick that takes the list and
// chooses nothing: the listing, sorting and handing over.
void measurerun(Results &r, Session &s) {
    std::string dir = makedir(opts.workdir + "/qpick-path"), menu = makedir(dir + "-menu");
    if (!fileexists(dir + "/prog-4999")) {
        for (int i = 0; i < 5000; i++) {
            writefile(dir + numstr("/prog-", i), "#!/bin/sh\n", true);
        }
    }
    writefile(menu + "/qpick", "#!/bin/sh\nexec /bin/cat >/dev/null\n", true);
    for (int i = 0; i < startruns; i++) {
        ns_t t0 = nowns();
        pid_t pid = startwith({QPICK_RUN_BINARY}, {"PATH=" + dir + ":" + menu}, "/dev/null");
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            problem(r, s, "qpick_run failed");
            return;
        }
        addsample(r, "qpickrun/5000", s, double(nowns() - t0) / 1e6);
    }
}

}  // namespace

void runqpick(Results &r, const Peer *p, int) {
    Session s;
    if (!opensession(s, p, false)) {
        problem(r, s, "qpick: the session did not start");
        return;
    }
    measurestart(r, s);
    measurekeys(r, s, 50000, Paths, nullptr);
    measurekeys(r, s, 1000000, LongPaths, "qpickmem");
    measurekeys(r, s, 1000000, LongPaths, nullptr, true);
    measurehangul(r, s);
    measurestream(r, s, "qpickstreamfirst", 0);
    measurestream(r, s, "qpickstreamlate", 300 * ns_t(1000000));
    measurerun(r, s);
}
