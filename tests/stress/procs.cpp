// The processes of a stress run: the nested X servers, kiv, and the watchdog that ends a hung run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "process.h"
#include "stress.h"
#include "xserver.h"

#ifndef KIV_STRESS_FONTS
#define KIV_STRESS_FONTS ""
#endif
#ifndef KIV_STRESS_LSAN
#define KIV_STRESS_LSAN ""
#endif

// Seconds on the steady clock: changes to the system time cannot move a deadline. Only differences
// between two values have a meaning.
double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The nested servers: an Xvfb with room for the screens side by side, an Xephyr in it.
bool startservers() {
    // False is returned only here and becomes the skip status; servers that are present but do not
    // start fail the run.
    if (onpath("Xvfb").empty() || onpath("Xephyr").empty()) {
        printf("kiv-stress: skipped: Xvfb and Xephyr are needed (packages xvfb, xserver-xephyr)\n");
        return false;
    }
    std::vector<std::pair<int, int>> sizes;
    for (const Head &s : W.opt.screens) {
        sizes.emplace_back(s.w, s.h);
    }
    // The bound is converted from seconds to milliseconds, 30 to 30000.
    NestedServers n = startxephyr(sizes, true, 64, Bound{long(W.opt.bound * 1000)});
    if (n.xephyr.pid < 0) {
        fail(n.xephyr.error);
    }
    W.hostpid = n.host.pid;
    W.xephyrpid = n.xephyr.pid;
    W.display = n.xephyr.display;
    return true;
}

// Creates an empty file and returns its open descriptor, which the caller closes, or a negative
// number on failure. An unset or empty TMPDIR means /tmp.
static int tempfile(std::string *path) {
    const char *dir = getenv("TMPDIR");
    std::string t = std::string(dir && *dir ? dir : "/tmp") + "/kiv-stress-XXXXXX";
    // mkstemp writes the final name over the X's, so it needs a writable buffer that ends in a
    // zero byte.
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    *path = buf.data();
    return fd;
}

bool startkiv() {
    int out = tempfile(&W.kivout), err = tempfile(&W.kiverr);
    if (out < 0 || err < 0) {
        fail("cannot create the files for kiv's output");
    }
    // The emulator's words go in front of the binary: "emu -x" gives emu, -x, kiv. So args[0] is
    // the program that is run, and the only one looked up.
    std::vector<std::string> args = W.opt.emulator;
    args.push_back(W.opt.kiv);
    if (access(args[0].c_str(), X_OK) != 0) {
        std::string found = onpath(args[0]);
        if (found.empty()) {
            fail("cannot run " + args[0]);
        }
        args[0] = found;
    }
    // A sanitized kiv stops at its first report and says so on its standard error.
    std::vector<std::string> env = {
        "DISPLAY=" + W.display,
        "LC_ALL=C.UTF-8",
        "ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:exitcode=86:handle_abort=1:"
        "allocator_may_return_null=0:print_summary=1:detect_leaks=" +
            std::string(W.opt.leaks ? "1" : "0"),
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87:print_summary=1",
        std::string("LSAN_OPTIONS=exitcode=88") +
            (*KIV_STRESS_LSAN ? std::string(":suppressions=") + KIV_STRESS_LSAN : ""),
    };
    if (*KIV_STRESS_FONTS) {
        env.push_back(std::string("FONTCONFIG_FILE=") + KIV_STRESS_FONTS);
    }
    W.kivpid = spawnprocess({.argv = args, .setenv = env, .outfd = out, .errfd = err});
    // Not needed here any more: fail reads the error file again through its path.
    close(out);
    close(err);
    return W.kivpid > 0;
}

// Once kiv has been reaped its pid is set to -1, so no later call waits for or signals a number
// the system may have given to another process. The exit status stays in W.kivstatus.
bool kivalive() {
    if (W.kivpid <= 0) {
        return false;
    }
    if (!stillrunning(W.kivpid, &W.kivstatus)) {
        W.kivpid = -1;
        return false;
    }
    return true;
}

bool waitkivexit(double seconds) {
    double end = now() + seconds;
    while (kivalive()) {
        if (now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The signal, then SIGKILL after two seconds; the process is reaped and forgotten.
static void end(pid_t *pid, int sig) {
    endprocess(*pid, Bound{2000}, sig);
    *pid = -1;
}

// kiv goes first, then the Xephyr it is a client of, then the server around that. The output files
// are deleted too, so whoever wants their text must read it before.
void stopall() {
    end(&W.kivpid, SIGTERM);
    end(&W.xephyrpid, SIGTERM);
    end(&W.hostpid, SIGTERM);
    if (!W.kivout.empty()) {
        unlink(W.kivout.c_str());
    }
    if (!W.kiverr.empty()) {
        unlink(W.kiverr.c_str());
    }
}

void note(const std::string &what) {
    if (W.opt.trace) {
        printf("step %d: %s\n", W.step, what.c_str());
        fflush(stdout);
    }
    W.log.push_back(std::to_string(W.step) + ": " + what);
    // Trimmed in blocks: the 61st line drops the oldest 20 and leaves 41.
    if (W.log.size() > 60) {
        W.log.erase(W.log.begin(), W.log.begin() + 20);
    }
}

static std::mutex failmutex;

[[noreturn]] void fail(const std::string &why) {
    // Never released, as the process ends below. When the main thread and the watchdog fail
    // together, the second waits here and only one report is printed.
    std::lock_guard<std::mutex> lock(failmutex);
    fprintf(stderr, "kiv-stress: FAIL (seed %llu, step %d): %s\n",
            static_cast<unsigned long long>(W.opt.seed), W.step, why.c_str());
    if (!W.log.empty()) {
        fprintf(stderr, "kiv-stress: the last steps:\n");
        for (const std::string &l : W.log) {
            fprintf(stderr, "  %s\n", l.c_str());
        }
    }
    // kiv has to end before its error file is read, or the report it writes on the signal would be
    // missing.
    if (W.kivpid > 0) {  // a sanitized kiv prints where it is on SIGABRT
        end(&W.kivpid, SIGABRT);
    }
    if (!W.kiverr.empty()) {
        std::string err = readfile(W.kiverr);
        // Only the tail is kept: of 25000 bytes the first 5000 go.
        if (err.size() > 20000) {
            err = "...\n" + err.substr(err.size() - 20000);
        }
        fprintf(stderr, "kiv-stress: kiv's standard error:\n%s\n", err.c_str());
    }
    stopall();
    fflush(stderr);
    // Skips static destructors and exit handlers: this may be the watchdog thread itself, and the
    // destructor of its joinable thread object would terminate the program.
    _exit(1);
}

// The watchdog: a thread that fails the run when a phase outlasts its bound. The main thread
// may be blocked inside Xlib then, so the thread itself reports and ends everything.
static std::mutex dogmutex;
static std::condition_variable dogcv;
// Null while disarmed. Only the pointer is kept, so the text must outlive the phase; string
// literals do. dogmutex guards this, the deadline and dogquit.
static const char *dogphase = nullptr;
static double dogdeadline = 0;
static std::thread dog;
static bool dogquit = false;

// Sleeps until armed, then until the deadline. Every wake-up checks all the state again, so an
// early or spurious one does no harm.
static void dogloop() {
    std::unique_lock<std::mutex> lock(dogmutex);
    while (!dogquit) {
        if (!dogphase) {
            dogcv.wait(lock);
            continue;
        }
        double left = dogdeadline - now();
        if (left <= 0) {
            std::string why =
                std::string("hang: no progress within the bound in phase ") + dogphase;
            lock.unlock();
            fail(why);
        }
        dogcv.wait_for(lock, std::chrono::duration<double>(left));
    }
}

// The first call starts the thread. Each call replaces the previous deadline: armed at 100 for 60
// seconds, it fires at 160 unless called again before.
void watchdog(const char *phase, double seconds) {
    if (!dog.joinable()) {
        dog = std::thread(dogloop);
    }
    std::lock_guard<std::mutex> lock(dogmutex);
    dogphase = seconds > 0 ? phase : nullptr;
    dogdeadline = now() + seconds;
    dogcv.notify_all();
}

void stopwatchdog() {
    if (dog.joinable()) {
        {
            std::lock_guard<std::mutex> lock(dogmutex);
            dogquit = true;
            dogcv.notify_all();
        }
        // Joined outside the block above, because the thread needs dogmutex to wake up and see
        // dogquit; holding it here would deadlock.
        dog.join();
    }
}
