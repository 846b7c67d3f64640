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
#include "process.h"

// Starts and ends child processes and reads their usage from text files under /proc. A Proc owns
// one child: spawn fills it, stopproc ends the child and sets pid to -1, and the destructor and
// the move assignment both go through stopproc. The /proc readers take a bare pid instead and read
// afresh on each call, so usage over a span is the difference of two readings.
ns_t nowns() {
    using namespace std::chrono;
    // The steady clock is not moved when the system time is set, so two readings can be
    // subtracted; one alone is no date.
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

Proc &Proc::operator=(Proc &&o) noexcept {
    // Without this test a self-assignment would stop the very child it is meant to keep.
    if (this != &o) {
        stopproc(*this);
        pid = o.pid;
        group = o.group;
        // Ownership has moved: left in place, the pid would let o's destructor end the child.
        o.pid = -1;
    }
    return *this;
}

Proc::~Proc() {
    stopproc(*this);
}

Proc spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
           const std::string &log, bool group, int keepfd) {
    int out = log.empty() ? -1 : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    Proc p;
    p.group = group;
    p.pid =
        spawnprocess({.argv = argv, .setenv = env, .outfd = out, .errfd = out, .passfd = keepfd});
    if (out >= 0) {
        close(out);
    }
    return p;
}

bool alive(const Proc &p) {
    // waitpid gives 0 while the child runs. A child that has ended is reaped here and its status
    // dropped; later calls get -1, still false.
    return p.pid > 0 && waitpid(p.pid, nullptr, WNOHANG) == 0;
}

// SIGTERM, then SIGKILL after two seconds; a group leader takes its group along.
void stopproc(Proc &p) {
    endprocess(p.pid, Bound{2000}, SIGTERM, p.group);
    p.pid = -1;
}

// Sums field `field` (0-based) of /proc/PID/task/*/schedstat.
static int64_t schedsum(pid_t pid, int field) {
    int64_t sum = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::istringstream in(readfile(it->path().string() + "/schedstat"));
        // A file that yields no numbers adds 0. The caller's field must be 0 to 2.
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
    std::string st = readfile("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself hold spaces and brackets: in "7 (a) b) S 1" the last ')' is the
    // right one, and two characters on stands field 3.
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
    std::istringstream in(readfile("/proc/" + std::to_string(pid) + "/status"));
    std::string line, name = field;
    while (std::getline(in, line)) {
        if (line.rfind(name, 0) == 0) {
            // stol skips the blanks and stops at the unit: "VmHWM:   1234 kB" gives 1234.
            return std::stol(line.substr(name.size()));
        }
    }
    return -1;
}

long vmhwmkib(pid_t pid) {
    return statuskib(pid, "VmHWM:");
}

std::string which(const std::string &name) {
    return onpath(name);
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
    // create_directories leaves an existing directory's mode alone, so it is set here.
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
