// The JSON file: machine, options, every sample with its statistics, ratios, X traffic and
// the targets; and the names of the core X requests.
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

// A minimal JSON writer: objects and arrays nest, commas are placed by the writer.
struct Json {
    std::ostringstream out;
    std::vector<bool> first{true};

    void sep() {
        if (!first.back()) {
            out << ",";
        }
        first.back() = false;
    }
    void key(const std::string &k) {
        sep();
        str(k);
        out << ":";
        first.back() = true;  // the value that follows needs no comma
    }
    void str(const std::string &s) {
        out << '"';
        for (unsigned char ch : s) {
            if (ch == '"' || ch == '\\') {
                out << '\\' << ch;
            } else if (ch < 0x20) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", ch);
                out << buf;
            } else {
                out << ch;
            }
        }
        out << '"';
    }
    void open(char c) {
        sep();
        out << c;
        first.push_back(true);
    }
    void close(char c) {
        first.pop_back();
        out << c;
        first.back() = false;
    }
    void num(double v) {
        sep();
        if (std::isnan(v) || std::isinf(v)) {
            out << "null";
        } else {
            char buf[32];
            snprintf(buf, sizeof buf, "%.6g", v);
            out << buf;
        }
    }
    void text(const std::string &s) {
        sep();
        str(s);
    }
    void field(const std::string &k, double v) {
        key(k);
        num(v);
    }
    void field(const std::string &k, const std::string &v) {
        key(k);
        text(v);
    }
};

double median(std::vector<double> v) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

static void machine(Json &j) {
    utsname u{};
    uname(&u);
    char date[32];
    time_t now = time(nullptr);
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", gmtime(&now));
    j.key("machine");
    j.open('{');
    j.field("nproc", double(sysconf(_SC_NPROCESSORS_ONLN)));
    j.field("cpu", cpumodel());
    j.field("kernel", std::string(u.release));
    j.field("date", std::string(date));
    j.close('}');
    j.key("options");
    j.open('{');
    j.field("reps", opts.reps);
    j.field("idle_seconds", opts.idlesec);
    j.field("quiet_ms", opts.quietms);
    j.field("tag_n", opts.tagn);
    j.field("screen", "1920x1080");
    j.close('}');
}

static void samples(Json &j, const std::vector<double> &v) {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    j.open('{');
    j.field("median", median(v));
    j.field("min", s.front());
    j.field("max", s.back());
    j.field("n", double(s.size()));
    j.key("samples");
    j.open('[');
    for (double x : v) {
        j.num(x);
    }
    j.close(']');
    j.close('}');
}

// Figures: metric -> wm -> statistics, plus metric -> ratios kiv/floor and kiv/each peer.
static void figures(Json &j, const Results &r) {
    j.key("figures");
    j.open('{');
    for (const auto &[metric, bywm] : r.samples) {
        j.key(metric);
        j.open('{');
        for (const auto &[wm, v] : bywm) {
            j.key(wm);
            samples(j, v);
        }
        auto kiv = bywm.find("kiv");
        if (kiv != bywm.end()) {
            j.key("ratios");
            j.open('{');
            for (const auto &[wm, v] : bywm) {
                double d = median(v);
                if (wm != "kiv" && d > 0) {
                    j.field("kiv/" + wm, median(kiv->second) / d);
                }
            }
            j.close('}');
        }
        j.close('}');
    }
    j.close('}');
}

static void counts(Json &j, const Traffic &t) {
    double ops = t.ops;
    j.open('{');
    j.field("ops", ops);
    j.field("requests", double(t.c.requests) / ops);
    j.field("roundtrips", double(t.c.roundtrips) / ops);
    j.field("replies", double(t.c.replies) / ops);
    j.field("errors", double(t.c.errors) / ops);
    j.field("events_to_wm", double(t.c.events) / ops);
    j.field("events_to_client", double(t.clientevents) / ops);
    j.field("bytes", double(t.c.bytesout) / ops);
    j.field("noop_resizes", double(t.c.noopsize));
    j.field("noop_moves", double(t.c.noopmove));
    j.field("noop_borders", double(t.c.noopborder));
    j.key("requests_by_opcode");
    j.open('{');
    for (int op = 0; op < 256; op++) {
        if (t.c.byop[size_t(op)]) {
            j.field(opname(op), double(t.c.byop[size_t(op)]) / ops);
        }
    }
    j.close('}');
    j.close('}');
}

// Traffic: wm -> phase -> N -> per-operation figures (noop counts are totals).
static void traffic(Json &j, const Results &r) {
    j.key("traffic");
    j.open('{');
    for (const auto &[wm, phases] : r.traffic) {
        j.key(wm);
        j.open('{');
        for (const auto &[phase, byn] : phases) {
            j.key(phase);
            j.open('{');
            for (const auto &[n, t] : byn) {
                if (t.ops) {
                    j.key(std::to_string(n));
                    counts(j, t);
                }
            }
            j.close('}');
        }
        j.close('}');
    }
    j.close('}');
}

bool writejson(const Results &r, const std::string &path) {
    Json j;
    j.open('{');
    machine(j);
    j.key("window_managers");
    j.open('[');
    for (const auto &wm : r.ran) {
        j.text(wm);
    }
    j.close(']');
    figures(j, r);
    traffic(j, r);
    j.key("targets");
    j.open('[');
    for (const auto &t : reporttargets(r)) {
        j.open('{');
        j.field("name", t.name);
        j.field("value", t.value);
        j.field("limit", t.limit);
        j.field("result", std::string(t.pass < 0 ? "n/a" : t.pass ? "pass" : "miss"));
        j.close('}');
    }
    j.close(']');
    j.key("problems");
    j.open('[');
    for (const auto &p : r.problems) {
        j.text(p);
    }
    j.close(']');
    j.field("seconds", r.seconds);
    j.close('}');
    std::ofstream f(path);
    f << j.out.str() << "\n";
    if (!f) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    fprintf(stderr, "figures written to %s\n", path.c_str());
    return true;
}

static constexpr const char *corenames[] = {
    "0",
    "CreateWindow",
    "ChangeWindowAttributes",
    "GetWindowAttributes",
    "DestroyWindow",
    "DestroySubwindows",
    "ChangeSaveSet",
    "ReparentWindow",
    "MapWindow",
    "MapSubwindows",
    "UnmapWindow",
    "UnmapSubwindows",
    "ConfigureWindow",
    "CirculateWindow",
    "GetGeometry",
    "QueryTree",
    "InternAtom",
    "GetAtomName",
    "ChangeProperty",
    "DeleteProperty",
    "GetProperty",
    "ListProperties",
    "SetSelectionOwner",
    "GetSelectionOwner",
    "ConvertSelection",
    "SendEvent",
    "GrabPointer",
    "UngrabPointer",
    "GrabButton",
    "UngrabButton",
    "ChangeActivePointerGrab",
    "GrabKeyboard",
    "UngrabKeyboard",
    "GrabKey",
    "UngrabKey",
    "AllowEvents",
    "GrabServer",
    "UngrabServer",
    "QueryPointer",
    "GetMotionEvents",
    "TranslateCoordinates",
    "WarpPointer",
    "SetInputFocus",
    "GetInputFocus",
    "QueryKeymap",
    "OpenFont",
    "CloseFont",
    "QueryFont",
    "QueryTextExtents",
    "ListFonts",
    "ListFontsWithInfo",
    "SetFontPath",
    "GetFontPath",
    "CreatePixmap",
    "FreePixmap",
    "CreateGC",
    "ChangeGC",
    "CopyGC",
    "SetDashes",
    "SetClipRectangles",
    "FreeGC",
    "ClearArea",
    "CopyArea",
    "CopyPlane",
    "PolyPoint",
    "PolyLine",
    "PolySegment",
    "PolyRectangle",
    "PolyArc",
    "FillPoly",
    "PolyFillRectangle",
    "PolyFillArc",
    "PutImage",
    "GetImage",
    "PolyText8",
    "PolyText16",
    "ImageText8",
    "ImageText16",
    "CreateColormap",
    "FreeColormap",
    "CopyColormapAndFree",
    "InstallColormap",
    "UninstallColormap",
    "ListInstalledColormaps",
    "AllocColor",
    "AllocNamedColor",
    "AllocColorCells",
    "AllocColorPlanes",
    "FreeColors",
    "StoreColors",
    "StoreNamedColor",
    "QueryColors",
    "LookupColor",
    "CreateCursor",
    "CreateGlyphCursor",
    "FreeCursor",
    "RecolorCursor",
    "QueryBestSize",
    "QueryExtension",
    "ListExtensions",
    "ChangeKeyboardMapping",
    "GetKeyboardMapping",
    "ChangeKeyboardControl",
    "GetKeyboardControl",
    "Bell",
    "ChangePointerControl",
    "GetPointerControl",
    "SetScreenSaver",
    "GetScreenSaver",
    "ChangeHosts",
    "ListHosts",
    "SetAccessControl",
    "SetCloseDownMode",
    "KillClient",
    "RotateProperties",
    "ForceScreenSaver",
    "SetPointerMapping",
    "GetPointerMapping",
    "SetModifierMapping",
    "GetModifierMapping",
};

const char *opname(int op) {
    static std::string ext[256];
    if (op >= 0 && size_t(op) < std::size(corenames)) {
        return corenames[op];
    }
    if (op == 127) {
        return "NoOperation";
    }
    if (ext[op].empty()) {
        ext[op] = numstr("extension-", op);
    }
    return ext[op].c_str();
}
