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
  --quick         one repetition, no 500-window scenarios (a smoke run)
  --only LIST     comma-separated window managers to run (kiv,bspwm,i3,floor)
  --no-peers      only kiv and the floor
  --no-traffic    skip the X traffic sessions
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
            opts.reps = 1;
            opts.settlen = {10, 100};
            opts.trafficn = {10, 50, 100};
        } else if (a == "--only" && more) {
            opts.only = split(argv[++i]);
        } else if (a == "--no-peers") {
            opts.peers = false;
        } else if (a == "--no-traffic") {
            opts.traffic = false;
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

static void step(const char *what, const Peer *p, int rep, const std::function<void()> &run) {
    fprintf(stderr, "[%d/%d] %-16s %-6s", rep, opts.reps, what, p->name);
    fflush(stderr);
    ns_t t0 = nowns();
    run();
    fprintf(stderr, " %6.1f s\n", double(nowns() - t0) / 1e9);
}

// Every scenario runs for each window manager in turn, so that drifts of the machine spread
// over all of them alike.
static void timed(Results &r, const std::vector<const Peer *> &wms) {
    for (int rep = 1; rep <= opts.reps; rep++) {
        for (const Peer *p : wms) {
            step("map latency", p, rep, [&] { runmap(r, p); });
        }
        for (int n : opts.settlen) {
            std::string what = numstr("settle ", n);
            for (const Peer *p : wms) {
                if (n >= 500 && rep > opts.bigreps) {
                    continue;
                }
                step(what.c_str(), p, rep, [&] { runsettle(r, p, n); });
            }
        }
        for (const Peer *p : wms) {
            step("tag switch", p, rep, [&] { runtags(r, p, opts.tagn); });
        }
    }
}

// Counts vary little between runs: one session per window manager and N. The peers are
// counted up to opts.peertrafficmax windows, kiv at every N.
static void traffic(Results &r, const std::vector<const Peer *> &wms) {
    for (int n : opts.trafficn) {
        std::string what = numstr("traffic ", n);
        for (const Peer *p : wms) {
            bool kiv = iskiv(p->name);
            if (p->start && (kiv || n <= opts.peertrafficmax)) {
                step(what.c_str(), p, 1, [&] {
                    runtraffic(r, p, n);
                    if (n <= opts.peertrafficmax) {  // a switch costs little; its set-up does
                        runtraffictags(r, p, n);
                    }
                });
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
    timed(r, wms);
    if (opts.traffic) {
        traffic(r, wms);
    }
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
