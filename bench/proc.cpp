// Child processes and what /proc tells about them: CPU time, wake-ups, peak memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench.h"

extern char **environ;

ns_t nowns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

Proc &Proc::operator=(Proc &&o) noexcept {
    if (this != &o) {
        stopproc(*this);
        pid = o.pid;
        group = o.group;
        o.pid = -1;
    }
    return *this;
}

Proc::~Proc() {
    stopproc(*this);
}

// The environment of the parent with the NAME=value entries of env put over it.
static std::vector<std::string> mergeenv(const std::vector<std::string> &env) {
    std::vector<std::string> out;
    for (char **e = environ; *e; e++) {
        std::string_view kv(*e);
        bool replaced = false;
        for (const auto &o : env) {
            if (kv.substr(0, kv.find('=') + 1) == o.substr(0, o.find('=') + 1)) {
                replaced = true;
            }
        }
        if (!replaced) {
            out.emplace_back(kv);
        }
    }
    out.insert(out.end(), env.begin(), env.end());
    return out;
}

[[noreturn]] static void child(const std::vector<std::string> &argv,
                               const std::vector<std::string> &env, const std::string &log,
                               bool group) {
    if (group) {
        setpgid(0, 0);
    }
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    int out = log.empty() ? open("/dev/null", O_WRONLY)
                          : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char *> args, envp;
    for (const auto &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    for (const auto &e : env) {
        envp.push_back(const_cast<char *>(e.c_str()));
    }
    envp.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
}

Proc spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
           const std::string &log, bool group, int keepfd) {
    std::vector<std::string> full = mergeenv(env);
    Proc p;
    p.group = group;
    p.pid = fork();
    if (p.pid == 0) {
        for (int fd = 3; fd < 1024; fd++) {
            if (fd != keepfd) {
                close(fd);
            }
        }
        child(argv, full, log, group);
    }
    if (p.pid > 0 && group) {
        setpgid(p.pid, p.pid);  // also here, so that the group exists before any kill
    }
    return p;
}

bool alive(const Proc &p) {
    return p.pid > 0 && waitpid(p.pid, nullptr, WNOHANG) == 0;
}

static bool reaped(pid_t pid, int ms) {
    for (int i = 0; i < ms; i++) {
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

// SIGTERM, then SIGKILL after two seconds; a group leader takes its group along.
void stopproc(Proc &p) {
    if (p.pid <= 0) {
        return;
    }
    pid_t target = p.group ? -p.pid : p.pid;
    kill(target, SIGTERM);
    if (!reaped(p.pid, 2000)) {
        kill(target, SIGKILL);
        waitpid(p.pid, nullptr, 0);
    }
    if (p.group) {
        kill(target, SIGKILL);  // stragglers of the group (helpers it started)
    }
    p.pid = -1;
}

static std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Sums field `field` (0-based) of /proc/PID/task/*/schedstat.
static int64_t schedsum(pid_t pid, int field) {
    int64_t sum = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::istringstream in(slurp(it->path().string() + "/schedstat"));
        int64_t v[3] = {0, 0, 0};
        in >> v[0] >> v[1] >> v[2];
        sum += v[field];
    }
    return sum;
}

int64_t cpuns(pid_t pid) {
    return pid > 0 ? schedsum(pid, 0) : 0;
}
int64_t wakeups(pid_t pid) {
    return pid > 0 ? schedsum(pid, 2) : 0;
}

long cputicks(pid_t pid) {
    std::string st = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t close = st.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream in(st.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; i++) {  // fields 14 and 15 are utime, stime
        if (i == 14) {
            utime = std::stol(field);
        } else if (i == 15) {
            stime = std::stol(field);
        }
    }
    return utime + stime;
}

long statuskib(pid_t pid, const char *field) {
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
    std::string line, name = field;
    while (std::getline(in, line)) {
        if (line.rfind(name, 0) == 0) {
            return std::stol(line.substr(name.size()));
        }
    }
    return -1;
}

long vmhwmkib(pid_t pid) {
    return statuskib(pid, "VmHWM:");
}

std::string which(const std::string &name) {
    const char *path = getenv("PATH");
    std::istringstream in(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(in, dir, ':')) {
        std::string f = dir + "/" + name;
        if (access(f.c_str(), X_OK) == 0) {
            return f;
        }
    }
    return "";
}

std::string cpumodel() {
    std::ifstream f("/proc/cpuinfo");
    for (std::string line; std::getline(f, line);) {
        if (line.rfind("model name", 0) == 0) {
            return line.substr(line.find(':') + 2);
        }
    }
    return "unknown";
}

std::string makedir(const std::string &path) {
    std::filesystem::create_directories(path);
    chmod(path.c_str(), 0700);
    return path;
}

void writefile(const std::string &path, const std::string &text, bool exec) {
    std::ofstream(path) << text;
    chmod(path.c_str(), exec ? 0755 : 0644);
}

// Built with snprintf: GCC 12 warns wrongly (-Wrestrict) about "literal" + std::string.
std::string numstr(const char *prefix, long n) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s%ld", prefix, n);
    return buf;
}

bool fileexists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}
