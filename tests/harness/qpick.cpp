// The launcher menu in tests: qpick and qpick_run of the build as processes, their window,
// and text typed through XTEST.
#include "qpick.h"  // first: GoogleTest before Xlib

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "process.h"
#include "xutil.h"

namespace {

// The code points of UTF-8 text (valid text only: the tests type what they mean).
std::vector<unsigned long> codepoints(const std::string &s) {
    std::vector<unsigned long> cps;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The lead byte keeps its low bits and each further byte adds six: C3 A9 gives 3, then 3 *
        // 64 + 0x29 = 0xE9.
        unsigned long cp = n == 1 ? c : c & (0x7F >> n);
        for (int j = 1; j < n; j++) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
        }
        cps.push_back(cp);
        i += static_cast<size_t>(n);
    }
    return cps;
}

// U+00E9 stays 0xE9, while U+20AC becomes 0x010020AC.
KeySym keysymof(unsigned long cp) {
    // Latin-1 keysyms are the code points; the others are Unicode keysyms.
    return cp < 0x100 ? cp : 0x01000000 | cp;
}

}  // namespace

Launchers::Launchers() {
    char tmpl[] = "/tmp/kiv-launchers-XXXXXX";
    if (!mkdtemp(tmpl)) {
        throw std::runtime_error("cannot create the launchers' directory");
    }
    dir = tmpl;
    const std::pair<const char *, const char *> progs[] = {{"qpick", QPICK_BINARY},
                                                           {"qpick_run", QPICK_RUN_BINARY}};
    for (auto [name, binary] : progs) {
        std::string path = dir + "/" + name;
        std::ofstream f(path);
        // With exec the program takes the shell's place, so signals and the exit status are its
        // own. The emulator is unquoted for the shell to split into a command and its arguments.
        f << "#!/bin/sh\nexec " << KIV_EMULATOR << " '" << binary << "' \"$@\"\n";
        // Closed before anything runs it: the text must be on file, and a file still open for
        // writing cannot be executed.
        f.close();
        chmod(path.c_str(), 0755);
    }
}

Launchers::~Launchers() {
    // With an error code remove_all reports failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

QpickProcess::QpickProcess(const std::string &display, const std::string &items,
                           std::vector<std::string> args, std::vector<std::string> env, bool piped,
                           bool open) {
    // The test's end of the stream; it stays -1 when the input is a file.
    int other = -1;
    if (piped || open) {
        // a stream socket: like a pipe to qpick, and the writer gets no SIGPIPE if it exits
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            throw std::runtime_error("cannot make qpick's input stream");
        }
        infd = sv[0];
        other = sv[1];
    } else {
        infd = anontempfile();
        if (write(infd, items.data(), items.size()) != static_cast<ssize_t>(items.size())) {
            throw std::runtime_error("cannot write qpick's input");
        }
        // The child shares this descriptor's offset: without the rewind it would find the end of
        // the file at once.
        lseek(infd, 0, SEEK_SET);
    }
    // Files rather than pipes: qpick never blocks on output that nobody reads, and out and err can
    // be called while it runs.
    outfd = anontempfile();
    errfd = anontempfile();
    std::vector<std::string> argv = words(KIV_EMULATOR);
    argv.push_back(QPICK_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> unset;
    // An empty display means none at all: the test's own DISPLAY must not be inherited.
    if (display.empty()) {
        unset.push_back("DISPLAY");
    } else {
        env.push_back("DISPLAY=" + display);
    }
    pid = spawnprocess({.argv = argv,
                        .setenv = env,
                        .unsetenv = unset,
                        .outfd = outfd,
                        .errfd = errfd,
                        .infd = infd});
    if (other >= 0) {
        // qpick's end is qpick's alone: once it exits, the writer's sends fail, never block
        close(infd);
        infd = -1;
    }
    // open wins over piped when both are set. The first items are sent from this thread, so the
    // constructor waits if they exceed what the socket holds and qpick does not read.
    if (open) {
        feedfd = other;
        feed(items);
    } else if (piped) {
        // A thread, so that a large input cannot block the test. It has its own copy of items, as
        // the caller's may be gone, and its close is what gives qpick the end of input.
        writer = std::thread([other, items] {
            for (size_t done = 0; done < items.size();) {
                ssize_t n = send(other, items.data() + done, items.size() - done, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                done += static_cast<size_t>(n);
            }
            close(other);
        });
    }
}

// The process ends before the join: a writer blocked on a full socket returns only once qpick
// reads or its end is closed.
QpickProcess::~QpickProcess() {
    if (running()) {
        endprocess(pid);
    }
    if (writer.joinable()) {
        writer.join();
    }
    endinput();
    if (infd >= 0) {
        close(infd);
    }
    close(outfd);
    close(errfd);
}

void QpickProcess::feed(const std::string &more) {
    for (size_t done = 0; done < more.size();) {
        // send may take only a part, hence the loop. MSG_NOSIGNAL turns a reader that has gone
        // into an error here instead of a SIGPIPE that ends the test.
        ssize_t n = send(feedfd, more.data() + done, more.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            throw std::runtime_error("cannot write qpick's input");
        }
        done += static_cast<size_t>(n);
    }
}

// May be called again, as the destructor does: feedfd is -1 after the first time.
void QpickProcess::endinput() {
    if (feedfd >= 0) {
        close(feedfd);
        feedfd = -1;
    }
}

bool QpickProcess::waitinputread(Bound b) {
    auto deadline = std::chrono::steady_clock::now() + b;
    std::string fd0 = "/proc/" + std::to_string(pid) + "/fd/0";
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // A link that cannot be read gives an empty path, so a qpick that has exited is reported
        // as false, after the whole bound.
        if (std::filesystem::read_symlink(fd0, ec) == "/dev/null") {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool QpickProcess::running() {
    // This also reaps an ended process and keeps its raw status, from which wait can still answer
    // later.
    return stillrunning(pid, &status);
}

std::optional<int> QpickProcess::wait(Bound b) {
    return exitstatus(pid, &status, b);
}

std::string QpickProcess::out() const {
    return readall(outfd);
}
std::string QpickProcess::err() const {
    return readall(errfd);
}

namespace {

bool isqpick(Display *d, Window w) {
    XClassHint ch{};
    // The input focus can be None or PointerRoot, which are no windows to ask for a class.
    if (w == None || w == PointerRoot || !XGetClassHint(d, w, &ch)) {
        return false;
    }
    // Both strings are Xlib's to free; klass is held for that alone.
    XPtr<char> name(ch.res_name), klass(ch.res_class);
    return name && std::string(name.get()) == "qpick";
}

}  // namespace

Window qpickwindow(Display *d) {
    for (Window w : stacking(d)) {
        if (isviewable(d, w) && isqpick(d, w)) {
            return w;
        }
    }
    return None;
}

Window waitqpick(Display *d, QpickProcess *q, Bound b) {
    auto deadline = std::chrono::steady_clock::now() + b;
    // q may be null, and then only the bound ends the wait.
    while (std::chrono::steady_clock::now() < deadline && (!q || q->running())) {
        Window w = inputfocus(d);
        if (isqpick(d, w)) {
            return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return None;
}

void mapkeys(Display *d, const std::string &text) {
    int min, max;
    XDisplayKeycodes(d, &min, &max);
    for (unsigned long cp : codepoints(text)) {
        KeySym sym = keysymof(cp);
        // This also skips a character that an earlier turn of the loop has just mapped, so repeats
        // take one key.
        if (XKeysymToKeycode(d, sym)) {
            continue;
        }
        int per;
        // Read anew for each character, since the one before may have used up a spare key. The map
        // has per keysyms for each keycode, starting at min.
        XPtr<KeySym> map(XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per));
        int spare = 0;
        for (int k = max; k >= min && !spare; k--) {
            bool empty = true;
            for (int j = 0; j < per; j++) {
                empty &= map.get()[(k - min) * per + j] == NoSymbol;
            }
            spare = empty ? k : 0;
        }
        if (!spare) {
            throw std::runtime_error("no spare key for U+" + std::to_string(cp));
        }
        // The same keysym with and without Shift, so typetext finds it on the unshifted level.
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(d, spare, 2, both, 1);
        // The round trip brings in the MappingNotify of the change; without the refresh below, the
        // lookups would go on using the old map.
        XSync(d, False);
        // this connection's own copy of the map, for XKeysymToKeycode
        XEvent ev;
        while (XCheckTypedEvent(d, MappingNotify, &ev)) {
            XRefreshKeyboardMapping(&ev.xmapping);
        }
    }
}

void typetext(Display *d, const std::string &text) {
    for (unsigned long cp : codepoints(text)) {
        KeySym sym = keysymof(cp);
        KeyCode code = XKeysymToKeycode(d, sym);
        if (!code) {
            throw std::runtime_error("no key for U+" + std::to_string(cp) + " (mapkeys?)");
        }
        // A character that is not on the key's first level is taken to need Shift: for A the first
        // level holds a, so Shift is pressed.
        bool shift = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
        presskey(d, shift ? ShiftMask : 0, sym);
    }
}

Pixels windowpixels(Display *d, Window w) {
    XWindowAttributes wa;
    XGetWindowAttributes(d, w, &wa);
    Pixels px{wa.width, wa.height, {}};
    // The window must be viewable and within the screen, or the server refuses the request. The
    // image leaves out the border.
    XImage *img = XGetImage(d, w, 0, 0, static_cast<unsigned>(wa.width),
                            static_cast<unsigned>(wa.height), AllPlanes, ZPixmap);
    if (!img) {
        throw std::runtime_error("cannot read the window's pixels");
    }
    for (int y = 0; y < wa.height; y++) {
        for (int x = 0; x < wa.width; x++) {
            // Keeps the 24 colour bits, whatever the rest of a 32-bit pixel holds. Rows go in one
            // after another, as Pixels::at expects: in a window 100 wide, x 5 and y 2 is entry
            // 205.
            px.p.push_back(XGetPixel(img, x, y) & 0xFFFFFF);
        }
    }
    XDestroyImage(img);
    return px;
}
