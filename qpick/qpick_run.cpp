// qpick_run: lists the programs on PATH in qpick (given this program's own arguments) and
// starts the line chosen in a new session, without waiting for it: a program's name as that
// one program, any other line with /bin/sh -c. The lines it started before come first, the
// one started most at the top (see runcount.h); a line counts once it could be executed.
//
// Listing runs nothing and interprets no file name: the names are read from the directories
// and the counted lines from the cache, and written to qpick as they are. Only a line the
// user chose that is no program's name goes to the shell.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "runcount.h"

namespace {

// Whether dir/name is a regular file that this process may execute.
bool isprogram(int dirfd, const dirent *e) {
    if (e->d_type != DT_REG) {
        struct stat st;
        if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) {
            return false;
        }
        if (fstatat(dirfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
            return false;
        }
    }
    return faccessat(dirfd, e->d_name, X_OK, AT_EACCESS) == 0;
}

void listdir(const std::string &dir, std::vector<std::string> *names) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    while (const dirent *e = readdir(d)) {
        // a name with a newline cannot be a line of the menu
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) {
            continue;
        }
        if (!strchr(e->d_name, '\n') && isprogram(fd, e)) {
            names->emplace_back(e->d_name);
        }
    }
    closedir(d);
}

// The directories of PATH in order.
std::vector<std::string> pathdirs() {
    std::vector<std::string> dirs;
    const char *path = getenv("PATH");
    std::string_view p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t at = 0; at <= p.size();) {
        size_t end = std::min(p.find(':', at), p.size());
        if (end > at) {  // an empty entry would be the working directory: left out
            dirs.emplace_back(p.substr(at, end - at));
        }
        at = end + 1;
    }
    return dirs;
}

// Every program in dirs, each name once, sorted by bytes.
std::vector<std::string> programs(const std::vector<std::string> &dirs) {
    std::vector<std::string> names;
    for (const std::string &dir : dirs) {
        listdir(dir, &names);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "qpick_run: %s: %s\n", what, strerror(errno));
    exit(1);
}

bool writeall(int fd, const std::string &s) {
    for (size_t done = 0; done < s.size();) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;  // qpick took no more (EPIPE): what it read is the menu
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string readall(int fd) {
    std::string s;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return s;
        }
        s.append(buf, static_cast<size_t>(n));
    }
}

// Runs qpick with args, the list on its standard input; what it printed, and its status.
std::string ask(char *argv[], const std::string &list, int *status) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        signal(SIGPIPE, SIG_DFL);
        argv[0] = const_cast<char *>("qpick");
        execvp(argv[0], argv);
        fprintf(stderr, "qpick_run: cannot run qpick: %s\n", strerror(errno));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    writeall(in[1], list);
    close(in[1]);
    std::string chosen = readall(out[0]);
    close(out[0]);
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
    return chosen;
}

// The line as a message shows it: a few hundred bytes at most, cut between characters.
std::string shown(const std::string &line) {
    constexpr size_t most = 200;
    if (line.size() <= most) {
        return line;
    }
    size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) {
        cut--;
    }
    return line.substr(0, cut) + "...";
}

// The new process of a chosen line: a session of its own, so that it outlives qpick_run.
void detach() {
    setsid();
    signal(SIGPIPE, SIG_DFL);
}

// In a child: name as that one program, the first of that name in dirs that can be executed
// (a file without a #! line runs with /bin/sh, as execvp does). Returns only when none can,
// with the reason in errno.
void execname(const std::vector<std::string> &dirs, const std::string &name) {
    int err = ENOENT;
    for (const std::string &dir : dirs) {
        std::string file = dir + '/' + name;
        execl(file.c_str(), name.c_str(), static_cast<char *>(nullptr));
        if (errno == ENOEXEC) {
            execl("/bin/sh", "sh", "--", file.c_str(), static_cast<char *>(nullptr));
        }
        if (errno == EACCES) {
            err = EACCES;  // kept, as execvp does, unless one further on can be run
        } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
            return;
        }
    }
    errno = err;
}

// What a child wrote on a close-on-exec pipe before it ended: 0 when it wrote nothing, that
// is, when its exec succeeded; else the errno of the failure.
int readerror(int fd) {
    int err = 0;
    ssize_t n;
    while ((n = read(fd, &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(fd);
    return n == sizeof err ? err : 0;
}

void writeerror(int fd, int err) {
    while (write(fd, &err, sizeof err) < 0 && errno == EINTR) {
    }
}

void reap(pid_t pid, int *status) {
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Starts name as that one program and counts it once it runs; 0, or why it could not run.
int startname(const std::vector<std::string> &dirs, const std::string &name,
              const std::string &cache) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        close(p[0]);
        detach();
        execname(dirs, name);
        writeerror(p[1], errno);
        _exit(127);
    }
    close(p[1]);
    int err = readerror(p[0]);
    if (err) {
        int status;
        reap(pid, &status);
        return err;
    }
    countstart(cache, name);  // after the start: the program need not wait for the disk
    return 0;
}

// In the process that watches a line the shell runs: starts the shell, counts the line once
// the shell runs, tells qpick_run through report (why the shell could not run, or nothing),
// then waits for the shell. Its status 126 or 127 is the shell's own: the command was not
// found or could not be executed. Then the count is taken back and the failure reported.
[[noreturn]] void watchline(const std::string &line, const std::string &cache,
                            const std::string &what, int report) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        writeerror(report, errno);
        _exit(1);
    }
    pid_t pid = fork();
    if (pid < 0) {
        writeerror(report, errno);
        _exit(1);
    }
    if (pid == 0) {
        close(p[0]);
        detach();
        execl("/bin/sh", "sh", "-c", "--", line.c_str(), static_cast<char *>(nullptr));
        writeerror(p[1], errno);
        _exit(127);
    }
    close(p[1]);
    int status = 0, err = readerror(p[0]);
    if (err) {
        writeerror(report, err);
        reap(pid, &status);
        _exit(1);
    }
    std::vector<Count> gaveway;
    countstart(cache, line, &gaveway);
    close(report);  // qpick_run may end: the count is in place
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(null, STDIN_FILENO);  // only standard error is of use while this waits
    dup2(null, STDOUT_FILENO);
    malloc_trim(0);  // what the menu's list took goes back while this waits, maybe for hours
    reap(pid, &status);
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) {
        takeback(cache, line, gaveway);
        fprintf(stderr, "qpick_run: the shell could not run %s (exit status %d): not counted\n",
                what.c_str(), WEXITSTATUS(status));
    }
    _exit(0);
}

// Starts line with /bin/sh -c in a new session, watched by a process of its own that counts
// it (see watchline); 0 once the shell runs, or why it could not.
int startline(const std::string &line, const std::string &cache, const std::string &what) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        close(report[0]);
        setsid();  // outlives qpick_run as the shell does
        watchline(line, cache, what, report[1]);
    }
    close(report[1]);
    return readerror(report[0]);
}

// What qpick is asked for that changes what qpick_run does: only its version (then it prints
// that instead of a choice), a secret (-P: nothing to list, nothing to count), or an answer
// that is not one command line (-n, the line's number; -M, several lines): the option.
struct Asked {
    bool version = false, secret = false;
    const char *notaline = nullptr;
};

Asked asked(int argc, char *argv[]) {
    Asked q;
    for (int i = 1; i < argc; i++) {
        std::string_view a = argv[i];
        q.version |= a == "-v";
        q.secret |= a == "-P";
        if (a == "-n" || a == "-M") {
            q.notaline = argv[i];
        }
        if (a == "-l" || a == "-m" || a == "-p" || a == "-fn" || a == "-nb" || a == "-nf" ||
            a == "-sb" || a == "-sf" || a == "-ms" || a == "-si" || a == "-st" || a == "-k") {
            i++;  // its value
        }
    }
    return q;
}

// The menu: the lines counted in cache, the most started first, then the other programs.
std::string listing(const std::string &cache, const std::vector<std::string> &names) {
    std::string list;
    std::unordered_set<std::string> listed;
    for (const Count &c : readcounts(cache)) {
        list += c.line + '\n';
        listed.insert(c.line);
    }
    for (const std::string &name : names) {
        if (!listed.count(name)) {
            list += name;
            list += '\n';
        }
    }
    return list;
}

}  // namespace

int main(int argc, char *argv[]) {
    signal(SIGCHLD, SIG_DFL);  // ignored, it would leave no status to wait for
    Asked q = asked(argc, argv);
    if (q.version) {
        argv[0] = const_cast<char *>("qpick");
        execvp(argv[0], argv);
        fail("cannot run qpick");
    }
    if (q.notaline) {
        fprintf(stderr, "qpick_run: with %s qpick would write no command line\n", q.notaline);
        return 1;
    }
    // A line typed hidden is kept nowhere: no cache to count it in.
    std::string cache = q.secret ? std::string() : countfile();
    std::vector<std::string> dirs = pathdirs();
    std::vector<std::string> names = programs(dirs);
    std::string list;
    if (!q.secret) {
        list = listing(cache, names);
    }
    signal(SIGPIPE, SIG_IGN);
    int status = 0;
    std::string chosen = ask(argv, list, &status);
    list = {};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || chosen.empty()) {
        return 0;  // nothing chosen: nothing runs
    }
    if (chosen.back() == '\n') {
        chosen.pop_back();
    }
    if (chosen.empty()) {
        return 0;
    }
    // A program's name runs as that program, whatever its characters; other lines are the
    // shell's.
    bool name = std::binary_search(names.begin(), names.end(), chosen);
    std::string what = q.secret ? "the line typed hidden" : "'" + shown(chosen) + "'";
    int err = name ? startname(dirs, chosen, cache) : startline(chosen, cache, what);
    if (err) {
        fprintf(stderr, "qpick_run: cannot run %s%s: %s\n", name ? "" : "/bin/sh -c ", what.c_str(),
                strerror(err));
        return 1;
    }
    return 0;
}
