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

#include "stress.h"

#ifndef KIV_STRESS_FONTS
#define KIV_STRESS_FONTS ""
#endif
#ifndef KIV_STRESS_LSAN
#define KIV_STRESS_LSAN ""
#endif

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

static std::string onpath(const char *prog) {
    const char *path = getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = p.find(':', start);
        std::string dir = p.substr(start, end == std::string::npos ? end : end - start);
        std::string full = (dir.empty() ? "." : dir) + "/" + prog;
        if (access(full.c_str(), X_OK) == 0) {
            return full;
        }
        if (end == std::string::npos) {
            return "";
        }
        start = end + 1;
    }
}

// Starts argv with the given extra environment; passfd stays open in the child under its
// number, out and err receive its standard output and error (-1: /dev/null).
static pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env,
                   int passfd, int out, int err) {
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> envstore;
    for (char **e = environ; *e; e++) {
        std::string s = *e;
        bool replaced = false;
        for (const std::string &n : env) {
            if (s.compare(0, n.find('=') + 1, n, 0, n.find('=') + 1) == 0) {
                replaced = true;
            }
        }
        if (!replaced) {
            envstore.push_back(s);
        }
    }
    envstore.insert(envstore.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (std::string &s : envstore) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // The child does only async-signal-safe work until exec.
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(out >= 0 ? out : devnull, 1);
    dup2(err >= 0 ? err : devnull, 2);
    if (passfd >= 0) {
        fcntl(passfd, F_SETFD, 0);
    }
    setpgid(0, 0);  // a terminal's signals stay with the stress program
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

// Reads the display number a server writes to its -displayfd, within the bound.
static std::string readdisplay(int fd, pid_t pid, double seconds) {
    std::string got;
    double end = now() + seconds;
    while (now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[32];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            got.append(buf, static_cast<size_t>(n));
            if (got.find('\n') != std::string::npos) {
                return ":" + got.substr(0, got.find('\n'));
            }
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            break;
        }
    }
    return "";
}

static std::string startserver(const std::vector<std::string> &args,
                               const std::vector<std::string> &env, pid_t *pid) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return "";
    }
    std::vector<std::string> a = args;
    a.insert(a.begin() + 1, {"-displayfd", std::to_string(fds[1])});
    *pid = spawn(a, env, fds[1], -1, -1);
    close(fds[1]);
    std::string d = readdisplay(fds[0], *pid, W.opt.bound);
    close(fds[0]);
    return d;
}

bool startservers() {
    std::string xvfb = onpath("Xvfb"), xephyr = onpath("Xephyr");
    if (xvfb.empty() || xephyr.empty()) {
        printf("kiv-stress: skipped: Xvfb and Xephyr are needed (packages xvfb, xserver-xephyr)\n");
        return false;
    }
    int w = 0, h = 0;
    for (const Head &s : W.opt.screens) {
        w += s.w;
        h = std::max(h, s.h);
    }
    std::string geom = std::to_string(w + 64) + "x" + std::to_string(h + 64) + "x24";
    std::string host =
        startserver({xvfb, "-nolisten", "tcp", "-noreset", "-screen", "0", geom}, {}, &W.hostpid);
    if (host.empty()) {
        fail("the host Xvfb did not start");
    }
    std::vector<std::string> args = {xephyr};
    for (const Head &s : W.opt.screens) {
        args.insert(args.end(), {"-screen", std::to_string(s.w) + "x" + std::to_string(s.h)});
    }
    args.insert(args.end(), {"+xinerama", "-ac", "-nolisten", "tcp", "-noreset"});
    W.display = startserver(args, {"DISPLAY=" + host}, &W.xephyrpid);
    if (W.display.empty()) {
        fail("Xephyr did not start");
    }
    return true;
}

static int tempfile(std::string *path) {
    const char *dir = getenv("TMPDIR");
    std::string t = std::string(dir && *dir ? dir : "/tmp") + "/kiv-stress-XXXXXX";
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
    std::vector<std::string> args = W.opt.emulator;
    args.push_back(W.opt.kiv);
    if (access(args[0].c_str(), X_OK) != 0) {
        std::string found = onpath(args[0].c_str());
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
    W.kivpid = spawn(args, env, -1, out, err);
    close(out);
    close(err);
    return W.kivpid > 0;
}

bool kivalive() {
    if (W.kivpid <= 0) {
        return false;
    }
    int status;
    pid_t r = waitpid(W.kivpid, &status, WNOHANG);
    if (r == W.kivpid) {
        W.kivstatus = status;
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

static void endprocess(pid_t *pid, int sig) {
    if (*pid <= 0) {
        return;
    }
    kill(*pid, sig);
    for (int i = 0; i < 400; i++) {  // two seconds, then no more waiting
        if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
            *pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
    *pid = -1;
}

void stopall() {
    endprocess(&W.kivpid, SIGTERM);
    endprocess(&W.xephyrpid, SIGTERM);
    endprocess(&W.hostpid, SIGTERM);
    if (!W.kivout.empty()) {
        unlink(W.kivout.c_str());
    }
    if (!W.kiverr.empty()) {
        unlink(W.kiverr.c_str());
    }
}

std::string readfile(const std::string &path) {
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
            s.append(buf, n);
        }
        fclose(f);
    }
    return s;
}

void note(const std::string &what) {
    if (W.opt.trace) {
        printf("step %d: %s\n", W.step, what.c_str());
        fflush(stdout);
    }
    W.log.push_back(std::to_string(W.step) + ": " + what);
    if (W.log.size() > 60) {
        W.log.erase(W.log.begin(), W.log.begin() + 20);
    }
}

static std::mutex failmutex;

[[noreturn]] void fail(const std::string &why) {
    std::lock_guard<std::mutex> lock(failmutex);
    fprintf(stderr, "kiv-stress: FAIL (seed %llu, step %d): %s\n",
            static_cast<unsigned long long>(W.opt.seed), W.step, why.c_str());
    if (!W.log.empty()) {
        fprintf(stderr, "kiv-stress: the last steps:\n");
        for (const std::string &l : W.log) {
            fprintf(stderr, "  %s\n", l.c_str());
        }
    }
    if (W.kivpid > 0) {  // a sanitized kiv prints where it is on SIGABRT
        endprocess(&W.kivpid, SIGABRT);
    }
    if (!W.kiverr.empty()) {
        std::string err = readfile(W.kiverr);
        if (err.size() > 20000) {
            err = "...\n" + err.substr(err.size() - 20000);
        }
        fprintf(stderr, "kiv-stress: kiv's standard error:\n%s\n", err.c_str());
    }
    stopall();
    fflush(stderr);
    _exit(1);
}

// The watchdog: a thread that fails the run when a phase outlasts its bound. The main thread
// may be blocked inside Xlib then, so the thread itself reports and ends everything.
static std::mutex dogmutex;
static std::condition_variable dogcv;
static const char *dogphase = nullptr;
static double dogdeadline = 0;
static std::thread dog;
static bool dogquit = false;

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
        dog.join();
    }
}
