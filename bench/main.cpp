// kiv-bench: measures kiv, the installed peers and the floor (no window manager) on a private
// 1920x1080 Xvfb, interleaved, and prints the table and writes the JSON.
#include <getopt.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "bench.h"

// Turns the command line into the global opts, expands that into an ordered plan of scenarios, and
// walks the plan for every selected window manager. Parsing writes straight into opts through the
// pointers in table, and chosen(), plan() and applies() read it back, so it has to be final before
// any of them is called. The scenario functions return nothing: they report into the one Results
// that main passes down, and main prints it and writes it out at the end. With --callgrind the
// plan is not used at all and runcallgrind fills the Results instead.
Opts opts;

static constexpr const char usage[] = R"(usage: kiv-bench [options]
  --kiv PATH      the kiv binary (default: the one built beside the benchmark)
  --json PATH     where to write every figure (default: kiv-bench.json)
  --reps N        repetitions of every timed scenario (default 3)
  --big-reps N    repetitions of the sessions with 500 or more windows (default 1)
  --big           also settle and tear down 2000 windows
  --quick         one repetition, no 500-window scenarios and none with thousands, the
                  burst and a 5 s flood for kiv and the floor only (a few minutes)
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
  --flood-seconds S  length of the property flood (default 30, 5 with --quick)
  --flood-peers   the peers run the flood too (the default unless --quick)
  --activation-seconds S  length of the activation floods of 4 and of 16 connections, under
                  the build with every switch on (default 20, 5 with --quick)
  --idle SECONDS  length of the idle window (default 5)
  --quiet MS      silence that ends a measurement (default 100)
  --timeout S     bound of one measurement (default 90)
  --also NAME=PATH  run another kiv build too, as NAME (which starts with "kiv")
  --allswitches   also kiv-allswitches, built beside the kiv binary (every switch on), with
                  targets of its own for the round trips and the requests of a burst
  --callgrind     count instructions instead: kiv's, bspwm's (when installed) and the X
                  server's for an adoption, a close, a focus change and a tag switch, each
                  under valgrind (--only picks the window managers; about 10 minutes)
  --jobs N        callgrind sessions run at once (default 4)
  --shown N       callgrind: windows of the focus and tag switch sessions (default 100)
  --ops LIST      callgrind: only these operations (adopt,close,focus,tagswitch)
  --sweep LIST    callgrind: also these numbers of windows (for example 50,200,400): focus
                  and tag switches with so many shown, adoptions and closes up to so many
                  managed; for the picture of instructions against N (about 3x as long)
  --plots DIR     where the pictures go (default: the directory of the JSON, plots/ in it)
  --no-plots      no pictures
  --release-n N   windows of the mass release, unmapped and destroyed at once (default 1000)
  --quit-n N      windows managed at quit (default 2000)
  --event-cost US the benchmark's client spends US microseconds on every event it reads,
                  as a toolkit or a script would, and stamps it after (default 0)
  --keep          keep the temporary HOMEs and logs
  -h, --help      this text
)";

// An empty text gives an empty list and a trailing comma adds nothing, but "a,,b" keeps an empty
// item in the middle.
static std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string item; std::getline(in, item, ',');) {
        out.push_back(item);
    }
    return out;
}

namespace {

bool keep = false;         // --keep
bool allswitches = false;  // --allswitches
// -1 means the option was not given. These values wait here until all options are read, and
// parseargs then copies them over what quick() wrote: "--flood-seconds 20 --quick" first holds 20
// here, quick() puts 5 into opts, and the 20 replaces it at the end.
int burstpeers = -1;       // --burst-peers, which wins over --quick in either order
int floodpeers = -1;       // --flood-peers, the same
int floodsec = -1;         // --flood-seconds, the same
int actsec = -1;           // --activation-seconds, the same

// Writes opts at the moment the option is met, so for fields without a holding variable above the
// later option wins: "--quick --reps 3" repeats three times, "--reps 3 --quick" once.
bool quick(const char *) {  // sets several options
    opts.quick = true;
    opts.reps = 1;
    opts.settlen = {10, 100};
    opts.trafficn = {1, 10, 50, 100};
    opts.burstpeers = false;
    opts.floodpeers = false;
    opts.floodsec = 5;
    opts.actsec = 5;
    opts.mass = false;
    return true;
}

bool also(const char *arg) {
    std::string v = arg;
    // Splits at the first '=', so the path may itself contain one. "fast=/tmp/kiv" is stored as
    // "kiv-fast", because the rest of the program tells kiv builds from peers with iskiv() on the
    // name.
    size_t eq = v.find('=');
    if (eq == std::string::npos) {
        return false;
    }
    std::string name = v.substr(0, eq);
    opts.variants.emplace_back(iskiv(name) ? name : "kiv-" + name, v.substr(eq + 1));
    return true;
}

bool burstpeersset(const char *) {
    burstpeers = 1;
    return true;
}

bool floodpeersset(const char *) {
    floodpeers = 1;
    return true;
}

bool sweep(const char *v) {
    // A second --sweep replaces the first instead of adding to it.
    opts.sweep.clear();
    for (const std::string &item : split(v)) {
        // atoi gives 0 for text that is no number, so the test for at least 2 also turns away
        // words and empty items.
        int n = atoi(item.c_str());
        if (n < 2) {
            return false;
        }
        opts.sweep.push_back(n);
    }
    return true;
}

bool eventcost(const char *v) {
    // Negative values become 0, and so does text that is no number; fractions of a microsecond are
    // kept.
    opts.eventcostus = std::max(0.0, atof(v));
    return true;
}

// Every option and what it sets: a flag (cleared by a "no-" option), a whole number of at least
// min, a text, a comma-separated list, or what a function of its own does with the value
// (false: a wrong value).
struct Opt {
    // Spelled without the leading dashes, as getopt_long wants it. An entry sets one of the
    // pointers below, and set() acts on the first one that is not null.
    const char *name;
    bool *flag = nullptr;
    int *number = nullptr;
    int min = 0;
    std::string *text = nullptr;
    std::vector<std::string> *list = nullptr;
    bool (*special)(const char *value) = nullptr;
    bool value = true;  // takes a value (flags and some specials do not)
};

// An entry's position is its identity: parseargs hands getopt_long 256 plus the index and comes
// back to the entry through it. Entries may therefore be added or moved freely. A flag must say
// .value = false, since the default would make it swallow the next argument.
const Opt table[] = {
    {.name = "kiv", .text = &opts.kiv},
    {.name = "json", .text = &opts.json},
    {.name = "reps", .number = &opts.reps, .min = 1},
    {.name = "big-reps", .number = &opts.bigreps, .min = 1},
    {.name = "big", .flag = &opts.big, .value = false},
    {.name = "quick", .special = quick, .value = false},
    {.name = "only", .list = &opts.only},
    {.name = "run", .list = &opts.run},
    {.name = "no-peers", .flag = &opts.peers, .value = false},
    {.name = "no-traffic", .flag = &opts.traffic, .value = false},
    {.name = "no-slow", .flag = &opts.slow, .value = false},
    {.name = "burst", .number = &opts.burstn, .min = 0},
    {.name = "burst-peers", .special = burstpeersset, .value = false},
    {.name = "burst-timeout", .number = &opts.bursttimeoutsec, .min = 5},
    {.name = "tag-n", .number = &opts.tagn, .min = 2},
    {.name = "flood-seconds", .number = &floodsec, .min = 1},
    {.name = "flood-peers", .special = floodpeersset, .value = false},
    {.name = "activation-seconds", .number = &actsec, .min = 1},
    {.name = "idle", .number = &opts.idlesec, .min = 1},
    {.name = "quiet", .number = &opts.quietms, .min = 20},
    {.name = "timeout", .number = &opts.timeoutsec, .min = 5},
    {.name = "also", .special = also},
    {.name = "allswitches", .flag = &allswitches, .value = false},
    {.name = "callgrind", .flag = &opts.callgrind, .value = false},
    {.name = "jobs", .number = &opts.jobs, .min = 1},
    {.name = "shown", .number = &opts.shown, .min = 2},
    {.name = "ops", .list = &opts.ops},
    {.name = "sweep", .special = sweep},
    {.name = "plots", .text = &opts.plots},
    {.name = "no-plots", .flag = &opts.drawplots, .value = false},
    {.name = "release-n", .number = &opts.massreleasen, .min = 1},
    {.name = "quit-n", .number = &opts.quitn, .min = 1},
    {.name = "event-cost", .special = eventcost},
    {.name = "keep", .flag = &keep, .value = false},
};

// Numbers below the minimum are raised to it, not refused: "--quiet 5" sets 20, and "--reps abc"
// reads as 0 and sets 1. Only a special can report a wrong value. v is null for options without a
// value, which is why the flag branch and the specials without one leave it alone.
bool set(const Opt &o, const char *v) {
    if (o.flag) {
        *o.flag = strncmp(o.name, "no-", 3) != 0;
    } else if (o.number) {
        *o.number = std::max(o.min, atoi(v));
    } else if (o.text) {
        *o.text = v;
    } else if (o.list) {
        *o.list = split(v);
    }
    return !o.special || o.special(v);
}

// What the command line asks for: run, show the usage, or a usage error.
enum Parsed { Run, Help, Wrong };

// Works in two stages: the loop applies the options in the order given, and what depends on
// several of them is settled after it, when their order no longer matters.
Parsed parseargs(int argc, char **argv) {
    std::vector<option> longopts;
    for (const Opt &o : table) {  // getopt_long returns the index past every short option
        // Starting at 256 keeps these codes clear of every character, so they cannot collide with
        // 'h' or with the '?' that reports an error. "kiv" is 256, "json" 257.
        longopts.push_back(
            {o.name, o.value ? required_argument : no_argument, nullptr, 256 + int(&o - table)});
    }
    longopts.push_back({"help", no_argument, nullptr, 'h'});
    // getopt_long finds the end of the array by this all-zero entry.
    longopts.push_back({nullptr, 0, nullptr, 0});
    for (int c; (c = getopt_long(argc, argv, "h", longopts.data(), nullptr)) != -1;) {
        if (c == 'h') {
            return Help;
        }
        // The comparison has to come first: for '?' the index would be negative. getopt_long has
        // already printed its own message by then.
        if (c < 256 || !set(table[c - 256], optarg)) {
            return Wrong;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "kiv-bench: unexpected argument '%s'\n", argv[optind]);
        return Wrong;
    }
    if (burstpeers >= 0) {
        opts.burstpeers = burstpeers != 0;
    }
    if (floodpeers >= 0) {
        opts.floodpeers = floodpeers != 0;
    }
    if (floodsec > 0) {
        opts.floodsec = floodsec;
    }
    if (actsec > 0) {
        opts.actsec = actsec;
    }
    if (allswitches) {  // kiv with every switch of config.h on, built beside kiv
        // Taken from opts.kiv only now, so a --kiv that follows --allswitches still counts. With
        // --kiv out/kiv the variant is out/kiv-allswitches.
        std::filesystem::path dir = std::filesystem::path(opts.kiv).parent_path();
        opts.variants.emplace_back("kiv-allswitches", dir / "kiv-allswitches");
    }
    // Appended after the loop because quick() replaces both lists, which would drop a 2000 added
    // earlier.
    if (opts.big) {
        opts.settlen.push_back(2000);
        opts.trafficn.push_back(2000);
    }
    return Run;
}

}  // namespace

// The result follows the order of peers(), not that of --only. It holds pointers to the entries,
// so the list that peers() returns has to outlive the run.
static std::vector<const Peer *> chosen(Results &r) {
    std::vector<const Peer *> out;
    for (const Peer &p : peers()) {
        std::string name = p.name;
        // --only takes the place of the other rule, so "--no-peers --only i3" does run i3.
        bool wanted = opts.only.empty()
                          ? (opts.peers || iskiv(name) || name == "floor")
                          : std::find(opts.only.begin(), opts.only.end(), name) != opts.only.end();
        if (!wanted) {
            continue;
        }
        // Entries with a binary path must be executable; those without one answer for themselves
        // through available(). Testing this after the name filter keeps the message to window
        // managers that were asked for.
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
    // Also what --run is matched against, so renaming a scenario changes which arguments select
    // it.
    std::string what;  // the progress line's name
    void (*run)(Results &r, const Peer *p, int n);
    int n;
    unsigned flags;
};

}  // namespace

// Everything that runs, in order. A new scenario is one more line here and a run function
// with the signature above (declared in bench.h, defined in a file of its own).
static std::vector<Scenario> plan() {
    // The options decide here which scenarios exist and at which sizes; whether one runs for a
    // given window manager and repetition is left to applies(). --run can therefore only narrow
    // this list: it does not bring back a scenario that --no-slow left out.
    std::vector<Scenario> out;
    out.push_back({"map latency", runmap, 50, 0});
    for (int n : opts.settlen) {
        // From 500 windows on a session counts as big: with --reps 3 and --big-reps 1, "settle
        // 100" runs three times and "settle 500" once.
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
    unsigned floodflags = Big | (opts.floodpeers ? 0u : KivOnly);
    out.push_back({"flood", runflood, opts.floodn, floodflags});
    out.push_back({"flood append", runfloodappend, opts.floodn, floodflags});
    out.push_back({"flood full", runfloodfull, opts.floodn, floodflags});
    for (int n : opts.actclients) {  // kiv-allswitches, run from kiv's turn
        out.push_back({numstr("activations ", n), runactivations, n, Big | KivOnly | NoFloor});
    }
    if (opts.mass) {  // kiv only: the peers take minutes for each of these
        out.push_back({numstr("mass release ", opts.massreleasen), runmassrelease,
                       opts.massreleasen, Big | KivOnly});
        for (int n : opts.massadoptn) {
            out.push_back({numstr("mass adoption ", n), runmassadopt, n, Big | KivOnly});
        }
        out.push_back({numstr("quit ", opts.quitn), runquit, opts.quitn, Big | KivOnly | NoFloor});
    }
    out.push_back({"restart 50", runrestart, 50, KivOnly | NoFloor});
    if (opts.traffic) {
        out.push_back({numstr("start-up ", opts.startupn), runstartup, opts.startupn,
                       Once | NoFloor | Adopts});
        for (int n : opts.trafficn) {
            out.push_back({numstr("traffic ", n), runtraffic, n, Once | NoFloor | Capped});
            // Left out above the limit for every window manager, kiv included, unlike "traffic"
            // just above, whose Capped flag holds back only the others.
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
    // rfind with position 0 can match only at the start, which makes it a prefix test. "slow"
    // picks "slow adoption" and "slow tag switch"; "settle 10" picks "settle 100" as well.
    return std::any_of(opts.run.begin(), opts.run.end(),
                       [&](const std::string &w) { return sc.what.rfind(w, 0) == 0; });
}

static bool applies(const Scenario &sc, const Peer *p, int rep) {
    // The floor is recognised by having no start function, not by its name.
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
    // The floor passes KivOnly as the baseline; a scenario that cannot use it needs NoFloor too,
    // which is tested above.
    if ((sc.flags & KivOnly) && !kiv && !floor) {
        return false;
    }
    if ((sc.flags & Adopts) && !p->adopts) {
        return false;
    }
    return !(sc.flags & Capped) || kiv || sc.n <= opts.peertrafficmax;
}

static void step(const Scenario &sc, const Peer *p, int rep, int reps, Results &r) {
    // The first half of the line is written before the work, so a scenario that hangs can be told
    // by name; the seconds cover the whole session, set-up included, and are not a result.
    // Progress goes to stderr to keep the table on stdout apart.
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
                // The window manager is the innermost loop: one scenario passes through all of
                // them before the next begins, and the whole plan is done before the second
                // repetition.
                if (!(sc.flags & Once) && applies(sc, p, rep)) {
                    step(sc, p, rep, opts.reps, r);
                }
            }
        }
    }
    for (const Scenario &sc : all) {
        for (const Peer *p : wms) {
            // Passing 1 as the repetition lets these through whatever --reps says.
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
    // Goes up two levels from the benchmark: build/bench/kiv-bench looks for build/kiv. A bare
    // name without a directory gives plain "kiv", relative to the current directory.
    return std::filesystem::path(argv0).parent_path().parent_path() / "kiv";
#endif
}

int main(int argc, char **argv) {
    // Has to precede parseargs, which may replace it and derives the kiv-allswitches path from it.
    opts.kiv = defaultkiv(argv[0]);
    if (Parsed p = parseargs(argc, argv); p != Run) {
        // Asked for, the usage goes to stdout with status 0; after a wrong option it goes to
        // stderr with status 2.
        fputs(usage, p == Help ? stdout : stderr);
        return p == Help ? 0 : 2;
    }
    // A write to a pipe or socket whose other end has gone then fails with EPIPE instead of ending
    // the whole benchmark. Programs started from here inherit the ignored signal unless it is
    // reset for them.
    signal(SIGPIPE, SIG_IGN);
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char tmpl[] = "/tmp/kiv-bench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    opts.workdir = tmpl;
    Results r;
    ns_t t0 = nowns();
    if (opts.callgrind) {
        runcallgrind(r, opts.jobs);
    } else {
        run(r, chosen(r));
    }
    r.seconds = double(nowns() - t0) / 1e9;
    if (opts.callgrind) {
        printcallgrind(r);
    } else {
        printreport(r);
    }
    fflush(stdout);
    // The outcome is kept until the end so that the pictures and the clean-up still happen when
    // the JSON cannot be written. It alone decides the status here: a scenario that failed does
    // not change it.
    bool ok = writejson(r, opts.json);
    writeplots(r);
    if (keep) {
        fprintf(stderr, "logs and HOMEs kept in %s\n", tmpl);
    } else {
        std::filesystem::remove_all(tmpl);
    }
    return ok ? 0 : 1;
}
