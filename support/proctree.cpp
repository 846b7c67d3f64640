// The processes below a process, found through /proc, and their command lines.
#include "proctree.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

// Takes a snapshot of the process table from /proc and answers questions about it. readentry
// parses one process; allprocesses calls it for each numeric directory, and descendants walks the
// resulting list by parent pid. ended and waitended read a single process afresh on each call, so
// they see changes that a snapshot would miss. No state is kept between calls.
struct Entry {
    pid_t pid, ppid;
    char state;  // 'Z' for a zombie
};

// The parent and state of a process from /proc/PID/stat ("pid (name) S ppid ..."; the name
// may hold spaces and parentheses, so the fields are read after the last ')').
std::optional<Entry> readentry(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) {
        return std::nullopt;
    }
    // For "7 (a) b) S 1" this finds the parenthesis before S, giving state S and parent 1.
    size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream in(line.substr(close + 1));
    Entry e{pid, 0, '?'};
    if (!(in >> e.state >> e.ppid)) {
        return std::nullopt;
    }
    return e;
}

std::vector<Entry> allprocesses() {
    std::vector<Entry> all;
    DIR *proc = opendir("/proc");
    if (!proc) {
        return all;
    }
    while (dirent *d = readdir(proc)) {
        std::string_view name = d->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            })) {
            continue;
        }
        // A process may go between the directory listing and this read; it is then skipped.
        if (std::optional<Entry> e = readentry(std::stoi(d->d_name))) {
            all.push_back(*e);
        }
    }
    closedir(proc);
    return all;
}

}  // namespace

std::vector<pid_t> descendants(pid_t pid) {
    std::vector<Entry> all = allprocesses();
    std::vector<pid_t> found, parents{pid};
    // Worklist walk: if 10 started 11 and 11 started 12, parents holds 10, then 11, then 12, and
    // found ends as 11, 12. The search in found keeps a pid from being queued twice, so the loop
    // ends even if entries read at different moments form a cycle.
    while (!parents.empty()) {
        pid_t parent = parents.back();
        parents.pop_back();
        for (const Entry &e : all) {
            if (e.ppid == parent && e.pid != pid && e.state != 'Z' &&
                std::find(found.begin(), found.end(), e.pid) == found.end()) {
                found.push_back(e.pid);
                parents.push_back(e.pid);
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string commandline(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string s = ss.str();
    // The kernel ends each argument with a NUL: "ls\0-l\0" loses the last one here and becomes "ls
    // -l" below, with no trailing space.
    while (!s.empty() && s.back() == '\0') {
        s.pop_back();
    }
    std::replace(s.begin(), s.end(), '\0', ' ');
    return s;
}

bool ended(pid_t pid) {
    std::optional<Entry> e = readentry(pid);
    // A stat file that can't be read or parsed counts as ended too.
    return !e || e->state == 'Z';
}

bool waitended(pid_t pid, Bound b) {
    auto deadline = std::chrono::steady_clock::now() + b;
    // The process is checked before the deadline, so even a zero bound reports one that has
    // already ended.
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
