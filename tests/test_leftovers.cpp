// Nothing a test starts outlives it: a test process that is killed (as ctest's timeout kills
// it), aborts, exits or fails in the middle of a test leaves none of its X servers, kiv, the
// clients kiv started or the launcher's processes behind.
#include "qpick.h"  // first: GoogleTest before Xlib

#include <X11/keysym.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "process.h"
#include "proctree.h"

namespace fs = std::filesystem;

namespace {

// How the child test ends once everything runs.
enum class End { Killed, Aborted, Exited, Failed };

constexpr const char *endnames[] = {"killed", "aborted", "exited", "failed"};

// The child: the nested servers, kiv, a terminal kiv started, the launcher kiv started and its
// menu; then it writes "ready" and ends as asked.
void starteverythingthenend() {
    fs::path dir = getenv("KIV_LEFTOVERS_DIR");
    std::string how = getenv("KIV_LEFTOVERS_END");
    XServer server = XServer::xephyr({{0, 0, 640, 480}, {640, 0, 640, 480}});
    std::unique_ptr<Display, int (*)(Display *)> dpy(XOpenDisplay(server.display().c_str()),
                                                     XCloseDisplay);
    Display *d = dpy.get();
    ASSERT_NE(d, nullptr);
    Launchers launchers;
    const char *path = getenv("PATH");
    // the terminal's shell reads no start-up files of the machine's user, whose own helpers
    // (a version manager's background rehash, say) are no processes of the test's
    KivProcess kiv(
        server.display(), {},
        {"PATH=" + launchers.dir + ":" + (path ? path : "/usr/bin:/bin"),
         "XDG_CACHE_HOME=" + dir.string(), "HOME=" + dir.string(), "SHELL=/bin/sh", "ENV="},
        d);
    ASSERT_TRUE(kiv.ready()) << kiv.err();
    presskey(d, Mod1Mask | ShiftMask, XK_Return);
    auto deadline = std::chrono::steady_clock::now() + defaultbound;
    while (clientlist(d).empty() && std::chrono::steady_clock::now() < deadline) {
        barrier(d);
    }
    ASSERT_EQ(clientlist(d).size(), 1u) << "kiv manages the terminal it started";
    presskey(d, Mod1Mask, XK_p);
    ASSERT_NE(waitqpick(d, nullptr), None) << "the launcher's menu is up";
    std::ofstream(dir / "ready") << "ready\n";
    if (how == "killed") {
        for (;;) {
            pause();  // until the parent kills this process
        }
    }
    if (how == "aborted") {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        abort();
    }
    if (how == "exited") {
        exit(1);
    }
    FAIL() << "failed as asked";
}

// The child runs this executable again with the one test below registered, which no ordinary
// run (nor ctest's discovery) sees.
[[maybe_unused]] const bool childregistered = [] {
    if (getenv("KIV_LEFTOVERS_DIR") && getenv("KIV_LEFTOVERS_END")) {
        ::testing::RegisterTest("LeftoversChild", "StartsEverythingThenEnds", nullptr, nullptr,
                                __FILE__, __LINE__, [] {
                                    struct T : ::testing::Test {
                                        void TestBody() override { starteverythingthenend(); }
                                    };
                                    return static_cast<::testing::Test *>(new T);
                                });
    }
    return true;
}();

// The live processes below this one, polled until none but those of before is left or the
// bound passes; the zombies of those adopted are reaped on the way.
std::vector<pid_t> leftover(const std::vector<pid_t> &before, Bound b) {
    auto deadline = std::chrono::steady_clock::now() + b;
    for (;;) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::vector<pid_t> left;
        for (pid_t p : descendants(getpid())) {
            if (std::find(before.begin(), before.end(), p) == before.end()) {
                left.push_back(p);
            }
        }
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) {
            return left;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

struct Leftovers : ::testing::TestWithParam<End> {};

// This process adopts what its child leaves (a subreaper), so whatever the child started is
// found below it, however it detached.
TEST_P(Leftovers, NothingATestStartedOutlivesItsProcess) {
    for (const char *prog : {"Xvfb", "Xephyr", "xterm"}) {
        if (onpath(prog).empty()) {
            GTEST_SKIP() << prog << " is not installed on this machine";
        }
    }
    End end = GetParam();
    char tmpl[] = "/tmp/kiv-leftovers-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl;
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        fs::remove(dir);
        // qemu's user mode does not pass it on; the suite's own check still runs there
        if (*KIV_EMULATOR) {
            GTEST_SKIP() << "the emulator does not let this process adopt orphans";
        }
        FAIL() << "prctl(PR_SET_CHILD_SUBREAPER): " << strerror(errno);
    }
    std::vector<pid_t> before = descendants(getpid());

    std::vector<std::string> argv = words(KIV_EMULATOR);
    argv.insert(argv.end(), {KIV_TESTS_BINARY, "--gtest_filter=LeftoversChild.*"});
    int out = anontempfile();
    std::vector<std::string> env = {"KIV_LEFTOVERS_DIR=" + dir.string(),
                                    std::string("KIV_LEFTOVERS_END=") + endnames[int(end)]};
    pid_t child = spawnprocess({.argv = argv, .setenv = env, .outfd = out, .errfd = out});
    ASSERT_GT(child, 0);
    if (end == End::Killed) {
        auto deadline = std::chrono::steady_clock::now() + defaultbound;
        while (!fs::exists(dir / "ready") && !ended(child) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(child, SIGKILL);
    }
    int status = waitprocess(child, defaultbound);
    if (status == -1) {
        endprocess(child);
    }
    EXPECT_TRUE(fs::exists(dir / "ready")) << "the child started everything:\n" << readall(out);
    switch (end) {
        case End::Killed:
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            break;
        case End::Aborted:
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
            break;
        case End::Exited:
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the exit guard's";
            break;
        case End::Failed:
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            break;
    }

    std::vector<pid_t> left = leftover(before, defaultbound);
    for (pid_t p : left) {
        ADD_FAILURE() << "still running: " << p << " " << commandline(p);
        kill(p, SIGKILL);
    }
    leftover(before, Bound{2000});
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Ends, Leftovers,
                         ::testing::Values(End::Killed, End::Aborted, End::Exited, End::Failed),
                         [](const ::testing::TestParamInfo<End> &i) {
                             std::string s = endnames[int(i.param)];
                             s[0] = static_cast<char>(std::toupper(s[0]));
                             return s;
                         });

}  // namespace
