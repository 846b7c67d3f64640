// The report: medians and spread per window manager, ratios to the floor, X traffic, the
// targets with pass or miss, on the terminal and as JSON.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "bench.h"

namespace {

struct Stat {
    double median = NAN, min = NAN, max = NAN, q1 = NAN, q3 = NAN;
    size_t n = 0;
};

enum Unit { Ms, Us, Count, Kib };

struct Metric {
    const char *key, *label;
    Unit unit;
};

constexpr Metric metrics[] = {
    {"map", "map latency, 50 managed", Ms},
    {"settle/10", "settle 10 windows", Ms},
    {"settle/100", "settle 100 windows", Ms},
    {"settle/500", "settle 500 windows", Ms},
    {"settle/2000", "settle 2000 windows", Ms},
    {"teardown/10", "teardown 10 windows", Ms},
    {"teardown/100", "teardown 100 windows", Ms},
    {"teardown/500", "teardown 500 windows", Ms},
    {"teardown/2000", "teardown 2000 windows", Ms},
    {"tag/", "tag switch, N clients", Ms},
    {"tagcpu/", "WM CPU per tag switch, N", Ms},
    {"idle_ms", "idle CPU, 5 s (stat)", Ms},
    {"idle_us", "idle CPU, 5 s (schedstat)", Us},
    {"idle_wakeups", "idle wake-ups, 5 s", Count},
    {"hwm_kib", "peak RSS after 500", Kib},
    {"hwm_start_kib", "  peak RSS once started", Kib},
    {"rss_anon_kib", "  RSS after 500: private", Kib},
    {"rss_file_kib", "  RSS after 500: files", Kib},
};

// Sub-rows under a timed metric: the CPU time used meanwhile.
constexpr const char *cpurows[][2] = {{":wm", "  WM CPU"}, {":x", "  X server CPU"}};

}  // namespace

static Stat stat(std::vector<double> v) {
    Stat s;
    if (v.empty()) {
        return s;
    }
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        double pos = q * double(v.size() - 1);
        size_t lo = size_t(pos);
        size_t hi = std::min(lo + 1, v.size() - 1);
        return v[lo] + (v[hi] - v[lo]) * (pos - double(lo));
    };
    s.median = at(0.5), s.q1 = at(0.25), s.q3 = at(0.75);
    s.min = v.front(), s.max = v.back(), s.n = v.size();
    return s;
}

static Stat statof(const Results &r, const std::string &metric, const std::string &wm) {
    auto m = r.samples.find(metric);
    if (m == r.samples.end()) {
        return {};
    }
    auto w = m->second.find(wm);
    return w == m->second.end() ? Stat{} : stat(w->second);
}

static std::string fmt(double v, Unit u) {
    char buf[64];
    if (std::isnan(v)) {
        return "-";
    }
    if (u == Ms) {
        if (v >= 1000) {
            snprintf(buf, sizeof buf, "%.2f s", v / 1000);
        } else if (v >= 10) {
            snprintf(buf, sizeof buf, "%.1f ms", v);
        } else {
            snprintf(buf, sizeof buf, "%.3f ms", v);
        }
    } else if (u == Us) {
        snprintf(buf, sizeof buf, "%.0f us", v);
    } else if (u == Kib) {
        snprintf(buf, sizeof buf, "%.2f MiB", v / 1024);
    } else {
        snprintf(buf, sizeof buf, "%.0f", v);
    }
    return buf;
}

// "median ±spread", the spread being half the range over the median.
static std::string cell(const Stat &s, Unit u) {
    if (s.n == 0) {
        return "-";
    }
    std::string out = fmt(s.median, u);
    if (s.n > 1 && s.median > 0) {
        char buf[32];
        snprintf(buf, sizeof buf, " ±%.0f%%", 50 * (s.max - s.min) / s.median);
        out += buf;
    }
    return out;
}

static std::string ratio(double a, double b) {
    if (std::isnan(a) || std::isnan(b) || b <= 0) {
        return "-";
    }
    char buf[32];
    snprintf(buf, sizeof buf, "%.1fx", a / b);
    return buf;
}

// The metric keys that ran, in table order (keys ending in '/' stand for every N).
static std::vector<std::pair<std::string, const Metric *>> rows(const Results &r) {
    std::vector<std::pair<std::string, const Metric *>> out;
    for (const Metric &m : metrics) {
        std::string key = m.key;
        for (const auto &[k, v] : r.samples) {
            bool match = key.back() == '/' ? k.rfind(key, 0) == 0 : k == key;
            if (match && k.find(':') == std::string::npos) {
                out.emplace_back(k, &m);
            }
        }
    }
    return out;
}

static std::string label(const std::string &key, const Metric *m) {
    std::string l = m->label;
    size_t slash = key.find('/');
    if (std::string(m->key).back() == '/' && slash != std::string::npos &&
        l.find('N') != std::string::npos) {
        l.replace(l.find('N'), 1, key.substr(slash + 1));
    }
    return l;
}

static bool ispeer(const std::string &wm) {
    return !iskiv(wm) && wm != "floor";
}

static double bestpeer(const Results &r, const std::string &key, std::string *who) {
    double best = NAN;
    for (const auto &wm : r.ran) {
        double v = statof(r, key, wm).median;
        if (ispeer(wm) && !std::isnan(v) && (std::isnan(best) || v < best)) {
            best = v;
            *who = wm;
        }
    }
    return best;
}

static void printrow(const Results &r, const std::string &key, const std::string &label,
                     Unit unit) {
    printf("%-28s", label.c_str());
    for (const auto &wm : r.ran) {
        printf(" %16s", cell(statof(r, key, wm), unit).c_str());
    }
    std::string who;
    double k = statof(r, key, "kiv").median;
    printf(" %10s %10s\n", ratio(k, statof(r, key, "floor").median).c_str(),
           ratio(k, bestpeer(r, key, &who)).c_str());
}

static void printtimes(const Results &r) {
    printf("%-28s", "");
    for (const auto &wm : r.ran) {
        printf(" %16s", wm.c_str());
    }
    printf(" %10s %10s\n", "kiv/floor", "kiv/peer");
    for (const auto &[key, m] : rows(r)) {
        printrow(r, key, label(key, m), m->unit);
        for (const auto &sub : cpurows) {
            if (r.samples.count(key + sub[0])) {
                printrow(r, key + sub[0], sub[1], Ms);
            }
        }
    }
}

static const Traffic *traffic(const Results &r, const std::string &wm, const char *phase, int n) {
    auto w = r.traffic.find(wm);
    if (w == r.traffic.end()) {
        return nullptr;
    }
    auto p = w->second.find(phase);
    if (p == w->second.end()) {
        return nullptr;
    }
    auto t = p->second.find(n);
    return t == p->second.end() || t->second.ops == 0 ? nullptr : &t->second;
}

static constexpr const char *phases[][2] = {
    {"adopt", "per adoption, settle of N"},   {"adopt1", "the (N+1)-th adoption"},
    {"layout", "per layout change, N shown"}, {"tagswitch", "per tag switch, N over 2"},
    {"release1", "release of the (N+1)-th"},  {"release", "per release, teardown of N"},
};

static void printtraffic(const Results &r) {
    if (r.traffic.empty()) {
        return;
    }
    printf("\nX traffic of the window manager: requests / round trips (events it received)\n");
    printf("%-34s", "");
    for (const auto &wm : r.ran) {
        if (r.traffic.count(wm)) {
            printf(" %24s", wm.c_str());
        }
    }
    printf("\n");
    for (int n : opts.trafficn) {
        for (const auto &ph : phases) {
            bool any = false;
            for (const auto &wm : r.ran) {
                any = any || traffic(r, wm, ph[0], n);
            }
            if (!any) {
                continue;
            }
            std::string l = std::string(ph[1]);
            l.replace(l.find('N'), 1, std::to_string(n));
            printf("%-34s", l.c_str());
            for (const auto &wm : r.ran) {
                if (!r.traffic.count(wm)) {
                    continue;
                }
                const Traffic *t = traffic(r, wm, ph[0], n);
                char buf[64] = "-";
                if (t) {
                    double ops = t->ops;
                    snprintf(buf, sizeof buf, "%.1f / %.2f (%.0f)", double(t->c.requests) / ops,
                             double(t->c.roundtrips) / ops, double(t->c.events) / ops);
                }
                printf(" %24s", buf);
            }
            printf("\n");
        }
    }
}

// kiv's ConfigureWindow requests that changed nothing, over every counted phase.
static Counts kivnoops(const Results &r) {
    Counts sum;
    auto w = r.traffic.find("kiv");
    if (w == r.traffic.end()) {
        return sum;
    }
    for (const auto &[phase, byn] : w->second) {
        for (const auto &[n, t] : byn) {
            sum.noopsize += t.c.noopsize;
            sum.noopmove += t.c.noopmove;
            sum.noopborder += t.c.noopborder;
            sum.requests += t.c.requests;
        }
    }
    return sum;
}

// kiv's most frequent requests in one phase, per operation.
static void opcodes(const Results &r, const char *phase, int n, const char *what) {
    const Traffic *t = traffic(r, "kiv", phase, n);
    if (!t) {
        return;
    }
    std::vector<std::pair<uint64_t, int>> ops;
    for (int op = 0; op < 256; op++) {
        if (t->c.byop[size_t(op)]) {
            ops.emplace_back(t->c.byop[size_t(op)], op);
        }
    }
    std::sort(ops.rbegin(), ops.rend());
    printf("kiv, requests %s %d:", what, n);
    for (size_t i = 0; i < ops.size() && i < 6; i++) {
        printf(" %s %.1f", opname(ops[i].second), double(ops[i].first) / t->ops);
    }
    printf("; errors %.1f\n", double(t->c.errors) / t->ops);
}

static void kivbreakdown(const Results &r) {
    auto w = r.traffic.find("kiv");
    if (w == r.traffic.end()) {
        return;
    }
    for (int n : opts.trafficn) {
        opcodes(r, "adopt", n, "per adoption during the settle of");
        opcodes(r, "adopt1", n, "for one more adoption with");
    }
    Counts no = kivnoops(r);
    printf("kiv, ConfigureWindow that changed nothing: %llu resizes, %llu moves, %llu borders\n",
           (unsigned long long)no.noopsize, (unsigned long long)no.noopmove,
           (unsigned long long)no.noopborder);
}

static Target faster(const Results &r, const std::string &key) {
    std::string who;
    double k = statof(r, key, "kiv").median, best = bestpeer(r, key, &who);
    Target t{"ahead of every peer: " + key, fmt(k, Ms),
             who.empty() ? "-" : who + " " + fmt(best, Ms), -1};
    if (!std::isnan(k) && !std::isnan(best)) {
        t.pass = k < best;
    }
    return t;
}

static Target within(const Results &r, const std::string &key, double factor) {
    double k = statof(r, key, "kiv").median, f = statof(r, key, "floor").median;
    char lim[32];
    snprintf(lim, sizeof lim, "%.0fx floor", factor);
    Target t{key + " within " + lim, ratio(k, f), lim, -1};
    if (!std::isnan(k) && !std::isnan(f) && f > 0) {
        t.pass = k <= factor * f;
    }
    return t;
}

std::vector<Target> reporttargets(const Results &r) {
    std::vector<Target> out;
    Stat idle = statof(r, "idle_ms", "kiv");
    out.push_back({"idle CPU over 5 s", fmt(idle.max, Ms), "0 ms", idle.n ? idle.max == 0 : -1});
    for (const char *k : {"map", "settle/10", "settle/100", "settle/500", "teardown/10",
                          "teardown/100", "teardown/500"}) {
        out.push_back(faster(r, k));
    }
    out.push_back(within(r, "map", 5));
    out.push_back(within(r, "settle/100", 50));
    out.push_back(within(r, "settle/500", 100));
    Counts no = kivnoops(r);
    int measured = r.traffic.count("kiv") ? 1 : 0;
    out.push_back({"no resize that changes nothing", std::to_string(no.noopsize), "0",
                   measured ? no.noopsize == 0 : -1});
    Stat hwm = statof(r, "hwm_kib", "kiv");
    out.push_back(
        {"peak RSS after 500 windows", fmt(hwm.max, Kib), "< 4 MiB", hwm.n ? hwm.max < 4096 : -1});
    return out;
}

static void printtargets(const Results &r) {
    printf("\nTargets\n");
    for (const Target &t : reporttargets(r)) {
        const char *mark = t.pass < 0 ? "n/a " : t.pass ? "PASS" : "MISS";
        printf("  %s  %-44s %16s   (limit %s)\n", mark, t.name.c_str(), t.value.c_str(),
               t.limit.c_str());
    }
}

void printreport(const Results &r) {
    printf("\nkiv-bench: Xvfb 1920x1080, %d repetitions, %ld CPUs (%s), %.0f s\n", opts.reps,
           sysconf(_SC_NPROCESSORS_ONLN), cpumodel().c_str(), r.seconds);
    printf("medians ±half the range over the median; times until the last window settled\n\n");
    printtimes(r);
    printtraffic(r);
    printf("\n");
    kivbreakdown(r);
    printtargets(r);
    if (!r.problems.empty()) {
        printf("\nProblems\n");
        for (const auto &p : r.problems) {
            printf("  %s\n", p.c_str());
        }
    }
}
