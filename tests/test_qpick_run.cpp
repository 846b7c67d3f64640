// qpick_run, the launcher: what it lists from PATH, how it starts the line chosen, and kiv's
// Mod1+p end to end with the real qpick_run and qpick.
#include "qpick.h"  // first: GoogleTest before Xlib

#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "process.h"
#include "proctree.h"

namespace fs = std::filesystem;

namespace {

void writefile(const fs::path &p, const std::string &text, fs::perms perms) {
    std::ofstream(p) << text;
    fs::permissions(p, perms);
}

constexpr fs::perms exec = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                           fs::perms::group_exec | fs::perms::others_exec;
constexpr fs::perms noexec = fs::perms::owner_read | fs::perms::owner_write;

std::string readfile(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls until done() holds, within the bound.
bool until(const std::function<bool()> &done, Bound b = defaultbound) {
    auto deadline = std::chrono::steady_clock::now() + b;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits until the file exists and is complete (written aside, then renamed).
bool waitfile(const fs::path &p, Bound b = defaultbound) {
    return until([&] { return fs::exists(p); }, b);
}

// A PATH of the test's own: two directories of programs, and a stand-in qpick that records
// its input and arguments and answers with $ANSWER or the line in "answer" (or nothing, exit
// 1). What qpick_run writes on standard error goes to "err".
struct QpickRun : ::testing::Test {
    fs::path top;
    fs::path d1, d2, standin;

    void SetUp() override {
        char tmpl[] = "/tmp/kiv-qpick-run-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top = tmpl;
        d1 = top / "bin1";
        d2 = top / "bin2";
        standin = top / "standin";
        for (const fs::path &d : {d1, d2, standin}) {
            fs::create_directory(d);
        }
        // Running any of these would leave a mark: listing must not run them.
        std::string mark = "#!/bin/sh\n: > '" + (top / "ran").string() + "'\n";
        writefile(d1 / "b-prog", mark, exec);
        writefile(d1 / "a-prog", mark, exec);
        writefile(d1 / "dup", mark, exec);
        writefile(d1 / "notexec", mark, noexec);
        writefile(d1 / "$(touch pwned); x", mark, exec);
        writefile(d1 / "new\nline", mark, exec);
        fs::create_directory(d1 / "adir");
        fs::permissions(d1 / "adir", exec);
        fs::create_symlink(d1 / "a-prog", d1 / "link");
        fs::create_symlink(top / "nowhere", d1 / "broken");
        fs::create_symlink(d1 / "adir", d1 / "dirlink");
        writefile(d2 / "dup", mark, exec);
        writefile(d2 / "c-prog", mark, exec);
        writefile(d2 / "notexec2", mark, noexec);
        writefile(standin / "qpick",
                  "#!/bin/sh\n"
                  "/bin/cat > '" +
                      (top / "list").string() +
                      "'\n"
                      "printf '%s\\n' \"$@\" > '" +
                      (top / "args").string() +
                      "'\n"
                      "[ -z \"$ANSWER\" ] || { printf '%s\\n' \"$ANSWER\"; exit 0; }\n"
                      "[ -f '" +
                      (top / "answer").string() +
                      "' ] || exit 1\n"
                      "/bin/cat '" +
                      (top / "answer").string() + "'\n",
                  exec);
    }
    void TearDown() override {
        endshell();
        std::error_code ec;
        fs::remove_all(top, ec);
    }

    // A shell the chosen line started, which waits for "done": told to end, waited for, and
    // killed with its group (it leads a session of its own) when it has not ended.
    pid_t shell = -1;
    void endshell() {
        if (shell <= 0) {
            return;
        }
        writefile(top / "done", "", noexec);
        if (!waitended(shell, defaultbound)) {
            kill(-shell, SIGKILL);
            ADD_FAILURE() << "the shell did not end once told to";
        }
        shell = -1;
    }

    std::vector<std::string> wrapper;  // what runs qpick_run, when not the test itself

    // Starts qpick_run with PATH set to the test's directories and its cache in the test's
    // directory (unless env says otherwise).
    pid_t spawn(std::vector<std::string> args, std::string path = "",
                std::vector<std::string> env = {}) {
        if (path.empty()) {
            path = d1.string() + ":" + d2.string() + "::" + standin.string();
        }
        std::istringstream words(KIV_EMULATOR);
        std::vector<std::string> argv = wrapper;
        argv.insert(argv.end(), std::istream_iterator<std::string>(words), {});
        argv.push_back(QPICK_RUN_BINARY);
        argv.insert(argv.end(), args.begin(), args.end());
        env.push_back("PATH=" + path);
        if (std::none_of(env.begin(), env.end(),
                         [](const std::string &e) { return e.starts_with("XDG_CACHE_HOME="); })) {
            env.push_back("XDG_CACHE_HOME=" + (top / "cache").string());
        }
        int err = open((top / "err").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        pid_t pid = spawnprocess({.argv = argv, .setenv = env, .errfd = err});
        close(err);
        return pid;
    }
    // Its exit status, once it has ended.
    std::optional<int> finished(pid_t pid) {
        int s = waitprocess(pid, defaultbound);
        if (s == -1) {
            endprocess(pid);
            return std::nullopt;
        }
        return WIFEXITED(s) ? std::optional<int>(WEXITSTATUS(s)) : std::nullopt;
    }
    std::optional<int> run(std::vector<std::string> args, std::string path = "",
                           std::vector<std::string> env = {}) {
        return finished(spawn(std::move(args), std::move(path), std::move(env)));
    }
    // What qpick_run wrote on standard error.
    std::string err() { return readfile(top / "err"); }
};

TEST_F(QpickRun, ListsEveryProgramOnPathOnceSortedAndRunsNoneOfThem) {
    EXPECT_EQ(run({"-m", "1", "-fn", "mono"}), 0);
    // Names are listed as they are; a name with a newline cannot be a line and is left out,
    // as are what is not executable, not a regular file, or a broken link.
    EXPECT_EQ(readfile(top / "list"),
              "$(touch pwned); x\n"
              "a-prog\n"
              "b-prog\n"
              "c-prog\n"
              "dup\n"
              "link\n"
              "qpick\n");
    EXPECT_EQ(readfile(top / "args"), "-m\n1\n-fn\nmono\n") << "qpick gets qpick_run's arguments";
    EXPECT_FALSE(fs::exists(top / "ran"));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(top / "pwned"));
}

TEST_F(QpickRun, NothingChosenRunsNothing) {
    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(fs::exists(top / "list")) << "qpick was asked";
    EXPECT_FALSE(fs::exists(top / "ran"));
}

// The chosen line goes to /bin/sh -c in a session of its own, and qpick_run does not wait for
// it: the command below is still running when qpick_run has returned. It waits for "done",
// and also ends when the folder or this process goes (a test that fails or is killed).
TEST_F(QpickRun, TheChosenLineRunsInANewSessionAndOutlivesTheLauncher) {
    fs::path info = top / "info", done = top / "done";
    writefile(top / "answer",
              "PATH=/usr/bin:/bin; echo \"$$ $(cut -d' ' -f6 /proc/$$/stat)\" > '" + info.string() +
                  ".tmp' && mv '" + info.string() + ".tmp' '" + info.string() + "'; " +
                  "while [ ! -e '" + done.string() + "' ] && [ -d '" + top.string() +
                  "' ] && kill -0 " + std::to_string(getpid()) +
                  " 2>/dev/null; do sleep 0.01; done\n",
              noexec);
    EXPECT_EQ(run({}), 0);
    ASSERT_TRUE(waitfile(info));
    std::istringstream in(readfile(info));
    pid_t sid = 0;
    in >> shell >> sid;
    ASSERT_GT(shell, 0);
    EXPECT_EQ(sid, shell) << "the shell leads a session of its own";
    EXPECT_FALSE(ended(shell)) << "still running after qpick_run returned";
    endshell();
}

// Chooses line in the stand-in qpick and runs qpick_run: what it listed.
std::string choose(QpickRun *t, const std::string &line, std::vector<std::string> env = {}) {
    writefile(t->top / "answer", line + "\n", noexec);
    EXPECT_EQ(t->run({}, "", std::move(env)), 0);
    return readfile(t->top / "list");
}

const std::string alphabetical = "$(touch pwned); x\na-prog\nb-prog\nc-prog\ndup\nlink\nqpick\n";

// What was started comes first, the most started at the top, ties in byte order; a line that
// is no program (a command with arguments) is counted as well. Each start writes the file anew
// (aside, then renamed): a link to the old file keeps the old counts.
TEST_F(QpickRun, TheLinesStartedMostComeFirst) {
    fs::path cache = top / "cache" / "qpick_run";
    EXPECT_EQ(choose(this, "c-prog"), alphabetical) << "no cache yet";
    EXPECT_EQ(readfile(cache), "1\tc-prog\n");
    fs::create_hard_link(cache, top / "old");
    EXPECT_EQ(
        choose(this, "b-prog"),
        "c-prog\n" + std::string("$(touch pwned); x\na-prog\nb-prog\n") + "dup\nlink\nqpick\n");
    EXPECT_EQ(readfile(top / "old"), "1\tc-prog\n") << "replaced, not written over";
    choose(this, "b-prog");
    choose(this, "true 'two words'");
    EXPECT_EQ(choose(this, "a-prog"),
              "b-prog\nc-prog\ntrue 'two words'\n$(touch pwned); x\na-prog\ndup\nlink\nqpick\n");
    EXPECT_EQ(readfile(cache), "2\tb-prog\n1\ta-prog\n1\tc-prog\n1\ttrue 'two words'\n");
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(top / "cache")) {
        left.push_back(e.path().filename());
    }
    EXPECT_EQ(left, std::vector<std::string>{"qpick_run"}) << "no file written aside is left";

    // Without XDG_CACHE_HOME (or with a relative one) the cache is ~/.cache/qpick_run.
    fs::path home = top / "home";
    fs::create_directory(home);
    for (std::string xdg : {"XDG_CACHE_HOME=", "XDG_CACHE_HOME=relative"}) {
        choose(this, "c-prog", {"HOME=" + home.string(), xdg});
    }
    EXPECT_EQ(readfile(home / ".cache" / "qpick_run"), "2\tc-prog\n");
}

// A cache that cannot be read, that holds what is not a count, or that is huge never stops
// the launcher: what is sound in it is used, and the file is written anew.
TEST_F(QpickRun, ABadCacheIsIgnoredOrRebuilt) {
    fs::path dir = top / "cache", cache = dir / "qpick_run";
    fs::create_directory(dir);
    struct Case {
        const char *what;
        std::string content;
        std::string listfirst;  // before the programs not counted
        std::string after;      // the file once c-prog is started
    } cases[] = {
        {"corrupt lines",
         "x\n3\tb-prog\n\t\nabc\tdef\n0\tnone\n-1\tneg\n7\n2\ta-prog\n\n"
         "99999999999999999999\tbig\n1\tb-prog",
         "b-prog\na-prog\n", "4\tb-prog\n2\ta-prog\n1\tc-prog\n"},
        {"binary", std::string("\0\xff\xfe\t\x01\n", 6), "", "1\tc-prog\n"},
        {"huge", "5\tb-prog\n" + std::string(2 << 20, 'x') + "\n", "", "1\tc-prog\n"},
    };
    for (const Case &c : cases) {
        std::ofstream(cache, std::ios::binary) << c.content;
        std::string list = choose(this, "c-prog");
        EXPECT_TRUE(list.starts_with(c.listfirst)) << c.what << ": " << list;
        EXPECT_EQ(readfile(cache), c.after) << c.what;
    }
    // Unreadable: a directory or a FIFO where the file should be (opening a FIFO to read
    // would wait for a writer); and a cache that cannot be written.
    fs::remove(cache);
    fs::create_directory(cache);
    EXPECT_EQ(choose(this, "c-prog"), alphabetical);
    fs::remove(cache);
    ASSERT_EQ(mkfifo(cache.c_str(), 0600), 0);
    EXPECT_EQ(choose(this, "c-prog"), alphabetical);
    EXPECT_TRUE(fs::is_fifo(cache));
    fs::remove(cache);
    fs::path nodir = top / "afile";
    writefile(nodir, "", noexec);
    EXPECT_EQ(choose(this, "c-prog", {"XDG_CACHE_HOME=" + nodir.string()}), alphabetical);
}

// With -P the line is a secret: qpick gets no list, and the line runs but is not counted.
TEST_F(QpickRun, ASecretLineIsRunButNeverCounted) {
    std::string line = "/usr/bin/touch '" + (top / "ran").string() + "'";
    writefile(top / "answer", line + "\n", noexec);
    EXPECT_EQ(run({"-P", "-p", "-P"}), 0);
    EXPECT_TRUE(waitfile(top / "ran"));
    EXPECT_EQ(readfile(top / "list"), "");
    EXPECT_EQ(readfile(top / "args"), "-P\n-p\n-P\n");
    EXPECT_FALSE(fs::exists(top / "cache" / "qpick_run"));
    // -P as the value of another option is no secret
    EXPECT_EQ(run({"-p", "-P"}), 0);
    EXPECT_EQ(readfile(top / "cache" / "qpick_run"), "1\t" + line + "\n");
}

// With -n qpick would write a number, with -M several lines: qpick_run refuses them and runs
// nothing.
TEST_F(QpickRun, AnswersThatAreNoCommandLineAreRefused) {
    writefile(top / "answer", "c-prog\n", noexec);
    for (const char *o : {"-n", "-M"}) {
        EXPECT_EQ(run({"-l", "3", o}), 1) << o;
        EXPECT_FALSE(fs::exists(top / "list")) << o << ": qpick was not asked";
    }
    EXPECT_EQ(run({"-p", "-n"}), 0) << "only the option";
}

TEST_F(QpickRun, AQpickThatCannotBeFoundIsAnError) {
    EXPECT_EQ(run({}, d1.string()), 1);
}

// A program that writes how many arguments it got, and each, to top/ran-NAME.
std::string sayer(const fs::path &top, const std::string &name, bool shebang = true) {
    return std::string(shebang ? "#!/bin/sh\n" : "") + "printf '%s\\n' \"$#\" \"$@\" > '" +
           (top / ("ran-" + name)).string() + "'\n";
}

// A name from the list runs as that one program, whatever its characters, and not through
// the shell (which would take "-dash" for options and "two words" for a command and an
// argument); a file without "#!" runs with /bin/sh; a name that cannot be executed in the
// first directory runs from the next. A typed line goes to the shell, a leading "-" too.
TEST_F(QpickRun, ANameFromTheListRunsAsThatOneProgram) {
    writefile(d1 / "-dash", sayer(top, "-dash"), exec);
    writefile(d2 / "two words", sayer(top, "two words"), exec);
    writefile(d1 / "noshebang", sayer(top, "noshebang", false), exec);
    writefile(d1 / "shadow", sayer(top, "shadow-d1"), noexec);
    writefile(d2 / "shadow", sayer(top, "shadow"), exec);
    struct Case {
        std::string line, ran, said;
    } cases[] = {
        {"-dash", "-dash", "0\n"},
        {"two words", "two words", "0\n"},
        {"noshebang", "noshebang", "0\n"},
        {"shadow", "shadow", "0\n"},
        {"-dash one 'two three'", "-dash", "2\none\ntwo three\n"},
    };
    for (const Case &c : cases) {
        fs::remove(top / ("ran-" + c.ran));
        writefile(top / "answer", c.line + "\n", noexec);
        EXPECT_EQ(run({}), 0) << c.line;
        ASSERT_TRUE(waitfile(top / ("ran-" + c.ran))) << c.line << ": " << err();
        EXPECT_TRUE(until([&] { return readfile(top / ("ran-" + c.ran)) == c.said; }))
            << c.line << ": " << readfile(top / ("ran-" + c.ran));
    }
    EXPECT_EQ(readfile(top / "cache" / "qpick_run"),
              "1\t-dash\n1\t-dash one 'two three'\n1\tnoshebang\n1\tshadow\n1\ttwo words\n");
    EXPECT_EQ(err(), "");
}

// A start counts only when the program could be executed. A name that cannot be is reported
// at once, and qpick_run exits 1; so is a line too long for exec. A line the shell cannot run
// (status 127: not found; 126: not executable) is counted while it runs, and a process that
// waits for the shell takes the count back and reports it, after the shell's own message.
// The history stays as it was: a program gone from PATH does not climb.
TEST_F(QpickRun, AStartThatFailsIsNotCountedAndIsReported) {
    writefile(d1 / "badinterp", "#!/nonexistent/interpreter\n", exec);
    fs::path cache = top / "cache" / "qpick_run";
    fs::create_directory(top / "cache");
    const std::string history = "5\tgone\n3\tc-prog\n";
    writefile(cache, history, noexec);
    std::string toolong = "true " + std::string(128 << 10, 'x');  // exec takes at most 128 KiB
    struct Case {
        std::string line;
        int status;
        std::string report;  // on standard error, at once when status is 1
    } cases[] = {
        {"badinterp", 1, "qpick_run: cannot run 'badinterp': No such file or directory\n"},
        {toolong, 1,
         "qpick_run: cannot run /bin/sh -c 'true " + std::string(195, 'x') +
             "...': Argument list too long\n"},
        {"no-such-program --flag", 0,
         "qpick_run: the shell could not run 'no-such-program --flag' (exit status 127): not "
         "counted\n"},
        {"gone", 0, "qpick_run: the shell could not run 'gone' (exit status 127): not counted\n"},
        {"'" + (d1 / "notexec").string() + "'", 0,
         "qpick_run: the shell could not run ''" + (d1 / "notexec").string() +
             "'' (exit status 126): not counted\n"},
    };
    for (const Case &c : cases) {
        fs::remove(top / "err");
        writefile(top / "answer", c.line + "\n", noexec);
        EXPECT_EQ(run({}), c.status) << c.report;
        if (c.status == 1) {
            EXPECT_EQ(err(), c.report);
        } else {
            EXPECT_TRUE(until([&] { return err().ends_with(c.report); })) << err();
            EXPECT_NE(err().find("sh: "), std::string::npos) << "the shell's own message";
        }
        EXPECT_EQ(readfile(cache), history) << c.report;
    }
    EXPECT_FALSE(fs::exists(top / "ran"));
    EXPECT_EQ(choose(this, "gone").substr(0, 12), "gone\nc-prog\n") << "still first, no higher";

    // A secret line (-P) is not named in qpick_run's messages.
    for (std::string secret :
         {std::string("no-such-secret"), "true " + std::string(128 << 10, 's')}) {
        fs::remove(top / "err");
        writefile(top / "answer", secret + "\n", noexec);
        std::optional<int> st = run({"-P"});
        std::string report = st.value_or(-1) == 0
                                 ? "the shell could not run the line typed hidden (exit "
                                   "status 127): not counted\n"
                                 : "cannot run /bin/sh -c the line typed hidden: "
                                   "Argument list too long\n";
        EXPECT_TRUE(until([&] { return err().ends_with("qpick_run: " + report); })) << err();
        EXPECT_EQ(err().find("qpick_run: " + secret.substr(0, 10)), std::string::npos);
        EXPECT_EQ(err().find("'" + secret.substr(0, 10)), std::string::npos) << err();
    }
    EXPECT_EQ(readfile(cache), history);
}

// A start that fails takes nothing from a full history: the line that gave way to it (the
// one started least) comes back with its count taken back. A start that runs keeps its place.
TEST_F(QpickRun, AFailedStartTakesNothingFromAFullHistory) {
    fs::path cache = top / "cache" / "qpick_run";
    fs::create_directory(top / "cache");
    std::string full;
    for (int i = 0; i < 1000; i++) {
        full += (i < 500 ? "2\tkept" : "1\tkept") + std::to_string(1000 + i) + "\n";
    }
    writefile(cache, full, noexec);
    writefile(top / "answer", "no-such-program\n", noexec);
    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(until([&] { return err().ends_with("not counted\n"); })) << err();
    EXPECT_EQ(readfile(cache), full);
    choose(this, "c-prog");
    std::string after = readfile(cache);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1000);
    EXPECT_NE(after.find("\n1\tc-prog\n"), std::string::npos);
    EXPECT_EQ(after.find("kept1999"), std::string::npos) << "the one started least gave way";
}

// The file is never written larger than it is read back (1 MiB): eight lines at the longest
// that exec takes would make it larger, and dropping the whole file next time would lose the
// history. A line too long to have been started is dropped when read, and the rest kept.
TEST_F(QpickRun, TheHistoryIsNeverTooLargeToBeReadBack) {
    fs::path cache = top / "cache" / "qpick_run";
    fs::create_directory(top / "cache");
    constexpr size_t longest = (128 << 10) - 1;  // exec's limit for one argument, less its NUL
    writefile(cache, "3\tc-prog\n1\t" + std::string(longest + 1, 'y') + "\n2\ta-prog\n", noexec);
    EXPECT_TRUE(choose(this, "b-prog").starts_with("c-prog\na-prog\n$"));
    for (char i = '0'; i < '8'; i++) {
        std::string line = "true " + std::string(longest - 6, 'x') + i;
        ASSERT_TRUE(choose(this, line).starts_with("c-prog\na-prog\n")) << i;
        EXPECT_LE(fs::file_size(cache), 1u << 20) << i;
    }
    std::string list = choose(this, "c-prog");
    EXPECT_TRUE(list.starts_with("c-prog\na-prog\nb-prog\ntrue xxx")) << list.substr(0, 30);
    std::string file = readfile(cache);
    EXPECT_LE(file.size(), 1u << 20);
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3 + 7) << "seven long lines fit";
    EXPECT_TRUE(file.starts_with("4\tc-prog\n2\ta-prog\n1\tb-prog\n1\ttrue "));
    EXPECT_EQ(err(), "");
}

// Started with SIGCHLD ignored (which an exec keeps), qpick_run still learns how its
// children ended: qpick's status, and the shell's.
TEST_F(QpickRun, AnIgnoredChildSignalHidesNoFailure) {
    wrapper = {"/usr/bin/perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV or die"};
    EXPECT_EQ(run({}, d1.string()), 1) << "qpick cannot be found";
    writefile(top / "answer", "no-such-program\n", noexec);
    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(until([&] {
        return err().ends_with(
            "qpick_run: the shell could not run 'no-such-program' (exit status 127): not "
            "counted\n");
    })) << err();
    EXPECT_EQ(readfile(top / "cache" / "qpick_run"), "");
}

// Runs at the same time lose none of each other's counts, those taken back included.
TEST_F(QpickRun, CountsOfRunsAtTheSameTimeAreAllKept) {
    std::vector<pid_t> runs;
    for (int i = 0; i < 50; i++) {
        const char *line = i % 5 < 3 ? "a-prog" : i % 5 == 3 ? "true typed" : "no-such-program";
        runs.push_back(spawn({}, "", {std::string("ANSWER=") + line}));
    }
    for (pid_t pid : runs) {
        EXPECT_EQ(finished(pid), 0);
    }
    auto reports = [&] {
        std::string e = err();
        size_t n = 0;
        for (size_t at = 0; (at = e.find("not counted\n", at)) != std::string::npos; at++) {
            n++;
        }
        return n;
    };
    EXPECT_TRUE(until([&] { return reports() == 10; })) << err();
    EXPECT_EQ(readfile(top / "cache" / "qpick_run"), "30\ta-prog\n10\ttrue typed\n");
}

// A cache kept as a symbolic link (into a repository of dotfiles, say) is followed: read
// through the link, and the file it leads to replaced, the link staying. A link that leads
// to no file is left as it is, with one line saying so; the program still starts.
TEST_F(QpickRun, ASymbolicLinkIsFollowed) {
    fs::path dots = top / "dotfiles", cache = top / "cache" / "qpick_run";
    fs::create_directory(dots);
    fs::create_directory(top / "cache");
    writefile(dots / "qpick_run", "4\tb-prog\n", noexec);
    fs::create_symlink("../dotfiles/qpick_run", cache);
    EXPECT_TRUE(choose(this, "c-prog").starts_with("b-prog\n$"));
    EXPECT_TRUE(fs::is_symlink(cache));
    EXPECT_EQ(readfile(dots / "qpick_run"), "4\tb-prog\n1\tc-prog\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dots), {}), 1) << "nothing left aside";
    EXPECT_EQ(err(), "");

    fs::remove(cache);
    fs::create_symlink("../dotfiles/none", cache);
    EXPECT_EQ(choose(this, "c-prog"), alphabetical);
    EXPECT_TRUE(waitfile(top / "ran")) << "started all the same";
    EXPECT_EQ(fs::read_symlink(cache), "../dotfiles/none");
    EXPECT_FALSE(fs::exists(dots / "none"));
    EXPECT_EQ(err(), "qpick_run: " + cache.string() +
                         ": a symbolic link that leads to no file (No such file or directory): "
                         "the count is not kept\n");
}

// Mod1+p under kiv: the menu appears, with kiv's colours, a few letters and Return start the
// program, and kiv manages its window.
TEST(KivLauncher, ModPOpensTheMenuAndStartsTheChosenProgram) {
    XServer server = XServer::xvfb();
    Display *d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    Launchers launchers;
    char tmpl[] = "/tmp/kiv-launched-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path progs = tmpl;
    // cat ends with the terminal, however early the terminal goes
    writefile(progs / "kivprobe", "#!/bin/sh\nexec xterm -class KivProbe -e cat\n", exec);
    writefile(progs / "kivprobe-not", "#!/bin/sh\nexit 0\n", exec);
    const char *oldpath = getenv("PATH");
    std::string path = launchers.dir + ":" + progs.string() + ":" + (oldpath ? oldpath : "/bin");

    KivProcess kiv(server.display(), {}, {"PATH=" + path, "XDG_CACHE_HOME=" + progs.string()}, d);
    ASSERT_TRUE(kiv.ready()) << kiv.err();
    presskey(d, Mod1Mask, XK_p);
    Window menu = waitqpick(d, nullptr);
    ASSERT_NE(menu, None) << kiv.err();
    Pixels px = windowpixels(d, menu);
    EXPECT_EQ(px.at(px.w - 1, 0), 0x222222u) << "kiv's normal background";

    typetext(d, "kivpro");
    presskey(d, 0, XK_Return);
    auto deadline = std::chrono::steady_clock::now() + defaultbound;
    Window probe = None;
    while (probe == None && std::chrono::steady_clock::now() < deadline) {
        for (Window w : clientlist(d)) {
            XClassHint ch{};
            if (XGetClassHint(d, w, &ch)) {
                if (std::string(ch.res_class) == "KivProbe") {
                    probe = w;
                }
                XFree(ch.res_name);
                XFree(ch.res_class);
            }
        }
        if (probe == None) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_NE(probe, None) << "the chosen program's window is managed: " << kiv.err();
    EXPECT_EQ(qpickwindow(d), None) << "the menu has gone";
    EXPECT_EQ(kiv.err().find("execvp"), std::string::npos) << kiv.err();
    XCloseDisplay(d);
    std::error_code ec;
    fs::remove_all(progs, ec);
}

// Under kiv, qpick_run's standard error is kiv's: a line that cannot run is reported there,
// where the session keeps kiv's messages, and is not counted.
TEST(KivLauncher, ALineThatCannotRunIsReportedOnKivsStandardError) {
    XServer server = XServer::xvfb();
    Display *d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    Launchers launchers;
    char tmpl[] = "/tmp/kiv-launched-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path cache = tmpl;
    const char *oldpath = getenv("PATH");
    std::string path = launchers.dir + ":" + (oldpath ? oldpath : "/bin");
    KivProcess kiv(server.display(), {}, {"PATH=" + path, "XDG_CACHE_HOME=" + cache.string()}, d);
    ASSERT_TRUE(kiv.ready()) << kiv.err();
    presskey(d, Mod1Mask, XK_p);
    ASSERT_NE(waitqpick(d, nullptr), None) << kiv.err();
    typetext(d, "kiv-no-such-program");
    presskey(d, ShiftMask, XK_Return);
    const std::string report =
        "qpick_run: the shell could not run 'kiv-no-such-program' (exit status 127): not "
        "counted\n";
    EXPECT_TRUE(until([&] { return kiv.err().find(report) != std::string::npos; })) << kiv.err();
    EXPECT_EQ(readfile(cache / "qpick_run"), "");
    XCloseDisplay(d);
    std::error_code ec;
    fs::remove_all(cache, ec);
}

}  // namespace
