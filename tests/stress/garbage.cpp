// Property values a hostile client writes: random, truncated, oversized, of the wrong type or
// format, for every property kiv reads; and deletions of each.
#include <X11/Xatom.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "stress.h"

namespace {

// Values that probe the edges of size, position and ratio arithmetic.
constexpr long extremes[] = {0,           1,       -1,       2,          5,       10,
                             100,         32767,   32768,    65535,      65536,   70000,
                             -32768,      -65536,  -70000,   INT_MAX,    INT_MIN, INT_MIN + 1,
                             INT_MAX - 1, 1000000, -1000000, 0x7fff0000, 3};

long extreme(Rng &r) {
    if (r.chance(25)) {
        return static_cast<int32_t>(r.u32());
    }
    if (r.chance(25)) {
        return r.range(0, 400);
    }
    return r.pick(extremes);
}

// Lengths around the 256-byte title buffer and the 64 KiB mark.
constexpr int textlengths[] = {0, 1, 2, 7, 16, 100, 254, 255, 256, 257, 1000, 4096, 65536};

std::string randomtext(Rng &r) {
    int n = r.pick(textlengths);
    if (n == 65536 && r.chance(50)) {
        n = r.range(1, 300);  // keep the largest ones rarer
    }
    static const char *const pieces[] = {"kiv",
                                         "\xc3\xa9",
                                         "\xe2\x82\xac",
                                         "\xf0\x9f\x98\x80",
                                         "\xc0\x80",
                                         "\xed\xa0\x80",
                                         "\xff\xfe",
                                         "\xe2\x82",
                                         "\x1b%G",
                                         "\x1b$)A",
                                         "\x1b-A",
                                         "\x1b",
                                         "\x1b$(B\xb0\xa1",
                                         "\x1b%/1",
                                         "\x9b",
                                         "\0",
                                         "Firefox",
                                         "mirabel-arm",
                                         " ",
                                         "\n"};
    std::string s;
    int mode = r.below(3);
    while (static_cast<int>(s.size()) < n) {
        if (mode == 0) {
            s += static_cast<char>(r.range(32, 126));
        } else if (mode == 1) {
            s += static_cast<char>(r.u32() & 0xff);
        } else {
            const char *p = r.pick(pieces);
            s.append(p, *p ? strlen(p) : 1);
        }
    }
    s.resize(static_cast<size_t>(n));
    return s;
}

Atom textype(Rng &r) {
    switch (r.below(8)) {
        case 0:
        case 1:
            return XA_STRING;
        case 2:
        case 3:
            return A("UTF8_STRING");
        case 4:
            return A("COMPOUND_TEXT");
        case 5:
            return XA_ATOM;
        case 6:
            return A("KIV_STRESS_JUNK");
        default:
            return XA_CARDINAL;
    }
}

// A window id that may be anything: a window of ours, a destroyed one, the root, nothing.
long windowref(Rng &r, Window self) {
    switch (r.below(7)) {
        case 0:
            return static_cast<long>(self);
        case 1:
            return W.dead.empty() ? 0 : static_cast<long>(W.dead[r.below(W.dead.size())]);
        case 2:
            return static_cast<long>(DefaultRootWindow(W.ctl));
        case 3:
            return 0;
        case 4:
            return static_cast<int32_t>(r.u32());
        default:
            return W.wins.empty() ? 0 : static_cast<long>(W.wins[r.below(W.wins.size())].id);
    }
}

Atom anyatom(Rng &r) {
    static const char *const names[] = {"_NET_WM_STATE_FULLSCREEN",
                                        "_NET_WM_STATE_ABOVE",
                                        "_NET_WM_WINDOW_TYPE_DIALOG",
                                        "_NET_WM_WINDOW_TYPE_NORMAL",
                                        "_NET_WM_WINDOW_TYPE_DOCK",
                                        "WM_DELETE_WINDOW",
                                        "WM_TAKE_FOCUS",
                                        "_NET_WM_STATE",
                                        "_NET_ACTIVE_WINDOW",
                                        "WM_STATE",
                                        "KIV_STRESS_JUNK"};
    switch (r.below(5)) {
        case 0:
            return static_cast<Atom>(r.u32());
        case 1:
            return None;
        default:
            return A(r.pick(names));
    }
}

// Format 32 data goes to Xlib as longs, whatever the width of long.
void put32(Display *d, Window w, Atom prop, Atom type, const std::vector<long> &v, int mode) {
    XChangeProperty(d, w, prop, type, 32, mode, reinterpret_cast<const unsigned char *>(v.data()),
                    static_cast<int>(v.size()));
}

void putbytes(Display *d, Window w, Atom prop, Atom type, int format, const std::string &s,
              int mode) {
    int unit = format / 8;
    if (format == 32) {
        std::vector<long> v(s.size() / 4);
        for (size_t i = 0; i < v.size(); i++) {
            uint32_t u;
            memcpy(&u, s.data() + 4 * i, 4);
            v[i] = static_cast<int32_t>(u);
        }
        put32(d, w, prop, type, v, mode);
        return;
    }
    XChangeProperty(d, w, prop, type, format, mode,
                    reinterpret_cast<const unsigned char *>(s.data()),
                    static_cast<int>(s.size()) / unit);
}

int randommode(Rng &r) {
    return r.chance(80) ? PropModeReplace : (r.chance(50) ? PropModeAppend : PropModePrepend);
}

int wrongformat(Rng &r) {
    return r.chance(50) ? 8 : 16;
}

void textprop(Display *d, Window w, Atom prop, Rng &r) {
    int format = r.chance(85) ? 8 : (r.chance(50) ? 16 : 32);
    putbytes(d, w, prop, textype(r), format, randomtext(r), randommode(r));
}

void classprop(Display *d, Window w, Rng &r, Win *win) {
    static const char *const classes[] = {"Firefox",  "Gimp",   "xterm", "mirabel-arm", "run.py",
                                          "Tavrolin", "broken", "",      "kiv-stress"};
    std::string s;
    switch (r.below(6)) {
        case 0:  // no NUL at all
            s = r.pick(classes);
            break;
        case 1:  // instance only
            s = std::string(r.pick(classes)) + '\0';
            break;
        case 2:
            s = randomtext(r);
            break;
        case 3:
            s = std::string(r.pick(classes)) + '\0' + r.pick(classes) + '\0' + r.pick(classes);
            break;
        default:
            s = std::string(r.pick(classes)) + '\0' + r.pick(classes) + '\0';
            break;
    }
    if (s.find("mirabel-arm") != std::string::npos && win) {
        win->overlay = true;
    }
    Atom type = r.chance(85) ? XA_STRING : textype(r);
    int format = r.chance(90) ? 8 : wrongformat(r);
    putbytes(d, w, XA_WM_CLASS, type, format == 8 ? 8 : format, s, randommode(r));
}

void normalhints(Display *d, Window w, Rng &r) {
    std::vector<long> v(18);
    v[0] = r.chance(70) ? static_cast<long>(r.u32() & 0x3ff) : static_cast<int32_t>(r.u32());
    for (size_t i = 1; i < v.size(); i++) {
        v[i] = extreme(r);
    }
    if (r.chance(15)) {
        v.resize(static_cast<size_t>(r.below(18)));  // truncated
    } else if (r.chance(5)) {
        v.resize(40, 0);
    }
    if (r.chance(10)) {
        putbytes(d, w, XA_WM_NORMAL_HINTS, XA_WM_SIZE_HINTS, wrongformat(r), randomtext(r),
                 PropModeReplace);
        return;
    }
    put32(d, w, XA_WM_NORMAL_HINTS, r.chance(90) ? XA_WM_SIZE_HINTS : textype(r), v,
          r.chance(90) ? PropModeReplace : PropModeAppend);
}

void wmhints(Display *d, Window w, Rng &r) {
    std::vector<long> v(9);
    v[0] = r.chance(70) ? static_cast<long>(r.u32() & 0x1ff) : static_cast<int32_t>(r.u32());
    v[1] = r.chance(70) ? r.below(2) : extreme(r);
    for (size_t i = 2; i < v.size(); i++) {
        v[i] = r.chance(50) ? extreme(r) : windowref(r, w);
    }
    if (r.chance(15)) {
        v.resize(static_cast<size_t>(r.below(9)));
    }
    if (r.chance(10)) {
        putbytes(d, w, XA_WM_HINTS, XA_WM_HINTS, wrongformat(r), randomtext(r), PropModeReplace);
        return;
    }
    put32(d, w, XA_WM_HINTS, r.chance(90) ? XA_WM_HINTS : textype(r), v, PropModeReplace);
}

void transientfor(Display *d, Window w, Rng &r) {
    std::vector<long> v(r.chance(85) ? 1 : static_cast<size_t>(r.below(4)));
    for (long &x : v) {
        x = windowref(r, w);
    }
    if (r.chance(10)) {
        putbytes(d, w, XA_WM_TRANSIENT_FOR, XA_WINDOW, wrongformat(r), randomtext(r),
                 PropModeReplace);
        return;
    }
    put32(d, w, XA_WM_TRANSIENT_FOR, r.chance(85) ? XA_WINDOW : textype(r), v, randommode(r));
}

void atomlist(Display *d, Window w, Atom prop, Atom first, Rng &r, Win *win) {
    size_t n =
        r.chance(90) ? static_cast<size_t>(r.below(5)) : static_cast<size_t>(r.range(5, 3000));
    std::vector<long> v(n);
    for (long &x : v) {
        x = static_cast<long>(anyatom(r));
    }
    if (!v.empty() && r.chance(50)) {
        v[r.chance(70) ? 0 : r.below(static_cast<int>(v.size()))] = static_cast<long>(first);
    }
    if (win && prop == A("_NET_WM_STATE")) {
        win->netstatedirty = true;
    }
    if (win && prop == A("_NET_WM_STATE") &&
        std::find(v.begin(), v.end(), static_cast<long>(first)) != v.end()) {
        win->fullscreened = true;  // appended or prepended, it may come first
    }
    if (win && prop == A("_NET_WM_WINDOW_TYPE")) {
        win->maybedock = true;  // a list kiv may find a dock in, once written whole
    }
    if (r.chance(10)) {
        putbytes(d, w, prop, XA_ATOM, wrongformat(r), randomtext(r), PropModeReplace);
        return;
    }
    put32(d, w, prop, r.chance(85) ? XA_ATOM : textype(r), v, randommode(r));
}

// With the switches on, the types kiv floats and the notifications it makes overlays: such a
// window places itself from then on.
void windowtype(Display *d, Window w, Rng &r, Win *win) {
    static const char *const types[] = {
        "_NET_WM_WINDOW_TYPE_DIALOG",  "_NET_WM_WINDOW_TYPE_SPLASH",
        "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR",
        "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
        "_NET_WM_WINDOW_TYPE_NORMAL"};
    if (!W.opt.ewmh) {
        atomlist(d, w, A("_NET_WM_WINDOW_TYPE"), A("_NET_WM_WINDOW_TYPE_DIALOG"), r, win);
        return;
    }
    atomlist(d, w, A("_NET_WM_WINDOW_TYPE"), A(r.pick(types)), r, win);
    if (win) {
        win->overlay = true;
    }
}

void wmstate(Display *d, Window w, Rng &r, Win *win) {
    if (win) {
        win->statedirty = true;
    }
    std::vector<long> v(static_cast<size_t>(r.below(4)));
    for (long &x : v) {
        x = r.chance(50) ? r.below(4) : extreme(r);
    }
    if (r.chance(20)) {
        putbytes(d, w, A("WM_STATE"), A("WM_STATE"), wrongformat(r), randomtext(r),
                 PropModeReplace);
        return;
    }
    put32(d, w, A("WM_STATE"), r.chance(80) ? A("WM_STATE") : textype(r), v, randommode(r));
}

void deleteone(Display *d, Window w, Rng &r, Win *win) {
    static const char *const props[] = {
        "WM_NAME",      "_NET_WM_NAME",     "WM_CLASS",      "WM_NORMAL_HINTS",
        "WM_HINTS",     "WM_TRANSIENT_FOR", "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE",
        "WM_PROTOCOLS", "WM_STATE"};
    const char *p = r.pick(props);
    if (win && strcmp(p, "WM_STATE") == 0) {
        win->statedirty = true;
    }
    if (win && strcmp(p, "_NET_WM_STATE") == 0) {
        win->netstatedirty = true;
    }
    XDeleteProperty(d, w, A(p));
}

void anyproperty(Display *d, Window w, Rng &r, Win *win) {
    switch (r.below(14)) {
        case 0:
            textprop(d, w, XA_WM_NAME, r);
            break;
        case 1:
            textprop(d, w, A("_NET_WM_NAME"), r);
            break;
        case 2:
            classprop(d, w, r, win);
            break;
        case 3:
        case 4:
            normalhints(d, w, r);
            break;
        case 5:
            wmhints(d, w, r);
            break;
        case 6:
            transientfor(d, w, r);
            break;
        case 7:
            atomlist(d, w, A("_NET_WM_STATE"), A("_NET_WM_STATE_FULLSCREEN"), r, win);
            break;
        case 8:
            windowtype(d, w, r, win);
            break;
        case 9:
            atomlist(d, w, A("WM_PROTOCOLS"),
                     r.chance(50) ? A("WM_TAKE_FOCUS") : A("WM_DELETE_WINDOW"), r, win);
            break;
        case 10:
            wmstate(d, w, r, win);
            break;
        case 11:
            textprop(d, DefaultRootWindow(d), XA_WM_NAME, r);  // the status text
            break;
        case 12:
            textprop(d, w, A("KIV_STRESS_JUNK"), r);
            break;
        default:
            deleteone(d, w, r, win);
            break;
    }
}

}  // namespace

void randomproperty(Display *d, Window w, Rng &r) {
    anyproperty(d, w, r, findwin(w));
}

// What a window carries before it is mapped, so that adoption reads it.
void presetproperties(Display *d, Window w, Rng &r, Win *win) {
    int n = r.below(6);
    for (int i = 0; i < n; i++) {
        anyproperty(d, w, r, win);
    }
}

void strutproperty(Display *d, Window w, Rng &r) {
    bool partial = r.chance(70);
    Atom prop = A(partial ? "_NET_WM_STRUT_PARTIAL" : "_NET_WM_STRUT");
    if (r.chance(10)) {
        XDeleteProperty(d, w, prop);
        return;
    }
    // the screen is 1440x600: a bar over one monitor's top or bottom, or a side panel
    std::vector<long> v(12, 0);
    switch (r.below(4)) {
        case 0:
            v[2] = r.range(1, 60);
            v[8] = r.chance(50) ? 0 : 800;
            v[9] = v[8] + (v[8] ? 639 : 799);
            break;
        case 1:
            v[3] = r.range(1, 200);
            v[10] = 0;
            v[11] = 1439;
            break;
        case 2:
            v[r.below(2)] = r.range(1, 300);
            v[5] = v[7] = 599;
            break;
        default:
            for (long &x : v) {
                x = extreme(r);
            }
            break;
    }
    v.resize(r.chance(85) ? (partial ? 12 : 4) : static_cast<size_t>(r.below(14)));
    if (r.chance(10)) {
        putbytes(d, w, prop, XA_CARDINAL, wrongformat(r), randomtext(r), PropModeReplace);
        return;
    }
    put32(d, w, prop, r.chance(90) ? XA_CARDINAL : textype(r), v, randommode(r));
}

Win *findwin(Window w) {
    for (Win &x : W.wins) {
        if (x.id == w) {
            return &x;
        }
    }
    return nullptr;
}
