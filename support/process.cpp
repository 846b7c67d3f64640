// Child processes: started with a clean set of descriptors, waited for within a bound, ended.
#include "process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

// Starts programs with a chosen environment and set of descriptors, then polls for their end and
// reaps them. spawnprocess prepares the environment and argument arrays, forks, and leaves the
// child to rearrange its descriptors and exec. From then on the pid is the handle: a raw wait
// status comes back through waitprocess, where -1 stands for a process that still runs, and the
// other wait helpers build on that value. The rest looks up programs on PATH and reads back text,
// such as output collected in a temporary file.
extern char **environ;

namespace {

// The caller's environment without the names unset and those set, then the ones set.
std::vector<std::string> childenv(const SpawnSpec &spec) {
    // An entry without '=' counts as a name in full, since find then gives npos.
    auto name = [](std::string_view kv) { return kv.substr(0, kv.find('=')); };
    std::vector<std::string> out;
    for (char **e = environ; *e; e++) {
        std::string_view kv(*e);
        bool drop = false;
        // With PATH=/a inherited and PATH=/b in spec.setenv, the inherited entry goes, so the
        // child gets one PATH and not two, of which a lookup would take the first.
        for (const std::string &s : spec.setenv) {
            drop = drop || name(s) == name(kv);
        }
        for (const std::string &u : spec.unsetenv) {
            drop = drop || u == name(kv);
        }
        if (!drop) {
            out.emplace_back(kv);
        }
    }
    out.insert(out.end(), spec.setenv.begin(), spec.setenv.end());
    return out;
}

// The array borrows the strings of v, so v must outlive it unchanged. The closing null marks the
// end for exec.
std::vector<char *> pointers(const std::vector<std::string> &v) {
    std::vector<char *> out;
    for (const std::string &s : v) {
        out.push_back(const_cast<char *>(s.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void child(const SpawnSpec &spec, pid_t parent, char *const *argv, char *const *envp) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
        _exit(127);  // the parent ended before the line above
    }
    int devnull = open("/dev/null", O_RDWR);
    // A copy made by dup2 lacks close-on-exec, so it survives the exec even when its source
    // carries the flag.
    dup2(spec.infd >= 0 ? spec.infd : devnull, 0);
    dup2(spec.outfd >= 0 ? spec.outfd : devnull, 1);
    dup2(spec.errfd >= 0 ? spec.errfd : devnull, 2);
    // Nothing else of the caller leaks in: a death test's pipe held open by a server would
    // keep GoogleTest waiting for its end.
    if (spec.passfd >= 0) {
        fcntl(spec.passfd, F_SETFD, 0);
        // With passfd 7 this closes 3 to 6, and the call below closes 8 and up. With passfd 3
        // nothing lies between, and a range of 3 to 2 would be invalid.
        if (spec.passfd > 3) {
            close_range(3, static_cast<unsigned>(spec.passfd) - 1, 0);
        }
        close_range(static_cast<unsigned>(spec.passfd) + 1, ~0u, 0);
    } else {
        close_range(3, ~0u, 0);
    }
    setpgid(0, 0);
    execvpe(argv[0], argv, envp);
    for (const char *part : {"cannot run ", static_cast<const char *>(argv[0]), "\n"}) {
        ssize_t n = write(2, part, strlen(part));
        (void)n;  // nothing to do when even that fails
    }
    // Reached only when exec failed. The caller sees exit status 127, not a failed spawn, and
    // _exit skips the exit handlers copied from the caller.
    _exit(127);
}

}  // namespace

pid_t spawnprocess(const SpawnSpec &spec) {
    if (spec.argv.empty()) {
        return -1;
    }
    // Built before the fork: allocating in the child could hang on a lock that another thread of
    // the caller held at that moment.
    std::vector<std::string> env = childenv(spec);
    std::vector<char *> argv = pointers(spec.argv), envp = pointers(env);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        child(spec, parent, argv.data(), envp.data());
    }
    if (pid > 0) {
        setpgid(pid, pid);  // also here, so that the group exists before any signal to it
    }
    return pid;
}

int waitprocess(pid_t pid, Bound b) {
    auto deadline = std::chrono::steady_clock::now() + b;
    for (;;) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return status;
        }
        if (r < 0 && errno != EINTR) {
            return 0;  // already reaped
        }
        // Checked after waitpid, so a bound of 0 still looks once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool stillrunning(pid_t pid, int *status) {
    // The kernel hands out a status just once, so it is stored at the reaping and later calls
    // answer from the stored value.
    if (*status != -1) {
        return false;
    }
    int s;
    if (waitpid(pid, &s, WNOHANG) == pid) {
        *status = s;
        return false;
    }
    return true;
}

std::optional<int> exitstatus(pid_t pid, int *status, Bound b) {
    if (stillrunning(pid, status)) {
        int s = waitprocess(pid, b);
        if (s == -1) {
            return std::nullopt;
        }
        *status = s;
    }
    if (!WIFEXITED(*status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(*status);
}

void endprocess(pid_t pid, Bound b, int sig, bool group) {
    if (pid <= 0) {
        return;
    }
    pid_t target = group ? -pid : pid;
    kill(target, sig);
    if (waitprocess(pid, b) == -1) {
        kill(target, SIGKILL);
        // Reaps the killed process, which would otherwise stay as a zombie.
        waitprocess(pid, Bound{60000});
    }
    if (group) {
        kill(target, SIGKILL);  // what the process started and left behind
    }
}

std::string onpath(const std::string &prog) {
    if (prog.find('/') != std::string::npos) {
        return access(prog.c_str(), X_OK) == 0 ? prog : "";
    }
    const char *path = getenv("PATH");
    std::istringstream in(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(in, dir, ':');) {
        // An empty PATH entry means the current directory.
        std::string full = (dir.empty() ? "." : dir) + "/" + prog;
        if (access(full.c_str(), X_OK) == 0) {
            return full;
        }
    }
    return "";
}

std::vector<std::string> words(const std::string &s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string w; in >> w;) {
        v.push_back(w);
    }
    return v;
}

int anontempfile() {
    const char *dir = getenv("TMPDIR");
    std::string t = std::string(dir && *dir ? dir : "/tmp") + "/kiv-XXXXXX";
    int fd = mkostemp(t.data(), O_CLOEXEC);
    if (fd >= 0) {
        // The name goes at once while the descriptor keeps the file alive, so nothing is left to
        // delete later.
        unlink(t.c_str());
    }
    return fd;
}

std::string readall(int fd) {
    std::string s;
    char buf[4096];
    off_t off = 0;
    for (;;) {
        // pread leaves the file offset alone, which matters because a child that inherited the
        // descriptor shares that offset when it writes.
        ssize_t n = pread(fd, buf, sizeof buf, off);
        if (n <= 0) {
            return s;
        }
        s.append(buf, static_cast<size_t>(n));
        off += n;
    }
}

std::string readfile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
