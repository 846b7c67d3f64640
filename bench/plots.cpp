// The pictures of the scaling scenarios: a data file per window manager and a gnuplot script,
// run into PNGs: settle, teardown and the adoption of thousands against N, and (callgrind)
// the instructions of each operation against N.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench.h"
#include "process.h"

namespace {

// One line of a picture: the points (N, value, lowest, highest) and how it is drawn.
struct Line {
    std::string title, file;
    std::vector<std::array<double, 4>> points;
    std::string style;                  // gnuplot's line colour and dash
    const char *with = "yerrorlines";   // bars from the lowest to the highest
    const char *marks = "pt 7 ps 0.8";  // the points: filled circles
};

struct Picture {
    std::string name;  // of the PNG and the data files
    std::string title, xlabel, ylabel;
    std::vector<Line> lines;
};

// A window manager's colour: kiv blue, the peers each their own, the floor dashed grey.
std::string styleof(const std::string &wm) {
    static const std::pair<const char *, const char *> colours[] = {
        {"kiv", "#1f5fb4"}, {"bspwm", "#e07b00"}, {"i3", "#2ca02c"}, {"openbox", "#c0282c"}};
    for (auto [name, colour] : colours) {
        if (wm == name) {
            return std::string("lc rgb '") + colour + "' dt 1";
        }
    }
    if (wm == "floor") {
        return "lc rgb '#555555' dt 2";
    }
    return "lc rgb '#8c4bb4' dt 1";  // another kiv build
}

std::string legend(const std::string &wm) {
    return wm == "floor" ? "the bare X server (floor)" : wm;
}

// Median, lowest and highest of every N of a metric ("settle/N"; suffix ":wm" for a sub-row).
std::vector<std::array<double, 4>> points(const Results &r, const std::string &prefix,
                                          const std::string &wm, const std::string &suffix = "") {
    std::vector<std::array<double, 4>> out;
    for (const auto &[key, bywm] : r.samples) {
        if (key.rfind(prefix, 0) != 0 || key.size() <= prefix.size()) {
            continue;
        }
        std::string rest = key.substr(prefix.size());
        size_t colon = rest.find(':');
        std::string after = colon == std::string::npos ? "" : rest.substr(colon);
        auto w = bywm.find(wm);
        if (after != suffix || w == bywm.end() || w->second.empty()) {
            continue;
        }
        std::vector<double> v = w->second;
        std::sort(v.begin(), v.end());
        size_t m = v.size() / 2;
        double median = v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
        out.push_back({atof(rest.c_str()), median, v.front(), v.back()});
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The bounds that sessions of a window manager ran out of ("settle/N" to the bound), as points
// that show "more than this".
std::vector<std::array<double, 4>> overs(const Results &r, const std::string &prefix,
                                         const std::string &wm) {
    std::vector<std::array<double, 4>> out;
    for (const auto &[key, bywm] : r.over) {
        auto w = bywm.find(wm);
        if (key.rfind(prefix, 0) == 0 && key.find(':') == std::string::npos && w != bywm.end()) {
            out.push_back({atof(key.c_str() + prefix.size()), w->second, w->second, w->second});
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

Picture timed(const Results &r, const std::string &name, const std::string &metric,
              const std::string &title) {
    Picture p{name,
              title + "\\n{/*0.8 the median of the runs; bars from the fastest to the slowest}",
              "windows (N)",
              "time (ms)",
              {}};
    for (const std::string &wm : r.ran) {
        std::vector<std::array<double, 4>> pts = points(r, metric, wm);
        if (!pts.empty()) {
            p.lines.push_back({legend(wm), name + "-" + wm + ".dat", pts, styleof(wm)});
        }
        std::vector<std::array<double, 4>> over = overs(r, metric, wm);
        if (!over.empty()) {
            p.lines.push_back({legend(wm) + ": ran out of time, more than",
                               name + "-" + wm + "-over.dat", over, styleof(wm), "points",
                               "pt 8 ps 2"});
        }
    }
    return p;
}

// The adoption of thousands: the wall time of kiv and of the bare server, and kiv's own CPU.
Picture adoption(const Results &r) {
    Picture p = timed(r, "adoption", "massadopt/",
                      "Adoption of N windows mapped at once, until every one is in place");
    for (const std::string &wm : r.ran) {
        std::vector<std::array<double, 4>> pts = points(r, "massadopt/", wm, ":wm");
        if (iskiv(wm) && !pts.empty()) {
            std::string style = styleof(wm);
            style.replace(style.find("dt 1"), 4, "dt 3");
            p.lines.push_back({wm + ": its CPU time", "adoption-" + wm + "-cpu.dat", pts, style});
        }
    }
    return p;
}

constexpr const char *instrtitles[][2] = {
    {"adopt", "Adoption of one window, N to the next count managed"},
    {"close", "Closing the focused window, N to the next count managed"},
    {"focus", "Focus next (Mod1+j), N windows shown"},
    {"tagswitch", "Tag switch, N windows over two tags"},
};

// Instructions per operation: adoptions and closes from the difference of consecutive counts
// (a close with its adoptions taken off), focus and tag switches from the difference of 200
// and 100 operations with N shown.
std::vector<std::array<double, 4>> instrpoints(const Results &r, const std::string &wm,
                                               const std::string &op, int which) {
    std::vector<std::array<double, 4>> out;
    auto w = r.instr.find(wm);
    if (w == r.instr.end()) {
        return out;
    }
    if (op == "adopt" || op == "close") {
        auto per = [&](const std::string &key, int a, int b) {
            auto o = w->second.find(key);
            if (o == w->second.end() || !o->second.count(a) || !o->second.count(b)) {
                return double(NAN);
            }
            return (o->second.at(b)[size_t(which)] - o->second.at(a)[size_t(which)]) / (b - a);
        };
        auto o = w->second.find(op);
        if (o == w->second.end()) {
            return out;
        }
        std::vector<int> ns;
        for (const auto &[n, v] : o->second) {
            ns.push_back(n);
        }
        for (size_t i = 0; i + 1 < ns.size(); i++) {
            double v =
                per(op, ns[i], ns[i + 1]) - (op == "close" ? per("adopt", ns[i], ns[i + 1]) : 0);
            if (!std::isnan(v)) {
                out.push_back({double(ns[i]), v, v, v});
            }
        }
        return out;
    }
    for (const auto &[key, byn] : w->second) {
        bool same = key == op, swept = key.rfind(op + "/", 0) == 0;
        if (!same && !swept) {
            continue;
        }
        double v = instructions(r, wm, key)[size_t(which)];
        if (!std::isnan(v)) {
            int n = same ? opts.shown : atoi(key.c_str() + op.size() + 1);
            out.push_back({double(n), v, v, v});
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Picture> instrpictures(const Results &r) {
    std::vector<Picture> out;
    for (const auto &[op, title] : instrtitles) {
        Picture p{std::string("instructions-") + op,
                  title,
                  op[0] == 'a' || op[0] == 'c' ? "windows managed (N)" : "windows (N)",
                  "instructions per operation",
                  {}};
        for (const std::string &wm : r.ran) {
            for (int which = 0; which < 2; which++) {
                std::vector<std::array<double, 4>> pts = instrpoints(r, wm, op, which);
                if (pts.empty()) {
                    continue;
                }
                std::string style = styleof(wm);
                if (which == 1) {
                    style.replace(style.find("dt 1"), 4, "dt 2");
                }
                p.lines.push_back({which ? wm + ": the X server" : wm,
                                   p.name + "-" + wm + (which ? "-x" : "") + ".dat", pts, style,
                                   "linespoints"});
            }
        }
        out.push_back(p);
    }
    return out;
}

void writedata(const std::string &dir, const Line &l) {
    std::ofstream f(dir + "/" + l.file);
    f << "# " << l.title << ": N, median, lowest, highest\n";
    for (const auto &pt : l.points) {
        f << pt[0] << " " << pt[1] << " " << pt[2] << " " << pt[3] << "\n";
    }
}

// The N that ran, as the ticks of the logarithmic x axis.
std::string xtics(const Picture &p) {
    std::vector<double> ns;
    for (const Line &l : p.lines) {
        for (const auto &pt : l.points) {
            if (std::find(ns.begin(), ns.end(), pt[0]) == ns.end()) {
                ns.push_back(pt[0]);
            }
        }
    }
    std::sort(ns.begin(), ns.end());
    std::ostringstream s;
    s << "set xtics (";
    for (size_t i = 0; i < ns.size(); i++) {
        s << (i ? ", " : "") << ns[i];
    }
    s << ")\n";
    // a little room on both sides of the first and last N
    if (!ns.empty()) {
        s << "set xrange [" << ns.front() / 1.4 << ":" << ns.back() * 1.4 << "]\n";
    }
    return s.str();
}

// One plot of the picture, with the settings it shares with the others before it.
std::string plotcommands(const Picture &p) {
    std::ostringstream s;
    s << "set title \"" << p.title << "\"\n"
      << "set xlabel \"" << p.xlabel << "\"\nset ylabel \"" << p.ylabel << "\"\n"
      << xtics(p) << "plot ";
    for (size_t i = 0; i < p.lines.size(); i++) {
        const Line &l = p.lines[i];
        bool bars = std::string(l.with) == "yerrorlines";
        s << (i ? ", \\\n     " : "") << "'data/" << l.file << "' using 1:2" << (bars ? ":3:4" : "")
          << " with " << l.with << " lw 2 " << l.marks << " " << l.style << " title \"" << l.title
          << "\"";
    }
    s << "\n";
    return s.str();
}

std::string header() {
    return "set terminal pngcairo size 1000,650 enhanced font 'DejaVu Sans,11'\n"
           "set logscale xy\nset grid xtics ytics mytics lc rgb '#dddddd'\n"
           "set key top left Left reverse box opaque\nset format y '%g'\nset bars small\n";
}

std::string script(const std::vector<Picture> &timedpics, const std::vector<Picture> &instr) {
    std::ostringstream s;
    s << "# The benchmark's pictures, written by kiv-bench: run with gnuplot in this directory.\n"
      << header();
    for (const Picture &p : timedpics) {
        s << "\nset output '" << p.name << ".png'\n" << plotcommands(p);
    }
    if (!instr.empty()) {
        s << "\nset terminal pngcairo size 1400,1100 enhanced font 'DejaVu Sans,11'\n"
          << "set output 'instructions.png'\n"
          << "set format y '%.0s%c'\nset key bottom right box opaque\n"
          << "set multiplot layout 2,2 title \"Instructions per operation, counted by "
             "callgrind: the window manager's (solid) and the X server's (dashed)\"\n";
        for (const Picture &p : instr) {
            s << plotcommands(p);
        }
        s << "unset multiplot\n";
    }
    return s.str();
}

bool drawn(const Picture &p) {
    return !p.lines.empty();
}

}  // namespace

void writeplots(const Results &r) {
    if (!opts.drawplots) {
        return;
    }
    namespace fs = std::filesystem;
    fs::path jsondir = fs::path(opts.json).parent_path();
    std::string dir = fs::absolute(!opts.plots.empty() ? fs::path(opts.plots) : jsondir / "plots");
    std::vector<Picture> pics = {
        timed(r, "settle", "settle/",
              "Settle: N windows mapped at once, until every one is in place"),
        timed(r, "teardown", "teardown/",
              "Teardown: N managed windows destroyed at once, until all are released"),
        adoption(r),
    };
    std::vector<Picture> instr = instrpictures(r);
    for (std::vector<Picture> *set : {&pics, &instr}) {
        set->erase(
            std::remove_if(set->begin(), set->end(), [](const Picture &p) { return !drawn(p); }),
            set->end());
    }
    if (pics.empty() && instr.empty()) {
        return;
    }
    std::error_code ec;
    fs::create_directories(dir + "/data", ec);
    for (const std::vector<Picture> *set : {&pics, &instr}) {
        for (const Picture &p : *set) {
            for (const Line &l : p.lines) {
                writedata(dir + "/data", l);
            }
        }
    }
    std::ofstream(dir + "/plots.gp") << script(pics, instr);
    if (which("gnuplot").empty()) {
        fprintf(stderr,
                "gnuplot is not installed (Debian gnuplot-nox): the pictures' data and "
                "script are in %s\n",
                dir.c_str());
        return;
    }
    int log = anontempfile();
    pid_t pid = spawnprocess({.argv = {"gnuplot", "-e", "cd '" + dir + "'", dir + "/plots.gp"},
                              .outfd = log,
                              .errfd = log});
    int status = waitprocess(pid, Bound{60000});
    if (status == -1) {
        endprocess(pid);
    }
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "gnuplot failed on %s/plots.gp:\n%s", dir.c_str(), readall(log).c_str());
    } else {
        fprintf(stderr, "pictures written to %s\n", dir.c_str());
    }
    close(log);
}
