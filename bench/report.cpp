// The report: medians and spread per window manager, ratios to the floor and the best peer,
// X traffic per operation, and the targets with pass or miss, as Markdown tables.
#include <X11/Xproto.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench.h"

namespace {

// Figures of one metric for one window manager. NaN is the mark of "not measured": fmt and ratio
// turn it into "-", and comparisons with it are false, so a missing figure spreads through the
// arithmetic without a separate flag. n is 0 exactly when there were no samples.
struct Stat {
    double median = NAN, min = NAN, max = NAN;
    size_t n = 0;
};

// Tells fmt how to scale and round a number; it converts nothing else. The values themselves stay
// in milliseconds, microseconds, plain counts or KiB, so limits passed with a unit must be given
// in that same unit.
enum Unit { Ms, Us, Count, Kib };

// A row of the times table; a key ending in '/' stands for every N it ran with ('N' in the
// label is replaced by it). cpu: sub-rows with the CPU time used meanwhile.
struct Metric {
    // The '/' at the end keeps similar names apart: "burst/" matches "burst/100" but not
    // "burstother/100". label() replaces the first capital N of the label, so no other capital N
    // may come before the one that stands for the number. Leading spaces show a row as belonging
    // to the one above.
    const char *key, *label;
    Unit unit;
    bool cpu;
};

constexpr Metric metrics[] = {
    {"map/", "map latency, N managed", Ms, true},
    {"settle/", "settle N windows", Ms, true},
    {"teardown/", "teardown N windows", Ms, true},
    {"burst/", "burst of N maps: settle", Ms, false},
    {"burstother/", "  another client's window managed", Ms, false},
    {"floodrate/", "flood of N windows: changes per second", Count, true},
    {"floodmap/", "  another client's window managed", Ms, false},
    {"floodmapmax/", "    the slowest", Ms, false},
    {"floodkey/", "  Mod1+j served", Ms, false},
    {"floodkeymax/", "    the slowest", Ms, false},
    {"floodaftermap/", "  after it: a window managed", Ms, false},
    {"floodaftermapmax/", "    the slowest", Ms, false},
    {"floodafterkey/", "  after it: Mod1+j served", Ms, false},
    {"floodafterkeymax/", "    the slowest", Ms, false},
    {"floodpriv0/", "  private memory before", Kib, false},
    {"floodpriv/", "  peak private memory during and after", Kib, false},
    {"floodappendrate/", "appends to 1 MiB titles, N windows: changes per second", Count, true},
    {"floodappendmap/", "  another client's window managed", Ms, false},
    {"floodappendmapmax/", "    the slowest", Ms, false},
    {"floodappendkey/", "  Mod1+j served", Ms, false},
    {"floodappendkeymax/", "    the slowest", Ms, false},
    {"floodappendaftermap/", "  after it: a window managed", Ms, false},
    {"floodappendaftermapmax/", "    the slowest", Ms, false},
    {"floodappendafterkey/", "  after it: Mod1+j served", Ms, false},
    {"floodappendafterkeymax/", "    the slowest", Ms, false},
    {"floodappendpriv0/", "  private memory before", Kib, false},
    {"floodappendpriv/", "  peak private memory during and after", Kib, false},
    {"floodfullrate/", "one title at full speed, N windows: changes per second", Count, true},
    {"floodfullmap/", "  another client's window managed", Ms, false},
    {"floodfullmapmax/", "    the slowest", Ms, false},
    {"floodfullkey/", "  Mod1+j served", Ms, false},
    {"floodfullkeymax/", "    the slowest", Ms, false},
    {"floodfullaftermap/", "  after it: a window managed", Ms, false},
    {"floodfullaftermapmax/", "    the slowest", Ms, false},
    {"floodfullafterkey/", "  after it: Mod1+j served", Ms, false},
    {"floodfullafterkeymax/", "    the slowest", Ms, false},
    {"floodfullpriv0/", "  private memory before", Kib, false},
    {"floodfullpriv/", "  peak private memory during and after", Kib, false},
    {"actrate/", "activations from N connections: activations per second", Count, false},
    {"actmap/", "  a new window managed, during them", Ms, false},
    {"actmapmax/", "    the slowest", Ms, false},
    {"actfirst/", "  the first new window after them", Ms, false},
    {"actaftermax/", "    the slowest of five", Ms, false},
    {"actpriv0/", "  private memory before", Kib, false},
    {"actpriv/", "  peak private memory during and after", Kib, false},
    {"massunmap/", "N windows unmapped at once: released", Ms, true},
    {"massdestroy/", "N windows destroyed at once: released", Ms, true},
    {"massadopt/", "adoption of N windows mapped at once", Ms, true},
    {"quit/", "quit (Mod1+Shift+q) with N managed", Ms, false},
    {"restart/", "restart in place (Mod1+Shift+r), N over 9 tags", Ms, false},
    {"tag/", "tag switch, N clients", Ms, false},
    {"tagcpu/", "  WM CPU per tag switch", Ms, false},
    {"qpickstart/", "qpick start, N items", Ms, false},
    {"qpickkey/", "qpick keystroke, N items", Ms, false},
    {"qpickrun/", "qpick_run listing N programs", Ms, false},
    {"qpickkeyhard/", "qpick keystroke keeping all, N items", Ms, false},
    {"qpickmem/", "qpick peak RSS, N items (70 MB)", Kib, false},
    {"qpickhangulshow/", "qpick with N lines of Hangul (37 MB): shown", Ms, false},
    {"qpickhangulread/", "  all read", Ms, false},
    {"qpickhangulmem/", "  peak RSS", Kib, false},
    {"qpickstreamfirst/", "qpick, input streaming at N lines/s: first page drawn", Ms, false},
    {"qpickstreamlate/", "  a stream starting once qpick waits: first row drawn", Ms, false},
    {"qpickstreamkey/", "  a keystroke meanwhile", Ms, false},
    {"slowmap/", "adoption, 50 managed, N ms link", Ms, false},
    {"slowtag/", "tag switch, 20 clients, N ms link", Ms, false},
    {"idle_ms", "idle CPU, 5 s (stat)", Ms, false},
    {"idle_us", "idle CPU, 5 s (schedstat)", Us, false},
    {"idle_wakeups", "idle wake-ups, 5 s", Count, false},
    {"peakpriv/", "peak private memory, N windows", Kib, false},
    {"hwm/", "peak RSS, N windows", Kib, false},
    {"hwm_start", "peak RSS once started", Kib, false},
    {"rss_file/", "RSS of mapped files, N windows", Kib, false},
};

// The sub-rows of a row with cpu set, where they were measured.
struct SubRow {
    // The suffix is appended to the full key with its N, as in "settle/100:wm". Its ':' is what
    // lets rows() tell such keys from main rows and leave them out.
    const char *suffix, *label;
    Unit unit;
};
constexpr SubRow cpurows[] = {
    {":wm", "  WM CPU", Ms},
    {":x", "  X server CPU", Ms},
    {":ev", "  events read before its last", Count},
};

// A row of the traffic table: a phase of traffic.cpp at one N.
struct Phase {
    // The key must equal the phase's name in the results, as it is looked up whole: "adopt" and
    // "adopt1" are separate phases. The order of the table below is the order of the printed rows.
    const char *key, *label;
};

constexpr Phase phases[] = {
    {"adopt1", "one adoption, N managed"},     {"close1", "closing the focused window, N managed"},
    {"focus", "focus next (Mod1+j), N shown"}, {"tagswitch", "tag switch, N over two tags"},
    {"layout", "layout change, N shown"},      {"mfact", "re-tile by the master's width, N shown"},
    {"zoom", "re-tile by zoom, N shown"},      {"startup", "start-up, N windows present"},
    {"adopt", "per window, burst of N maps"},  {"release1", "release of the (N+1)-th"},
    {"release", "per window, teardown of N"},
};

}  // namespace

// The samples are taken by value because they are sorted here; the caller's vector keeps its
// order. An empty vector gives NaN figures and n = 0.
static Stat stat(std::vector<double> v) {
    Stat s;
    if (v.empty()) {
        return s;
    }
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    // For an odd count the middle sample, for an even one the mean of the two in the middle: 1, 2,
    // 3, 4 has m = 2 and gives (2 + 3) / 2 = 2.5. The index m - 1 is valid since an even count is
    // at least 2 here.
    s.median = v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    s.min = v.front(), s.max = v.back(), s.n = v.size();
    return s;
}

// Looks up with find rather than [], which would not work on const maps and would add entries. An
// unknown metric and a manager without samples of it both give the empty Stat, so callers need not
// ask first which tests ran.
static Stat statof(const Results &r, const std::string &metric, const std::string &wm) {
    auto m = r.samples.find(metric);
    if (m == r.samples.end()) {
        return {};
    }
    auto w = m->second.find(wm);
    return w == m->second.end() ? Stat{} : stat(w->second);
}

static double med(const Results &r, const std::string &metric, const std::string &wm) {
    return statof(r, metric, wm).median;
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
            snprintf(buf, sizeof buf, "%.2f ms", v);
        }
    } else if (u == Us) {
        snprintf(buf, sizeof buf, "%.0f us", v);
    } else if (u == Kib) {
        // Values come in KiB and are shown in MiB, so 4096 prints as "4.00 MiB".
        snprintf(buf, sizeof buf, "%.2f MiB", v / 1024);
    } else {
        snprintf(buf, sizeof buf, "%.0f", v);
    }
    return buf;
}

// A count per operation: whole numbers as such, others with two decimals.
static std::string fmtcount(double v) {
    char buf[32];
    if (std::isnan(v)) {
        return "-";
    }
    // Only an exact whole number loses its decimals: 3 prints as "3" but 2.999 as "3.00", which
    // still shows that some operations differed.
    snprintf(buf, sizeof buf, v == std::round(v) ? "%.0f" : "%.2f", v);
    return buf;
}

// "median ±spread", the spread being half the range over the median.
static std::string cell(const Stat &s, Unit u) {
    if (s.n == 0) {
        return "-";
    }
    std::string out = fmt(s.median, u);
    // A spread needs two samples that differ, and a median above 0 to divide by. The factor 50 is
    // 100 percent times one half: samples 8, 10 and 12 give 50 * 4 / 10, hence "±20%".
    if (s.n > 1 && s.median > 0 && s.max > s.min) {
        char buf[32];
        snprintf(buf, sizeof buf, " ±%.0f%%", 50 * (s.max - s.min) / s.median);
        out += buf;
    }
    return out;
}

// How many times b fits in a, or "-" where either is missing or b is not positive, which also
// keeps out a division by zero. 30 over 20 gives "1.50x"; from ten times up the decimals are
// dropped, so 24 over 2 gives "12x".
static std::string ratio(double a, double b) {
    if (std::isnan(a) || std::isnan(b) || b <= 0) {
        return "-";
    }
    char buf[32];
    snprintf(buf, sizeof buf, a / b >= 10 ? "%.0fx" : "%.2fx", a / b);
    return buf;
}

// The N of a key as a number, for sorting: as text "map/100" would come before "map/50". A key
// without a slash counts as 0.
static double suffix(const std::string &key) {
    size_t slash = key.find('/');
    return slash == std::string::npos ? 0 : atof(key.c_str() + slash + 1);
}

// The metric keys that ran, in table order: by metric, then by N.
static std::vector<std::pair<std::string, const Metric *>> rows(const Results &r) {
    std::vector<std::pair<std::string, const Metric *>> out;
    for (const Metric &m : metrics) {
        std::string key = m.key;
        std::vector<std::string> keys;
        // Collects the keys belonging to this metric. The same key can occur in both maps below,
        // when some managers finished and others ran into the bound, so each is added once.
        auto add = [&](const std::string &k) {
            bool match = key.back() == '/' ? k.rfind(key, 0) == 0 : k == key;
            if (match && k.find(':') == std::string::npos &&
                std::find(keys.begin(), keys.end(), k) == keys.end()) {
                keys.push_back(k);
            }
        };
        for (const auto &[k, v] : r.samples) {
            add(k);
        }
        // A metric for which no manager has a sample, just an exceeded bound, still gets its row.
        for (const auto &[k, v] : r.over) {
            add(k);
        }
        std::sort(keys.begin(), keys.end(),
                  [](const std::string &a, const std::string &b) { return suffix(a) < suffix(b); });
        for (const auto &k : keys) {
            // The pointer goes into the constant table, which lives as long as the program, so it
            // stays valid after the return.
            out.emplace_back(k, &m);
        }
    }
    return out;
}

// Puts what follows the slash in the key in place of the first N: "tag/50" with "tag switch, N
// clients" gives "tag switch, 50 clients". Text without an N, or a key without a slash, leaves the
// label as it is.
static std::string label(const std::string &key, const char *text) {
    std::string l = text;
    size_t slash = key.find('/'), n = l.find('N');
    if (slash != std::string::npos && n != std::string::npos) {
        l.replace(n, 1, key.substr(slash + 1));
    }
    return l;
}

// A peer is a manager kiv is measured against: neither one of its own builds nor the bare server,
// which would otherwise win the comparison in bestpeer.
static bool ispeer(const std::string &wm) {
    return !iskiv(wm) && wm != "floor";
}

// The columns of the traffic table, in the order of the run. The floor is left out, as it has no
// window manager whose requests could be counted.
static std::vector<std::string> managers(const Results &r) {
    std::vector<std::string> out;
    for (const auto &wm : r.ran) {
        if (wm != "floor") {
            out.push_back(wm);
        }
    }
    return out;
}

// The lowest median among the peers, with its name in *who. If no peer has a figure the result is
// NaN and *who is left untouched, so callers must check the result before using the name.
static double bestpeer(const Results &r, const std::string &key, std::string *who) {
    double best = NAN;
    for (const auto &wm : r.ran) {
        double v = med(r, key, wm);
        // The test for a NaN best lets the first figure in, since v < NaN is false. On a tie the
        // manager that ran first keeps its place.
        if (ispeer(wm) && !std::isnan(v) && (std::isnan(best) || v < best)) {
            best = v;
            *who = wm;
        }
    }
    return best;
}

// One Markdown row, the first cell padded to `first` and the others to `width`.
static void mdrow(const std::vector<std::string> &cells, int first, int width) {
    // The first column is aligned left, the others right. The widths are minimums: a longer cell
    // is printed whole and pushes the rest of its row along, which Markdown still reads correctly.
    for (size_t i = 0; i < cells.size(); i++) {
        printf(i == 0 ? "| %-*s " : "| %*s ", i == 0 ? first : width, cells[i].c_str());
    }
    printf("|\n");
}

static void mdhead(const std::vector<std::string> &cells, int first, int width) {
    mdrow(cells, first, width);
    std::vector<std::string> rule{std::string(size_t(first), '-')};
    // The colon after the dashes makes Markdown align the column right. It replaces one dash, so
    // the rule is as wide as the cells: with a width of 14, 13 dashes and the colon.
    for (size_t i = 1; i < cells.size(); i++) {
        rule.push_back(std::string(size_t(width - 1), '-') + ":");
    }
    mdrow(rule, first, width);
}

// The bound a measurement exceeded, or NaN.
static double overof(const Results &r, const std::string &metric, const std::string &wm) {
    auto m = r.over.find(metric);
    if (m == r.over.end()) {
        return NAN;
    }
    auto w = m->second.find(wm);
    return w == m->second.end() ? NAN : w->second;
}

// One row of the times table. Its cells must follow the header made in printtimes: one per entry
// of r.ran in that order, then the ratios to the floor and to the best peer.
static void timesrow(const Results &r, const std::string &key, const std::string &text, Unit unit) {
    std::vector<std::string> cells{text};
    for (const auto &wm : r.ran) {
        Stat s = statof(r, key, wm);
        double over = overof(r, key, wm);
        // The bound is shown only where there is no sample at all; with at least one sample the
        // cell shows the median of those that finished.
        cells.push_back(s.n == 0 && !std::isnan(over) ? "> " + fmt(over, unit) : cell(s, unit));
    }
    std::string who;
    // The ratios are for the build named exactly "kiv"; other builds of it have a column but no
    // ratio. If kiv has only a bound, k is NaN and both ratios print as "-".
    double k = med(r, key, "kiv");
    cells.push_back(ratio(k, med(r, key, "floor")));
    cells.push_back(ratio(k, bestpeer(r, key, &who)));
    mdrow(cells, 36, 14);
}

static void printtimes(const Results &r) {
    std::vector<std::string> head{"medians"};
    head.insert(head.end(), r.ran.begin(), r.ran.end());
    head.push_back("kiv/floor");
    head.push_back("kiv/peer");
    mdhead(head, 36, 14);
    for (const auto &[key, m] : rows(r)) {
        timesrow(r, key, label(key, m->label), m->unit);
        for (const SubRow &sub : cpurows) {
            // One manager with a figure is enough for the sub-row to appear; the others then show
            // "-". The sub-row has a unit of its own, as events are a count beneath a row in
            // milliseconds.
            if (m->cpu && r.samples.count(key + sub.suffix)) {
                timesrow(r, key + sub.suffix, sub.label, sub.unit);
            }
        }
    }
}

// Finds the counts of one phase at one N, or nullptr. Zero operations count as not measured, so
// whoever gets a pointer may divide by ops. The pointer goes into r and is valid as long as r is
// left unchanged.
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

// Per operation: round trips, requests, or events received by the window manager.
enum Per { Roundtrips, Requests, Events };

// A null pointer gives NaN, so the result of traffic() can be passed straight in and a phase that
// did not run ends up as "-" or "n/a".
static double per(const Traffic *t, Per what) {
    if (!t) {
        return NAN;
    }
    uint64_t v = what == Roundtrips ? t->c.roundtrips
                 : what == Requests ? t->c.requests
                                    : t->c.events;
    return double(v) / t->ops;
}

static double perop(const Results &r, const std::string &wm, const char *phase, int n, Per what) {
    return per(traffic(r, wm, phase, n), what);
}

// The N that a phase ran with, in order.
static std::vector<int> ns(const Results &r, const char *phase) {
    std::vector<int> out;
    // Gathers the N over all managers, so a size that just one of them ran still gets a row. It
    // follows that a given manager may have no counts for an N returned here.
    for (const auto &[wm, byphase] : r.traffic) {
        auto p = byphase.find(phase);
        if (p == byphase.end()) {
            continue;
        }
        for (const auto &[n, t] : p->second) {
            if (t.ops && std::find(out.begin(), out.end(), n) == out.end()) {
                out.push_back(n);
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// One cell such as "3 / 12 (45) [1]". The pointer must not be null, as the errors are read from it
// directly. Events are rounded to whole numbers, the other figures are not.
static std::string trafficcell(const Traffic *t) {
    std::string out = fmtcount(per(t, Roundtrips)) + " / " + fmtcount(per(t, Requests)) + " (" +
                      fmtcount(std::round(per(t, Events))) + ")";
    // The refused requests are added only when there were some, so the brackets stand out in the
    // table.
    if (t->c.errors) {
        out += " [" + fmtcount(double(t->c.errors) / t->ops) + "]";
    }
    return out;
}

static void printtraffic(const Results &r) {
    if (r.traffic.empty()) {
        return;
    }
    printf(
        "\nX traffic per operation, counted by the proxy: round trips / requests "
        "(events received) [requests refused: errors received]\n\n");
    std::vector<std::string> head{"per operation"}, wms = managers(r);
    head.insert(head.end(), wms.begin(), wms.end());
    mdhead(head, 40, 21);
    for (const Phase &ph : phases) {
        for (int n : ns(r, ph.key)) {
            // label() takes its number from what follows a slash, so the N is passed as a key
            // consisting of just "/50". "release of the (N+1)-th" becomes "release of the
            // (50+1)-th".
            std::vector<std::string> cells{label(numstr("/", n), ph.label)};
            for (const auto &wm : wms) {
                // The counts have to be checked here, as ns() also returns the N that only another
                // manager ran.
                const Traffic *t = traffic(r, wm, ph.key, n);
                cells.push_back(t ? trafficcell(t) : "-");
            }
            mdrow(cells, 40, 21);
        }
    }
}

// kiv's ConfigureWindow requests that changed nothing, over every counted phase.
static Counts kivnoops(const Results &r) {
    Counts sum;
    // An exact match, so the figures of other builds of kiv are not mixed in. Just the three no-op
    // counters are summed; the rest of the returned Counts says nothing about kiv.
    auto w = r.traffic.find("kiv");
    if (w == r.traffic.end()) {
        return sum;
    }
    for (const auto &[phase, byn] : w->second) {
        for (const auto &[n, t] : byn) {
            sum.noopsize += t.c.noopsize;
            sum.noopmove += t.c.noopmove;
            sum.noopborder += t.c.noopborder;
        }
    }
    return sum;
}

// The most frequent opcodes of a count by opcode, per operation.
static std::string topops(const std::array<uint64_t, 256> &byop, int ops, size_t most) {
    // The count comes first in the pair so that sorting orders by it. The opcode is the index into
    // the array; opcodes never seen are left out, and so do not use up places among the `most`
    // that are printed.
    std::vector<std::pair<uint64_t, int>> v;
    for (int op = 0; op < 256; op++) {
        if (byop[size_t(op)]) {
            v.emplace_back(byop[size_t(op)], op);
        }
    }
    // Sorting through reverse iterators puts the largest count first; for equal counts the higher
    // opcode comes first, which keeps the order the same from run to run.
    std::sort(v.rbegin(), v.rend());
    std::string out;
    for (size_t i = 0; i < v.size() && i < most; i++) {
        // The counts are totals of the phase, so 25 requests in 10 operations print as "2.50"
        // after the opcode's name.
        out += std::string(i ? ", " : "") + opname(v[i].second) + " " +
               fmtcount(double(v[i].first) / ops);
    }
    return out.empty() ? "none" : out;
}

// kiv's most frequent requests in one phase, per operation, and the requests it waited for.
static void opcodes(const Results &r, const char *phase, int n, const char *what) {
    // A phase that kiv did not run at this N prints no line, which lets kivbreakdown ask for fixed
    // sizes without checking.
    const Traffic *t = traffic(r, "kiv", phase, n);
    if (!t) {
        return;
    }
    printf("- kiv, %s %d: requests %s; refused %s; round trips on %s\n", what, n,
           topops(t->c.byop, t->ops, 8).c_str(), topops(t->c.errbyop, t->ops, 8).c_str(),
           topops(t->c.rtbyop, t->ops, 8).c_str());
}

// ConfigureWindow requests per re-tile beside the windows whose geometry or stacking position
// changed, the fewest that had to be sent one.
static double configures(const Traffic *t) {
    // Missing counts give NaN rather than 0, as 0 would look like a perfect result. changedper
    // does the same.
    return t ? double(t->c.byop[X_ConfigureWindow]) / t->ops : NAN;
}
static double changedper(const Traffic *t) {
    return t ? double(t->changed) / t->ops : NAN;
}

static void retiles(const Results &r) {
    for (const char *ph : {"mfact", "zoom"}) {
        for (int n : ns(r, ph)) {
            // May be null where only other managers ran this N; both figures then print as "-".
            const Traffic *t = traffic(r, "kiv", ph, n);
            printf("- kiv, %s, N = %d: %s ConfigureWindow per re-tile, %s windows changed\n", ph, n,
                   fmtcount(configures(t)).c_str(), fmtcount(changedper(t)).c_str());
        }
    }
}

// The breakdown below the traffic table, for the build named "kiv" alone. The adoption phases are
// listed at each N that ran, the others at the one size given here, and a size that did not run is
// skipped by opcodes().
static void kivbreakdown(const Results &r) {
    if (!r.traffic.count("kiv")) {
        return;
    }
    printf("\n");
    for (int n : ns(r, "adopt1")) {
        opcodes(r, "adopt1", n, "one adoption with");
    }
    for (int n : ns(r, "adopt")) {
        opcodes(r, "adopt", n, "per window in a burst of");
    }
    for (const char *ph : {"close1", "focus", "tagswitch", "layout", "mfact", "zoom"}) {
        // opcodes() prints n right after this text, so it ends in "N =" to give "kiv, focus, N =
        // 50: requests".
        std::string what = std::string(ph) + ", N =";
        opcodes(r, ph, 50, what.c_str());
    }
    opcodes(r, "focus", 100, "focus, N =");
    retiles(r);
    opcodes(r, "startup", opts.startupn, "start-up with");
    Counts no = kivnoops(r);
    printf("- kiv, ConfigureWindow that changed nothing: %llu resizes, %llu moves, %llu borders\n",
           (unsigned long long)no.noopsize, (unsigned long long)no.noopmove,
           (unsigned long long)no.noopborder);
}

// Targets ----------------------------------------------------------------------------------

static int passof(bool measured, bool ok) {
    // Three states: 1 passed, 0 missed, -1 not measured. A comparison with NaN is false and would
    // count as a miss, so each target states separately whether its figures exist.
    return measured ? int(ok) : -1;
}

// Round trips of wm's phase with 1, 10, 50 and 100 windows (those that ran), each at most limit.
static Target roundtrips(const Results &r, const std::string &wm, const std::string &name,
                         const char *phase, double limit) {
    std::string value, ns_;
    bool ok = true, any = false;
    // With a limit of 1, round trips of 1, 1, 1 and 2 give the value "1 / 1 / 1 / 2" and a miss,
    // as one size above the limit fails the whole target. Sizes that wm did not run are skipped
    // and neither pass nor fail; if none ran, the target is not measured.
    for (int n : ns(r, phase)) {
        if (n != 1 && n != 10 && n != 50 && n != 100) {
            continue;
        }
        double v = perop(r, wm, phase, n, Roundtrips);
        if (std::isnan(v)) {
            continue;
        }
        value += (any ? " / " : "") + fmtcount(v);
        ns_ += (any ? " / " : "") + std::to_string(n);
        ok = ok && v <= limit;
        any = true;
    }
    return {name + ", N = " + (any ? ns_ : "-"), any ? value : "-",
            "<= " + fmtcount(limit) + " each", passof(any, ok)};
}

// The basis of most targets with a fixed limit. v and limit are in the unit u, and a value equal
// to the limit passes. `over` only puts "> " before the value; the comparison is made on v itself.
// A NaN v makes the target not measured.
static Target atmost(const std::string &name, double v, double limit, Unit u, bool over = false) {
    std::string value = (over ? "> " : "") + (u == Count ? fmtcount(v) : fmt(v, u));
    std::string lim = u == Count ? fmtcount(limit) : fmt(limit, u);
    return {name, value, "<= " + lim, passof(!std::isnan(v), v <= limit)};
}

// kiv's median at least `factor` times lower than the fastest peer's.
static Target fasterby(const Results &r, const std::string &key, const std::string &what,
                       double factor) {
    std::string who;
    double k = med(r, key, "kiv"), best = bestpeer(r, key, &who);
    char lim[96];
    // A factor above 1 asks for k * factor <= best: with the fastest peer at 50 ms and a factor of
    // 5 the limit is 10 ms, and 9 ms passes as 45 <= 50. A factor of 1 asks for strictly less, so
    // a tie with the best peer is a miss.
    if (factor > 1) {
        snprintf(lim, sizeof lim, "<= %s (%s %s / %g)", fmt(best / factor, Ms).c_str(), who.c_str(),
                 fmt(best, Ms).c_str(), factor);
    } else {
        snprintf(lim, sizeof lim, "< %s (%s)", fmt(best, Ms).c_str(), who.c_str());
    }
    std::string name = what;
    if (factor > 1) {
        // The factor is cut to a whole number for the name, so it should be given as one; the
        // comparison itself uses the exact value.
        name += numstr(", ", long(factor)) + "x faster than the fastest peer";
    } else {
        name += ", ahead of every peer";
    }
    // Without a peer's figure the limit text above holds "-" for the time and no name, so it is
    // dropped here in favour of a plain "-".
    bool measured = !std::isnan(k) && !std::isnan(best);
    return {name, fmt(k, Ms), measured ? lim : "-",
            passof(measured, factor > 1 ? k * factor <= best : k < best)};
}

// kiv's median within factor times the median of another window manager.
static Target within(const Results &r, const std::string &key, const std::string &what,
                     const std::string &other, double factor) {
    double k = med(r, key, "kiv"), o = med(r, key, other);
    char lim[96];
    // The limit names its origin so that it can be checked by eye: a factor of 1.5 over bspwm's 8
    // ms prints "<= 12.0 ms (1.5x bspwm 8.00 ms)". With a factor of 1 the second figure would
    // repeat the first and is left out. Unlike in below(), equality passes.
    if (factor == 1) {
        snprintf(lim, sizeof lim, "<= %s (%s)", fmt(o, Ms).c_str(), other.c_str());
    } else {
        snprintf(lim, sizeof lim, "<= %s (%gx %s %s)", fmt(o * factor, Ms).c_str(), factor,
                 other.c_str(), fmt(o, Ms).c_str());
    }
    bool measured = !std::isnan(k) && !std::isnan(o);
    return {what, fmt(k, Ms), measured ? lim : "-", passof(measured, k <= factor * o)};
}

// kiv's median lower than the median of another window manager.
static Target below(const Results &r, const std::string &key, const std::string &what,
                    const std::string &other) {
    // A strict comparison, so equal medians are a miss. If either manager did not run the test,
    // the target is not measured.
    double k = med(r, key, "kiv"), o = med(r, key, other);
    bool measured = !std::isnan(k) && !std::isnan(o);
    return {what, fmt(k, Ms), measured ? "< " + fmt(o, Ms) + " (" + other + ")" : "-",
            passof(measured, k < o)};
}

// Declared ahead because reporttargets uses it, while its definition stands further down beside
// the instruction tables.
static std::vector<Target> instrtargets(const Results &r);

// kiv's largest figure of a metric, or what it waited without an answer ("> ").
static Target worst(const Results &r, const std::string &name, const std::string &key,
                    double limit) {
    Stat st = statof(r, key, "kiv");
    double over = overof(r, key, "kiv");
    bool isover = !std::isnan(over);
    // The larger of the bound and the slowest sample: samples up to 40 ms and a bound of 60 ms
    // exceeded give "> 60.0 ms". With no samples the bound stands alone, and with neither, st.max
    // is NaN and the target is not measured.
    double v = isover ? std::max(over, st.n ? st.max : over) : st.max;
    return atmost(name, v, limit, Ms, isover);
}

// The flood's targets: another client served within 50 ms during it and 10 ms after it, the
// private memory below twice its figure before, kiv's CPU time no more than the server's.
static void floodtargets(const Results &r, std::vector<Target> &out, const std::string &pre,
                         const std::string &what) {
    // The keys are put together from the flood's name, the figure and N, as in "flood" + "mapmax"
    // + "/" and the number. They must match the keys in the metrics table, so a new kind of flood
    // needs the same set of names.
    std::string tag = numstr("/", opts.floodn);
    out.push_back(
        worst(r, what + ": another client's window managed, during it", pre + "mapmax" + tag, 50));
    out.push_back(worst(r, what + ": Mod1+j served, during it", pre + "keymax" + tag, 50));
    out.push_back(worst(r, what + ": another client's window managed, after it",
                        pre + "aftermapmax" + tag, 10));
    out.push_back(worst(r, what + ": Mod1+j served, after it", pre + "afterkeymax" + tag, 10));
    // The largest peak is held against twice the largest figure before, over all repetitions. With
    // 3 MiB before, a peak of 5.9 MiB passes and one of exactly 6 MiB does not.
    Stat p0 = statof(r, pre + "priv0" + tag, "kiv"), p = statof(r, pre + "priv" + tag, "kiv");
    out.push_back({what + ": peak private memory under 2x its figure before", fmt(p.max, Kib),
                   "< " + fmt(2 * p0.max, Kib), passof(p.n && p0.n, p.max < 2 * p0.max)});
    // The CPU times are stored beside the rate of changes, the row with cpu set, under the
    // suffixes of cpurows. Both are medians in milliseconds.
    double wm = med(r, pre + "rate" + tag + ":wm", "kiv"),
           x = med(r, pre + "rate" + tag + ":x", "kiv");
    out.push_back({what + ": kiv's CPU no more than the server's", fmt(wm, Ms), "<= " + fmt(x, Ms),
                   passof(!std::isnan(wm) && !std::isnan(x), wm <= x)});
}

// The activation floods' targets (the build with every switch on): a new window managed within
// 50 ms during one (the median) and within 10 ms after it, the private memory below twice its
// figure before.
static void activationtargets(const Results &r, std::vector<Target> &out) {
    // These figures are read from this build alone. If it did not run, each target below appears
    // as not measured rather than being left out.
    const std::string wm = "kiv-allswitches";
    for (int n : opts.actclients) {
        std::string tag = numstr("/", n), what = numstr("activations from ", n) + " connections";
        Stat during = statof(r, "actmap" + tag, wm);
        out.push_back(atmost(what + ": a new window managed, during them (median)", during.median,
                             50, Ms, false));
        Stat after = statof(r, "actaftermax" + tag, wm);
        // An exceeded bound takes the place of the samples here, so one that ran out of time is
        // not hidden by faster repetitions.
        double over = overof(r, "actaftermax" + tag, wm);
        out.push_back(atmost(what + ": a new window managed, after them (the slowest of five)",
                             std::isnan(over) ? after.max : over, 10, Ms, !std::isnan(over)));
        Stat p0 = statof(r, "actpriv0" + tag, wm), p = statof(r, "actpriv" + tag, wm);
        out.push_back({what + ": peak private memory under 2x its figure before", fmt(p.max, Kib),
                       "< " + fmt(2 * p0.max, Kib), passof(p.n && p0.n, p.max < 2 * p0.max)});
    }
}

// Many windows at once: releases by unmapping within 3x those by destroying, adoption of 1,000
// and of 4,000 within 1.5x the bare X server's own time, quit with 2,000 under half a second.
static void masstargets(const Results &r, std::vector<Target> &out) {
    // The keys are built from the options the tests ran with, so changing the number of windows
    // changes both the key and the target's name. The sizes 1000 and 4000 below are fixed, and
    // their targets are not measured unless those sizes ran.
    std::string tag = numstr("/", opts.massreleasen);
    double u = med(r, "massunmap" + tag, "kiv"), d = med(r, "massdestroy" + tag, "kiv");
    out.push_back({numstr("unmapping ", opts.massreleasen) + " windows within 3x destroying them",
                   fmt(u, Ms), "<= " + fmt(3 * d, Ms) + " (3x " + fmt(d, Ms) + ")",
                   passof(!std::isnan(u) && !std::isnan(d), u <= 3 * d)});
    for (const char *n : {"1000", "4000"}) {
        out.push_back(
            within(r, std::string("massadopt/") + n,
                   std::string("adoption of ") + n + " windows within 1.5x the bare X server",
                   "floor", 1.5));
    }
    // Judged by the slowest repetition, not the median. The limit is written out as text beside
    // the number in passof, so the two must be changed together; the same holds for the restart
    // below.
    Stat q = statof(r, numstr("quit/", opts.quitn), "kiv");
    out.push_back({numstr("quit with ", opts.quitn) + " windows managed", fmt(q.max, Ms),
                   "< 500 ms", passof(q.n > 0, q.max < 500)});
    Stat rs = statof(r, "restart/50", "kiv-allswitches");
    out.push_back({"restart in place with 50 windows on 9 tags, until the last is placed",
                   fmt(rs.max, Ms), "< 300 ms", passof(rs.n > 0, rs.max < 300)});
}

// The round trips of each operation and the requests of a burst, the same for kiv with every
// switch off and on.
static void traffictargets(const Results &r, const std::string &wm, std::vector<Target> &out) {
    // Empty for plain kiv, else the build's name in brackets, so that the two sets of targets can
    // be told apart in the list.
    std::string on = wm == "kiv" ? "" : " (" + wm + ")";
    auto rt = [&](const char *what) { return std::string("round trips") + on + ", " + what; };
    out.push_back(roundtrips(r, wm, rt("one adoption with N managed"), "adopt1", 1));
    out.push_back(roundtrips(r, wm, rt("closing a window with N managed"), "close1", 2));
    // A limit of 0 means that one single round trip in the whole phase is a miss: one in 100
    // operations gives 0.01, which is above 0.
    out.push_back(roundtrips(r, wm, rt("focus next with N shown"), "focus", 0));
    out.push_back(roundtrips(r, wm, rt("tag switch with N over two tags"), "tagswitch", 0));
    out.push_back(roundtrips(r, wm, rt("layout change with N shown"), "layout", 0));
    // The text made by numstr lives until the end of the statement, and rt copies it into a new
    // string, so passing its c_str() is fine.
    out.push_back(atmost(rt(numstr("start-up with ", opts.startupn).c_str()) + " windows present",
                         perop(r, wm, "startup", opts.startupn, Roundtrips), 32, Count));
    out.push_back(atmost("requests per window" + on + ", burst of 100 maps",
                         perop(r, wm, "adopt", 100, Requests), 30, Count));
}

// Targets are printed in the order they are added. Names that start with spaces, such as "  the
// same, each keystroke keeping every item", refer to the target just before them and must stay
// behind it.
std::vector<Target> reporttargets(const Results &r) {
    std::vector<Target> out;
    traffictargets(r, "kiv", out);
    // Checked here so that a run without this build does not list a second set of targets that
    // could not be measured.
    if (std::find(r.ran.begin(), r.ran.end(), "kiv-allswitches") != r.ran.end()) {
        traffictargets(r, "kiv-allswitches", out);
    }
    out.push_back(atmost("events received, one adoption with 50 managed",
                         perop(r, "kiv", "adopt1", 50, Events), 70, Count));
    out.push_back(atmost("requests, focus next with 100 shown",
                         perop(r, "kiv", "focus", 100, Requests), 18, Count));
    // Refused requests are not among the figures perop can return, so the division is done here.
    // traffic() returns no pointer for zero operations, and its absence gives NaN, hence "n/a".
    const Traffic *focus = traffic(r, "kiv", "focus", 100);
    out.push_back(atmost("requests refused, focus next with 100 shown",
                         focus ? double(focus->c.errors) / focus->ops : NAN, 0, Count));
    for (const char *ph : {"mfact", "zoom"}) {
        // The limit is itself a measurement: if a re-tile changed 50 windows on average, up to 50
        // requests per re-tile pass. Sending a second request to a window, or one that changes
        // nothing, uses up that allowance.
        const Traffic *t = traffic(r, "kiv", ph, 50);
        out.push_back({std::string("ConfigureWindow per re-tile (") + ph +
                           "), 50 shown: one per window changed",
                       fmtcount(configures(t)), "<= " + fmtcount(changedper(t)) + " changed",
                       passof(t != nullptr, configures(t) <= changedper(t))});
    }
    // A burst that ran out of time counts as its bound.
    std::string burst = numstr("/", opts.burstn);
    double settle = med(r, "burst" + burst, "kiv"), other = med(r, "burstother" + burst, "kiv");
    // The bound counts only where there is no median. The flag has to be worked out before settle
    // is replaced below, as it also decides on the "> " in front of the value.
    bool settleover = std::isnan(settle) && !std::isnan(overof(r, "burst" + burst, "kiv"));
    bool otherover = std::isnan(other) && !std::isnan(overof(r, "burstother" + burst, "kiv"));
    settle = settleover ? overof(r, "burst" + burst, "kiv") : settle;
    other = otherover ? overof(r, "burstother" + burst, "kiv") : other;
    out.push_back(atmost(numstr("burst of ", opts.burstn) + " maps from one client: settle", settle,
                         2000, Ms, settleover));
    // Its turn comes once the burst's map requests are read: before the burst has settled,
    // and so within the same bound.
    out.push_back(
        {"another client's window mapped meanwhile: managed",
         (otherover ? "> " : "") + fmt(other, Ms), "<= 2.00 s and <= the burst's settle",
         passof(!std::isnan(other) && !std::isnan(settle), other <= 2000 && other <= settle)});
    out.push_back(
        atmost("5 ms link: one adoption with 50 managed", med(r, "slowmap/5", "kiv"), 40, Ms));
    out.push_back(
        atmost("5 ms link: tag switch with 20 clients", med(r, "slowtag/5", "kiv"), 20, Ms));
    // The factor of 1 makes this a plain comparison with bspwm in which a tie passes, beside the
    // fixed limit just above.
    out.push_back(within(
        r, "slowtag/5", "5 ms link: tag switch with 20 clients, no slower than bspwm", "bspwm", 1));
    out.push_back(fasterby(r, "settle/100", "settle of 100", 5));
    out.push_back(fasterby(r, "settle/500", "settle of 500", 10));
    out.push_back(
        within(r, "settle/500", "settle of 500 within 20x the bare X server", "floor", 20));
    out.push_back(below(r, "map/50", "map latency with 50 managed, below i3", "i3"));
    out.push_back(
        within(r, "map/50", "map latency with 50 managed, within 1.5x bspwm", "bspwm", 1.5));
    // With a factor of 1 fasterby asks kiv to be strictly ahead of each peer that was measured, by
    // no given margin.
    out.push_back(fasterby(r, "teardown/100", "teardown of 100", 1));
    out.push_back(fasterby(r, "teardown/500", "teardown of 500", 1));
    out.push_back(atmost("qpick start with 5,000 items: keyboard grabbed, window drawn",
                         med(r, "qpickstart/5000", "kiv"), 30, Ms));
    out.push_back(atmost("qpick keystroke with 50,000 items: filtered and redrawn",
                         med(r, "qpickkey/50000", "kiv"), 5, Ms));
    out.push_back(atmost("qpick keystroke with 1,000,000 items (70 MB, kept whole)",
                         med(r, "qpickkey/1000000", "kiv"), 20, Ms));
    out.push_back(atmost("  the same, each keystroke keeping every item",
                         med(r, "qpickkeyhard/1000000", "kiv"), 20, Ms));
    // The limit is in KiB like the measurement: 150 * 1024 is shown as "150.00 MiB".
    out.push_back(atmost("qpick with 1,000,000 paths (70 MB): peak RSS",
                         med(r, "qpickmem/1000000", "kiv"), 150 * 1024, Kib));
    out.push_back(atmost("qpick with 1,000,000 lines of Hangul: peak RSS",
                         med(r, "qpickhangulmem/1000000", "kiv"), 200 * 1024, Kib));
    out.push_back(atmost("qpick, input at 10,000 lines/s: first rows after the first screenful",
                         med(r, "qpickstreamfirst/10000", "kiv"), 50, Ms));
    out.push_back(atmost("  a stream starting once qpick waits for it: first row drawn",
                         med(r, "qpickstreamlate/10000", "kiv"), 50, Ms));
    out.push_back(atmost("  a keystroke answered while lines keep coming",
                         med(r, "qpickstreamkey/10000", "kiv"), 20, Ms));
    out.push_back(atmost("qpick_run: 5,000 programs listed and handed over",
                         med(r, "qpickrun/5000", "kiv"), 50, Ms));
    // Without instruction counts for both kiv and bspwm these appear as not measured;
    // printcallgrind lists the same targets for its own runs.
    for (const Target &t : instrtargets(r)) {
        out.push_back(t);
    }
    // The third kind in the metrics table, "floodfull", is reported there but has no targets.
    floodtargets(r, out, "flood", "flood of titles and hints");
    floodtargets(r, out, "floodappend", "appends to 1 MiB titles");
    activationtargets(r, out);
    masstargets(r, out);
    // The highest peak of all repetitions must stay below 4096 KiB, the "4.00 MiB" of the text;
    // the median could hide a single bad run.
    Stat priv = statof(r, "peakpriv/500", "kiv");
    out.push_back({"peak private memory after settling 500", fmt(priv.max, Kib), "< 4.00 MiB",
                   passof(priv.n > 0, priv.max < 4096)});
    // Exactly zero in every repetition: any CPU time at all in this counter, even in one of them,
    // is a miss.
    Stat idle = statof(r, "idle_ms", "kiv");
    out.push_back({"idle CPU over 5 s with 100 windows", fmt(idle.max, Ms), "0",
                   passof(idle.n > 0, idle.max == 0)});
    return out;
}

// Instructions as "120k" or "1.59M".
static std::string fmtinstr(double v) {
    // The size is judged without its sign, as these figures are differences between two sessions
    // and may come out negative: -2500 prints as "-2.5k" rather than falling through to the last
    // branch.
    char buf[32];
    if (std::isnan(v)) {
        return "-";
    }
    if (std::fabs(v) >= 1e6) {
        snprintf(buf, sizeof buf, "%.2fM", v / 1e6);
    } else if (std::fabs(v) >= 1e3) {
        snprintf(buf, sizeof buf, "%.1fk", v / 1e3);
    } else {
        snprintf(buf, sizeof buf, "%.0f", v);
    }
    return buf;
}

// Each pair is the key passed to instructions() and the label of its row.
constexpr const char *instrops[][2] = {
    {"adopt", "adoption, one at a time, 100 to 200 managed"},
    {"close", "closing the focused window, 200 to 100 managed"},
    {"focus", "focus next (Mod1+j), 100 shown"},
    {"tagswitch", "tag switch, 100 over two tags"},
};

// The window manager's and the X server's instructions for focus next, each at most twice
// bspwm's.
static std::vector<Target> instrtargets(const Results &r) {
    std::vector<Target> out;
    // Index 0 holds the window manager's own instructions and index 1 those of the X server while
    // serving it; who[] below follows the same order.
    std::array<double, 2> k = instructions(r, "kiv", "focus"),
                          b = instructions(r, "bspwm", "focus");
    const char *who[] = {"kiv's instructions", "the X server's instructions"};
    for (size_t i = 0; i < 2; i++) {
        // Each half is checked separately, so a missing count for the X server leaves the window
        // manager's target standing. With bspwm at 100,000, kiv passes up to 200,000.
        bool measured = !std::isnan(k[i]) && !std::isnan(b[i]);
        out.push_back(
            {std::string(who[i]) + ", focus next with 100 shown, within 2x bspwm", fmtinstr(k[i]),
             measured ? "<= " + fmtinstr(2 * b[i]) + " (2x bspwm " + fmtinstr(b[i]) + ")" : "-",
             passof(measured, k[i] <= 2 * b[i])});
    }
    return out;
}

static void printtargets(const Results &r) {
    printf("\nTargets\n\n");
    int pass = 0, miss = 0;
    for (const Target &t : reporttargets(r)) {
        // "n/a " carries a space to be as wide as the other marks, which keeps the columns in
        // line.
        const char *mark = t.pass < 0 ? "n/a " : t.pass ? "PASS" : "MISS";
        printf("  %s  %-70s %22s   (%s)\n", mark, t.name.c_str(), t.value.c_str(), t.limit.c_str());
        // Compared with 1 and 0 rather than used as a truth value, since -1 would count as true.
        // Targets not measured are in neither sum.
        pass += t.pass == 1;
        miss += t.pass == 0;
    }
    printf("\n  %d PASS, %d MISS\n", pass, miss);
}

// Prints everything to standard output, from the tables down to the problems met on the way. It
// only reads r, and also takes the number of repetitions from the global options.
void printreport(const Results &r) {
    printf("\nkiv-bench: Xvfb 1920x1080, %d repetitions, %ld CPUs (%s), %.0f s\n", opts.reps,
           sysconf(_SC_NPROCESSORS_ONLN), cpumodel().c_str(), r.seconds);
    printf("medians ±half the range over the median; times until the last window settled\n\n");
    printtimes(r);
    printtraffic(r);
    kivbreakdown(r);
    printtargets(r);
    if (!r.problems.empty()) {
        printf("\nProblems\n");
        for (const auto &p : r.problems) {
            printf("  %s\n", p.c_str());
        }
    }
}

void printcallgrind(const Results &r) {
    printf(
        "\nInstructions per operation, counted by callgrind: sessions with 200 and with 100 "
        "operations, the difference over 100 (the window manager's, and the X server's "
        "beside it)\n\n");
    std::vector<std::string> head{"per operation"};
    for (const auto &wm : r.ran) {
        head.push_back(wm);
        head.push_back(wm + ": X server");
    }
    // The ratio columns need both managers. The same flag decides on the header here and on the
    // cells in the loop below, as a row with more or fewer cells than the header would break the
    // table.
    bool both = std::find(r.ran.begin(), r.ran.end(), "bspwm") != r.ran.end() &&
                std::find(r.ran.begin(), r.ran.end(), "kiv") != r.ran.end();
    if (both) {
        head.insert(head.end(), {"kiv/bspwm", "X: kiv/bspwm"});
    }
    mdhead(head, 48, 16);
    for (const auto &op : instrops) {
        std::vector<std::string> cells{op[1]};
        for (const auto &wm : r.ran) {
            // Returns both counts of one operation together, so each manager fills two
            // neighbouring cells, as in the header. A missing count is NaN and prints as "-".
            std::array<double, 2> v = instructions(r, wm, op[0]);
            cells.push_back(fmtinstr(v[0]));
            cells.push_back(fmtinstr(v[1]));
        }
        if (both) {
            std::array<double, 2> k = instructions(r, "kiv", op[0]),
                                  b = instructions(r, "bspwm", op[0]);
            cells.push_back(ratio(k[0], b[0]));
            cells.push_back(ratio(k[1], b[1]));
        }
        mdrow(cells, 48, 16);
    }
    printf("\nTargets\n\n");
    // Only the instruction targets are listed, not those of reporttargets, whose timings and
    // traffic are no part of this report.
    for (const Target &t : instrtargets(r)) {
        const char *mark = t.pass < 0 ? "n/a " : t.pass ? "PASS" : "MISS";
        printf("  %s  %-70s %22s   (%s)\n", mark, t.name.c_str(), t.value.c_str(), t.limit.c_str());
    }
    if (!r.problems.empty()) {
        printf("\nProblems\n");
        for (const auto &p : r.problems) {
            printf("  %s\n", p.c_str());
        }
    }
}
