// kiv-bench: measures kiv, the installed peers and the floor (no window manager) on a private
// 1920x1080 Xvfb, interleaved, and prints the table and writes the JSON.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "bench.h"

Opts opts;

static constexpr const char usage[] = R"(usage: kiv-bench [options]
  --kiv PATH      the kiv binary (default: the one built beside the benchmark)
  --json PATH     where to write every figure (default: kiv-bench.json)
  --reps N        repetitions of every timed scenario (default 3)
  --big-reps N    repetitions of the sessions with 500 or more windows (default 1)
  --big           also settle and tear down 2000 windows
  --quick         one repetition, no 500-window scenarios, the burst for kiv and the
                  floor only (a couple of minutes)
  --only LIST     comma-separated window managers to run (kiv,bspwm,i3,openbox,floor)
  --run LIST      comma-separated scenarios to run, by the start of their name
                  (for example "settle,slow"; the progress lines show the names)
  --no-peers      only kiv and the floor
  --no-traffic    skip the X traffic sessions (counts per operation, start-up)
  --no-slow       skip the slow-link sessions
  --burst N       windows one client maps at once in the burst (default 800, 0: none)
  --burst-peers   the peers run the burst too (the default unless --quick)
  --burst-timeout S  bound of the burst's settle (default 60)
  --tag-n N       clients over two tags in the tag switch (default 100)
  --idle SECONDS  length of the idle window (default 5)
  --quiet MS      silence that ends a measurement (default 100)
  --timeout S     bound of one measurement (default 90)
  --also NAME=PATH  run another kiv build too, as NAME (which starts with "kiv")
  --keep          keep the temporary HOMEs and logs
)";

static std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string item; std::getline(in, item, ',');) {
        out.push_back(item);
    }
    return out;
}

static bool parseargs(int argc, char **argv, bool *keep) {
    int burstpeers = -1;  // --burst-peers wins over --quick, in either order
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--kiv" && more) {
            opts.kiv = argv[++i];
        } else if (a == "--json" && more) {
            opts.json = argv[++i];
        } else if (a == "--reps" && more) {
            opts.reps = std::max(1, atoi(argv[++i]));
        } else if (a == "--big-reps" && more) {
            opts.bigreps = std::max(1, atoi(argv[++i]));
        } else if (a == "--big") {
            opts.big = true;
        } else if (a == "--quick") {
            opts.quick = true;
            opts.reps = 1;
            opts.settlen = {10, 100};
            opts.trafficn = {1, 10, 50, 100};
            opts.burstpeers = false;
        } else if (a == "--only" && more) {
            opts.only = split(argv[++i]);
        } else if (a == "--run" && more) {
            opts.run = split(argv[++i]);
        } else if (a == "--no-peers") {
            opts.peers = false;
        } else if (a == "--no-traffic") {
            opts.traffic = false;
        } else if (a == "--no-slow") {
            opts.slow = false;
        } else if (a == "--burst" && more) {
            opts.burstn = std::max(0, atoi(argv[++i]));
        } else if (a == "--burst-peers") {
            burstpeers = 1;
        } else if (a == "--burst-timeout" && more) {
            opts.bursttimeoutsec = std::max(5, atoi(argv[++i]));
        } else if (a == "--tag-n" && more) {
            opts.tagn = std::max(2, atoi(argv[++i]));
        } else if (a == "--idle" && more) {
            opts.idlesec = std::max(1, atoi(argv[++i]));
        } else if (a == "--quiet" && more) {
            opts.quietms = std::max(20, atoi(argv[++i]));
        } else if (a == "--timeout" && more) {
            opts.timeoutsec = std::max(5, atoi(argv[++i]));
        } else if (a == "--also" && more &&
                   std::string(argv[i + 1]).find('=') != std::string::npos) {
            std::string v = argv[++i];
            std::string name = v.substr(0, v.find('='));
            opts.variants.emplace_back(iskiv(name) ? name : "kiv-" + name,
                                       v.substr(v.find('=') + 1));
        } else if (a == "--keep") {
            *keep = true;
        } else {
            fputs(usage, a == "-h" || a == "--help" ? stdout : stderr);
            return false;
        }
    }
    if (burstpeers >= 0) {
        opts.burstpeers = burstpeers != 0;
    }
    if (opts.big) {
        opts.settlen.push_back(2000);
        opts.trafficn.push_back(2000);
    }
    return true;
}

static std::vector<const Peer *> chosen(Results &r) {
    std::vector<const Peer *> out;
    for (const Peer &p : peers()) {
        std::string name = p.name;
        bool wanted = opts.only.empty()
                          ? (opts.peers || iskiv(name) || name == "floor")
                          : std::find(opts.only.begin(), opts.only.end(), name) != opts.only.end();
        if (!wanted) {
            continue;
        }
        if (p.binary ? access(p.binary, X_OK) != 0 : !p.available()) {
            fprintf(stderr, "%s: not installed, skipped\n", p.name);
            continue;
        }
        out.push_back(&p);
        r.ran.push_back(name);
    }
    return out;
}

namespace {

// One entry of the plan: run() for every chosen window manager in turn, with n windows.
enum : unsigned {
    Once = 1,     // counted, not timed: one session after the timed repetitions
    Big = 2,      // timed in the first opts.bigreps repetitions only
    NoFloor = 4,  // needs a window manager (the proxy sits in front of it)
    KivOnly = 8,  // kiv, its variants and (unless NoFloor) the floor
    Capped = 16,  // peers only up to opts.peertrafficmax windows, kiv at every n
    Adopts = 32,  // only window managers that adopt the windows present when they start
};

struct Scenario {
    std::string what;  // the progress line's name
    void (*run)(Results &r, const Peer *p, int n);
    int n;
    unsigned flags;
};

}  // namespace

// Everything that runs, in order. A new scenario is one more line here and a run function
// with the signature above (declared in bench.h, defined in a file of its own).
static std::vector<Scenario> plan() {
    std::vector<Scenario> out;
    out.push_back({"map latency", runmap, 50, 0});
    for (int n : opts.settlen) {
        out.push_back({numstr("settle ", n), runsettle, n, n >= 500 ? Big : 0u});
    }
    out.push_back({"tag switch", runtags, opts.tagn, 0});
    out.push_back({"qpick", runqpick, 5000, KivOnly | NoFloor});
    if (opts.slow) {
        out.push_back({"slow adoption", runslowmap, opts.slowmapn, NoFloor});
        out.push_back({"slow tag switch", runslowtags, opts.slowtagn, NoFloor});
    }
    if (opts.burstn > 0) {
        out.push_back({numstr("burst ", opts.burstn), runburst, opts.burstn,
                       Big | (opts.burstpeers ? 0u : KivOnly)});
    }
    if (opts.traffic) {
        out.push_back({numstr("start-up ", opts.startupn), runstartup, opts.startupn,
                       Once | NoFloor | Adopts});
        for (int n : opts.trafficn) {
            out.push_back({numstr("traffic ", n), runtraffic, n, Once | NoFloor | Capped});
            if (n <= opts.peertrafficmax) {
                out.push_back({numstr("traffic tags ", n), runtraffictags, n, Once | NoFloor});
            }
        }
    }
    return out;
}

static bool selected(const Scenario &sc) {
    if (opts.run.empty()) {
        return true;
    }
    return std::any_of(opts.run.begin(), opts.run.end(),
                       [&](const std::string &w) { return sc.what.rfind(w, 0) == 0; });
}

static bool applies(const Scenario &sc, const Peer *p, int rep) {
    bool kiv = iskiv(p->name), floor = p->start == nullptr;
    if (!selected(sc)) {
        return false;
    }
    if ((sc.flags & Once) && rep > 1) {
        return false;
    }
    if ((sc.flags & Big) && rep > opts.bigreps) {
        return false;
    }
    if ((sc.flags & NoFloor) && floor) {
        return false;
    }
    if ((sc.flags & KivOnly) && !kiv && !floor) {
        return false;
    }
    if ((sc.flags & Adopts) && !p->adopts) {
        return false;
    }
    return !(sc.flags & Capped) || kiv || sc.n <= opts.peertrafficmax;
}

static void step(const Scenario &sc, const Peer *p, int rep, int reps, Results &r) {
    fprintf(stderr, "[%d/%d] %-18s %-8s", rep, reps, sc.what.c_str(), p->name);
    fflush(stderr);
    ns_t t0 = nowns();
    sc.run(r, p, sc.n);
    fprintf(stderr, " %6.1f s\n", double(nowns() - t0) / 1e9);
}

// Every scenario runs for each window manager in turn, so that drifts of the machine spread
// over all of them alike; the timed ones are repeated, the counted ones run once at the end.
static void run(Results &r, const std::vector<const Peer *> &wms) {
    std::vector<Scenario> all = plan();
    for (int rep = 1; rep <= opts.reps; rep++) {
        for (const Scenario &sc : all) {
            for (const Peer *p : wms) {
                if (!(sc.flags & Once) && applies(sc, p, rep)) {
                    step(sc, p, rep, opts.reps, r);
                }
            }
        }
    }
    for (const Scenario &sc : all) {
        for (const Peer *p : wms) {
            if ((sc.flags & Once) && applies(sc, p, 1)) {
                step(sc, p, 1, 1, r);
            }
        }
    }
}

static std::string defaultkiv(const char *argv0) {
#ifdef KIV_BINARY
    (void)argv0;
    return KIV_BINARY;
#else
    return std::filesystem::path(argv0).parent_path().parent_path() / "kiv";
#endif
}

int main(int argc, char **argv) {
    bool keep = false;
    opts.kiv = defaultkiv(argv[0]);
    if (!parseargs(argc, argv, &keep)) {
        return argc > 1 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) ? 0 : 2;
    }
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/kiv-bench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    opts.workdir = tmpl;
    Results r;
    std::vector<const Peer *> wms = chosen(r);
    ns_t t0 = nowns();
    run(r, wms);
    r.seconds = double(nowns() - t0) / 1e9;
    printreport(r);
    fflush(stdout);
    bool ok = writejson(r, opts.json);
    if (keep) {
        fprintf(stderr, "logs and HOMEs kept in %s\n", tmpl);
    } else {
        std::filesystem::remove_all(tmpl);
    }
    return ok ? 0 : 1;
}
