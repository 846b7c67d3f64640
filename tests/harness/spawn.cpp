// Starting and ending the processes of a test: servers, kiv, stand-ins.
#include "spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

pid_t spawnprocess(const SpawnSpec &spec) {
    std::vector<char *> argv;
    for (const std::string &a : spec.argv) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);

    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid > 0) {
        return pid;
    }
    // The child. It ends with the test process, however that ends (a test that exits through
    // die, a death test's child, a ctest timeout), so no server outlives its test.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
        _exit(127);
    }
    int devnull = open("/dev/null", O_RDWR);
    dup2(spec.infd >= 0 ? spec.infd : devnull, 0);
    dup2(spec.outfd >= 0 ? spec.outfd : devnull, 1);
    dup2(spec.errfd >= 0 ? spec.errfd : devnull, 2);
    // Nothing else of the test process leaks in: a death test's pipe held open by a server
    // would keep GoogleTest waiting for its end.
    if (spec.passfd >= 0) {
        fcntl(spec.passfd, F_SETFD, 0);
        close_range(3, static_cast<unsigned>(spec.passfd) - 1, 0);
        close_range(static_cast<unsigned>(spec.passfd) + 1, ~0u, 0);
    } else {
        close_range(3, ~0u, 0);
    }
    for (const std::string &e : spec.setenv) {
        putenv(strdup(e.c_str()));
    }
    for (const std::string &name : spec.unsetenv) {
        unsetenv(name.c_str());
    }
    setpgid(0, 0);  // a terminal's signals stay with the test
    execvp(argv[0], argv.data());
    fprintf(stderr, "cannot run %s\n", argv[0]);
    _exit(127);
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
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool stillrunning(pid_t pid, int *status) {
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

void endprocess(pid_t pid, Bound b) {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    if (waitprocess(pid, b) == -1) {
        kill(pid, SIGKILL);
        waitprocess(pid, Bound{60000});
    }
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
    char name[] = "/tmp/kiv-test-XXXXXX";
    int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot create a temporary file");
    }
    unlink(name);
    return fd;
}

std::string readall(int fd) {
    std::string s;
    char buf[4096];
    off_t off = 0;
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof buf, off);
        if (n <= 0) {
            return s;
        }
        s.append(buf, static_cast<size_t>(n));
        off += n;
    }
}
