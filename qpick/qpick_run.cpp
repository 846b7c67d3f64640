// qpick_run: lists the programs on PATH in qpick (given this program's own arguments) and
// starts the line chosen with /bin/sh -c, in a new session, without waiting for it. The lines
// it started before come first, the one started most at the top (see runcount.h).
//
// Listing runs nothing and interprets no file name: the names are read from the directories
// and the counted lines from the cache, and written to qpick as they are. Only the line the
// user chose goes to the shell.
#include <dirent.h>
#include <fcntl.h>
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

// Every program on PATH, each name once, sorted by bytes.
std::vector<std::string> programs() {
    std::vector<std::string> names;
    const char *path = getenv("PATH");
    std::string_view p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t at = 0; at <= p.size();) {
        size_t end = std::min(p.find(':', at), p.size());
        if (end > at) {  // an empty entry would be the working directory: left out
            listdir(std::string(p.substr(at, end - at)), &names);
        }
        at = end + 1;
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

// The chosen line, run by the shell in a session of its own, so that it outlives us.
void start(const std::string &line) {
    pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        setsid();
        signal(SIGPIPE, SIG_DFL);
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
        fprintf(stderr, "qpick_run: cannot run /bin/sh: %s\n", strerror(errno));
        _exit(127);
    }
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
std::string listing(const std::string &cache) {
    std::string list;
    std::unordered_set<std::string> listed;
    for (const Count &c : readcounts(cache)) {
        list += c.line + '\n';
        listed.insert(c.line);
    }
    for (const std::string &name : programs()) {
        if (!listed.count(name)) {
            list += name;
            list += '\n';
        }
    }
    return list;
}

}  // namespace

int main(int argc, char *argv[]) {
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
    std::string cache = countfile();
    std::string list;
    if (!q.secret) {
        list = listing(cache);
    }
    signal(SIGPIPE, SIG_IGN);
    int status = 0;
    std::string chosen = ask(argv, list, &status);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || chosen.empty()) {
        return 0;  // nothing chosen: nothing runs
    }
    if (chosen.back() == '\n') {
        chosen.pop_back();
    }
    if (!chosen.empty()) {
        start(chosen);
        if (!q.secret) {                // a line typed hidden is kept nowhere
            countstart(cache, chosen);  // after the start: the program need not wait for the disk
        }
    }
    return 0;
}
