// The test runner: GoogleTest, plus a guard that makes an exit inside a test a failure.
#include "harness.h"  // first: GoogleTest before Xlib

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// kiv's die and Xlib's fatal error handlers end the process. When that happens in the middle
// of a test, say which test it was and fail, whatever status the exit asked for.
std::string runningtest;

void exitguard() {
    if (!runningtest.empty()) {
        fprintf(stderr, "\nkiv_tests: the process exited inside %s (die or a fatal X error?)\n",
                runningtest.c_str());
        fflush(stderr);
        _exit(3);
    }
}

struct ExitGuard : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &t) override {
        runningtest = std::string(t.test_suite_name()) + "." + t.name();
    }
    void OnTestEnd(const ::testing::TestInfo &) override { runningtest.clear(); }
};

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The same fonts and locale for every test, also when the executable is run by hand.
    setenv("FONTCONFIG_FILE", sourcepath("tests/fonts.conf").c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    // A death test's child re-runs this program and is expected to exit: only the parent
    // guards.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (GTEST_FLAG_GET(internal_run_death_test).empty()) {
        ::testing::UnitTest::GetInstance()->listeners().Append(new ExitGuard);
        atexit(exitguard);
    }
    return RUN_ALL_TESTS();
}
