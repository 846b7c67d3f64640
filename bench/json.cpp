// The JSON file: machine, options, every sample with its statistics, ratios, X traffic and
// the targets; and the names of the X requests.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bench.h"

using json = nlohmann::ordered_json;

// Takes its own copy because it sorts: samples() writes the caller's vector to the file
// afterwards, still in the order in which the runs were added.
static double median(std::vector<double> v) {
    if (v.empty()) {
        // NaN stands for "no samples": num() turns it into null, and it fails the d > 0 test in
        // figures().
        return NAN;
    }
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    // An even count averages the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4, m is 2, and
    // the result is (2 + 3) / 2 = 2.5.
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// A number, or null where there is none (JSON has no NaN).
static json num(double v) {
    return std::isfinite(v) ? json(v) : json(nullptr);
}

static json machine() {
    // Zeroed first, so that the kernel field is an empty string if uname() fails.
    utsname u{};
    uname(&u);
    char date[32];
    time_t now = time(nullptr);
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", gmtime(&now));
    return {{"nproc", sysconf(_SC_NPROCESSORS_ONLN)},
            {"cpu", cpumodel()},
            {"kernel", u.release},
            {"date", date}};
}

// The screen size is fixed text, not read from the session, so it has to change together with the
// size the server is started with.
static json options() {
    return {{"reps", opts.reps},
            {"big_reps", opts.bigreps},
            {"quick", opts.quick},
            {"idle_seconds", opts.idlesec},
            {"quiet_ms", opts.quietms},
            {"tag_n", opts.tagn},
            {"link_delays_ms", opts.delays},
            {"burst_n", opts.burstn},
            {"startup_n", opts.startupn},
            {"screen", "1920x1080"}};
}

// v must not be empty: minmax_element would return end iterators, which may not be dereferenced.
// figures() checks this before it calls.
static json samples(const std::vector<double> &v) {
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return {{"median", num(median(v))},
            {"min", num(*lo)},
            {"max", num(*hi)},
            {"n", v.size()},
            {"samples", v}};
}

// Figures: metric -> wm -> statistics, plus metric -> ratios kiv/floor and kiv/each peer.
static json figures(const Results &r) {
    json out = json::object();
    for (const auto &[metric, bywm] : r.samples) {
        // The reference is good only until another metric is added to out, because an ordered_json
        // object keeps its members in a vector that can move as it grows.
        json &m = out[metric];
        for (const auto &[wm, v] : bywm) {
            if (!v.empty()) {
                m[wm] = samples(v);
            }
        }
        auto kiv = bywm.find("kiv");
        if (kiv == bywm.end() || kiv->second.empty()) {
            continue;
        }
        json ratios = json::object();
        for (const auto &[wm, v] : bywm) {
            // A window manager without samples has a NaN median, and NaN > 0 is false, so this one
            // test drops it along with a zero divisor. With medians of 6 for kiv and 4 for i3,
            // "kiv/i3" is 1.5. Only the exact name "kiv" is left out, so its variants get a ratio
            // too.
            double d = median(v);
            if (wm != "kiv" && d > 0) {
                ratios["kiv/" + wm] = num(median(kiv->second) / d);
            }
        }
        m["ratios"] = ratios;
    }
    for (const auto &[metric, bywm] : r.over) {  // ran out of time: more than the bound
        for (const auto &[wm, bound] : bywm) {
            // Adds to whatever the first loop wrote, so a window manager with both finished and
            // timed-out runs shows its statistics and the bound side by side.
            out[metric][wm]["more_than"] = bound;
        }
    }
    return out;
}

// t.ops must not be zero, which traffic() ensures. An opcode that was not counted is left out of
// the three maps, so a missing name means zero.
static json counts(const Traffic &t) {
    double ops = t.ops;
    json byop = json::object(), rtbyop = json::object(), errbyop = json::object();
    for (int op = 0; op < 256; op++) {
        if (t.c.byop[size_t(op)]) {
            byop[opname(op)] = double(t.c.byop[size_t(op)]) / ops;
        }
        if (t.c.rtbyop[size_t(op)]) {
            rtbyop[opname(op)] = double(t.c.rtbyop[size_t(op)]) / ops;
        }
        if (t.c.errbyop[size_t(op)]) {
            errbyop[opname(op)] = double(t.c.errbyop[size_t(op)]) / ops;
        }
    }
    return {{"ops", t.ops},
            {"requests", double(t.c.requests) / ops},
            {"roundtrips", double(t.c.roundtrips) / ops},
            {"replies", double(t.c.replies) / ops},
            {"errors", double(t.c.errors) / ops},
            {"events_to_wm", double(t.c.events) / ops},
            {"events_to_client", double(t.clientevents) / ops},
            {"bytes", double(t.c.bytesout) / ops},
            {"noop_resizes", t.c.noopsize},
            {"noop_moves", t.c.noopmove},
            {"noop_borders", t.c.noopborder},
            {"requests_by_opcode", byop},
            {"roundtrips_by_opcode", rtbyop},
            {"errors_by_opcode", errbyop},
            {"windows_changed", double(t.changed) / ops}};
}

// Traffic: wm -> phase -> N -> per-operation figures (noop counts are totals).
static json traffic(const Results &r) {
    json out = json::object();
    for (const auto &[wm, phases] : r.traffic) {
        for (const auto &[phase, byn] : phases) {
            for (const auto &[n, t] : byn) {
                // out[wm][phase] comes into being only here, so a phase without operations leaves
                // no empty entry.
                if (t.ops) {
                    out[wm][phase][std::to_string(n)] = counts(t);
                }
            }
        }
    }
    return out;
}

static json targets(const Results &r) {
    json out = json::array();
    for (const auto &t : reporttargets(r)) {
        // pass has three states: negative is "n/a", zero is "miss", anything else is "pass".
        out.push_back({{"name", t.name},
                       {"value", t.value},
                       {"limit", t.limit},
                       {"result", t.pass < 0 ? "n/a"
                                  : t.pass   ? "pass"
                                             : "miss"}});
    }
    return out;
}

// Instructions: wm -> operation -> {"sessions": N -> [wm, x], "per_operation": [wm, x]}.
static json instr(const Results &r) {
    json out = json::object();
    for (const auto &[wm, byop] : r.instr) {
        for (const auto &[op, byn] : byop) {
            json sessions = json::object();
            for (const auto &[n, v] : byn) {
                // Two plain numbers in braces become a JSON array; a pair that starts with a
                // string can become an object member instead.
                sessions[std::to_string(n)] = {v[0], v[1]};
            }
            std::array<double, 2> one = instructions(r, wm, op);
            out[wm][op] = {{"sessions", sessions},
                           {"per_operation", {{"wm", num(one[0])}, {"x_server", num(one[1])}}}};
        }
    }
    return out;
}

bool writejson(const Results &r, const std::string &path) {
    // This becomes an object only because each element is a pair starting with a string; one
    // element of another shape would turn the whole into an array.
    json j = {{"machine", machine()},     {"options", options()},   {"window_managers", r.ran},
              {"figures", figures(r)},    {"traffic", traffic(r)},  {"targets", targets(r)},
              {"instructions", instr(r)}, {"problems", r.problems}, {"seconds", r.seconds}};
    std::ofstream f(path);
    // Replace invalid UTF-8 (a peer's log line, a window title) rather than throw.
    f << j.dump(1, '\t', false, json::error_handler_t::replace) << "\n";
    // Also catches a failed open, since the stream is then already in its failed state.
    if (!f) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    fprintf(stderr, "figures written to %s\n", path.c_str());
    return true;
}

// Request names by major opcode: the core ones from Xlib's error database (as Xlib names the
// request of an error), the extensions by the name the server gives their major opcode.
static std::string names[256];
static bool learned = false;

// Only the first call does any work, so the names learned from that display serve the whole
// process.
void learnextensions(Display *dpy) {
    if (learned) {
        return;
    }
    learned = true;
    for (int op = 0; op < 128; op++) {
        char buf[128] = "";
        XGetErrorDatabaseText(dpy, "XRequest", std::to_string(op).c_str(), "", buf, sizeof buf);
        std::string name = buf;
        if (!name.empty()) {
            // "X_MapWindow" is stored as "MapWindow". With no database entry the slot stays empty,
            // and opname() fills it when asked.
            names[op] = name.rfind("X_", 0) == 0 ? name.substr(2) : name;
        }
    }
    int n = 0;
    char **exts = XListExtensions(dpy, &n);
    for (int i = 0; i < n; i++) {
        int major, event, error;
        // Extensions have major opcodes from 128 up; the range test protects the core names and
        // the bounds of the table.
        if (XQueryExtension(dpy, exts[i], &major, &event, &error) && major >= 128 && major < 256) {
            names[major] = exts[i];
        }
    }
    XFreeExtensionList(exts);
}

// The pointer refers to the table's own string, so callers must not free it, and it can go stale
// if learnextensions() renames that entry later. An unnamed opcode gets its number, such as
// "extension-140", which is kept for later calls.
const char *opname(int op) {
    if (op < 0 || op > 255) {
        return "?";
    }
    if (names[op].empty()) {
        names[op] = numstr(op < 128 ? "request-" : "extension-", op);
    }
    return names[op].c_str();
}
