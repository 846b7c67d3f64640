// Instructions per operation, counted by valgrind's callgrind: the window manager and the X
// server of a session each run under it from their start to their end. Two sessions differ only
// in the number of operations (100 and 200), so the difference over 100 is the cost of one
// operation, the start-up and the set-up cancelling out.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bench.h"
#include "process.h"

namespace {

// The operations, each done n times: adoptions one at a time from none; with n windows adopted
// so, closing the focused one until none is left (the adoptions are taken off again); focus
// next with 100 windows shown; tag switches with 100 windows over two tags.
enum Op { Adopt, Close, Focus, Tags };

struct Job {
    const Peer *peer;
    Op op;
    int n;
    int windows;  // shown in the focus and tag sessions
    std::string dir;
};

constexpr const char *opkeys[] = {"adopt", "close", "focus", "tagswitch"};
constexpr int counts[] = {100, 200};
constexpr int waitms = 600000;

std::vector<std::string> callgrind(const std::string &out) {
    return {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out};
}

// Reads events until pred holds, within the bound.
template <class Pred>
bool waitfor(Session &s, Pred pred) {
    for (ns_t end = nowns() + ns_t(waitms) * 1000000; nowns() < end;) {
        if (pred()) {
            return true;
        }
        pump(s, 10);
    }
    return pred();
}

// Two probes, the second once the first is answered, each sent once: the window manager has
// then done all that the operation before them caused, its deferred work included. No probe
// is sent again, which would count as work.
bool settle(Session &s) {
    return barrier(s, waitms, waitms) && barrier(s, waitms, waitms);
}

bool adoptone(Session &s) {
    size_t i = mkwin(s);
    mapwins(s, i, i + 1);
    return waitfor(s, [&] { return s.wins[i].mapped && s.wins[i].focused; }) && settle(s);
}

// Destroys the window with the input focus (the newest live one when none of the client's has).
bool closeone(Session &s) {
    Window f = inputfocus(s);
    size_t pick = s.wins.size();
    for (size_t k = 0; k < s.wins.size(); k++) {
        if (!s.wins[k].destroyed && (pick == s.wins.size() || s.wins[k].id == f)) {
            pick = k;
        }
    }
    if (pick == s.wins.size()) {
        return false;
    }
    destroywins(s, pick, pick + 1);
    return waitfor(s, [&] { return s.wins[pick].destroyed; }) && settle(s);
}

bool setup(Session &s, Op op, int n, int windows) {
    switch (op) {
        case Adopt:
            return true;
        case Close:
            for (int i = 0; i < n; i++) {
                if (!adoptone(s)) {
                    return false;
                }
            }
            return true;
        case Focus:
            for (int i = 0; i < windows; i++) {
                mkwin(s);
            }
            mapwins(s, 0, size_t(windows));
            return waitfor(s, [&] { return allof(s, 0, size_t(windows), &Win::mapped, true); }) &&
                   settle(s);
        case Tags:
            return tagsetup(s, size_t(windows)) && settle(s);
    }
    return false;
}

bool once(Session &s, Op op, int k) {
    switch (op) {
        case Adopt:
            return adoptone(s);
        case Close:
            return closeone(s);
        case Focus:
            presskey(s, "j");
            return settle(s);
        case Tags:
            presskey(s, k % 2 == 0 ? "1" : "2");  // tag 2 is in view after the set-up
            return settle(s);
    }
    return false;
}

// SIGTERM and a long wait: the process writes its counts as it ends.
bool endcounted(Proc &p) {
    if (p.pid <= 0) {
        return false;
    }
    kill(p.pid, SIGTERM);
    if (waitprocess(p.pid, Bound{waitms}) == -1) {
        return false;
    }
    p.pid = -1;
    return true;
}

double totals(const std::string &path) {
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);) {
        if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) {
            return atof(line.c_str() + line.find(':') + 1);
        }
    }
    return -1;
}

// One session in a process of its own; its two totals go to dir/result.
bool session(const Job &j) {
    Session s;
    s.wrapwm = callgrind(j.dir + "/wm.out");
    s.wrapx = callgrind(j.dir + "/x.out");
    if (!opensession(s, j.peer, false) || !setup(s, j.op, j.n, j.windows)) {
        return false;
    }
    for (int k = 0; k < j.n; k++) {
        if (!once(s, j.op, k)) {
            return false;
        }
    }
    stopproc(s.helper);
    bool ended = endcounted(s.wm);
    XCloseDisplay(s.dpy);
    s.dpy = nullptr;
    ended = endcounted(s.xvfb) && ended;
    double wm = totals(j.dir + "/wm.out"), x = totals(j.dir + "/x.out");
    std::ofstream(j.dir + "/result") << std::fixed << wm << " " << x << "\n";
    return ended && wm > 0 && x > 0;
}

pid_t start(const Job &j) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // the session ends with the benchmark, however it ends
        opts.workdir = j.dir;              // a HOME, logs and a bspwm socket of its own
        _exit(session(j) ? 0 : 1);
    }
    return pid;
}

// The operation's key in the results: "focus" with --shown windows, "focus/N" with N of the
// sweep.
std::string keyof(const Job &j) {
    bool other = (j.op == Focus || j.op == Tags) && j.windows != opts.shown;
    return opkeys[j.op] + (other ? numstr("/", j.windows) : "");
}

void collect(Results &r, const Job &j, bool ok) {
    std::ifstream f(j.dir + "/result");
    double wm = -1, x = -1;
    f >> wm >> x;
    std::string key = keyof(j);
    fprintf(stderr, "[callgrind] %-8s %-14s %3d: %s\n", j.peer->name, key.c_str(), j.n,
            ok && wm > 0 ? "counted" : "FAILED");
    if (ok && wm > 0 && x > 0) {
        r.instr[j.peer->name][key][j.n] = {wm, x};
    } else {
        r.problems.push_back(std::string(j.peer->name) + ": callgrind " + key +
                             numstr(" with ", j.n) + " failed (logs in " + j.dir + ")");
    }
}

// The sessions of one operation: the two counts of the table, and with a sweep the counts of
// its adoptions and closes, or its focus and tag sessions with so many windows shown.
std::vector<std::array<int, 2>> sessionsof(Op op) {
    std::vector<std::array<int, 2>> out;  // {operations, windows}
    std::vector<int> windows{opts.shown};
    std::vector<int> ns(std::begin(counts), std::end(counts));
    for (int w : opts.sweep) {
        std::vector<int> &to = op == Adopt || op == Close ? ns : windows;
        if (std::find(to.begin(), to.end(), w) == to.end()) {
            to.push_back(w);
        }
    }
    for (int w : windows) {
        for (int n : ns) {
            out.push_back({n, w});
        }
    }
    return out;
}

}  // namespace

void runcallgrind(Results &r, int jobs) {
    std::vector<Job> all;
    for (const Peer &p : peers()) {
        std::string name = p.name;
        bool wanted = opts.only.empty()
                          ? name == "kiv" || name == "bspwm"
                          : std::find(opts.only.begin(), opts.only.end(), name) != opts.only.end();
        if (!wanted || !p.start || !(p.binary ? access(p.binary, X_OK) == 0 : p.available())) {
            continue;
        }
        r.ran.push_back(name);
        for (Op op : {Adopt, Close, Focus, Tags}) {
            if (!opts.ops.empty() &&
                std::find(opts.ops.begin(), opts.ops.end(), opkeys[op]) == opts.ops.end()) {
                continue;
            }
            for (auto [n, w] : sessionsof(op)) {
                all.push_back({&p, op, n, w,
                               makedir(opts.workdir + "/cg-" + name + "-" + opkeys[op] +
                                       numstr("-w", w) + numstr("-", n))});
            }
        }
    }
    std::map<pid_t, const Job *> running;
    size_t next = 0;
    while (next < all.size() || !running.empty()) {
        while (next < all.size() && int(running.size()) < std::max(1, jobs)) {
            running[start(all[next])] = &all[next];
            next++;
        }
        int status;
        pid_t pid = wait(&status);
        if (pid < 0) {
            break;
        }
        auto it = running.find(pid);
        if (it != running.end()) {
            collect(r, *it->second, WIFEXITED(status) && WEXITSTATUS(status) == 0);
            running.erase(it);
        }
    }
}

// Instructions of one operation: the difference of the sessions with 200 and 100 over 100; a
// close has the adoptions of its set-up taken off. {wm, x}, or NaN when not measured.
std::array<double, 2> instructions(const Results &r, const std::string &wm, const std::string &op) {
    std::array<double, 2> out{NAN, NAN};
    auto w = r.instr.find(wm);
    if (w == r.instr.end()) {
        return out;
    }
    auto diff = [&](const std::string &key, int which) {
        auto o = w->second.find(key);
        if (o == w->second.end() || !o->second.count(counts[0]) || !o->second.count(counts[1])) {
            return double(NAN);
        }
        return (o->second.at(counts[1])[size_t(which)] - o->second.at(counts[0])[size_t(which)]) /
               (counts[1] - counts[0]);
    };
    for (int which = 0; which < 2; which++) {
        out[size_t(which)] = diff(op, which) - (op == "close" ? diff("adopt", which) : 0);
    }
    return out;
}
