// What must hold at the end of every stress run, seen from outside kiv: it answers, its records
// agree with the server, and at quit every window is released intact and kiv exits with 0.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "stress.h"

// A key with Mod1 (and Shift with ShiftMask) through XTEST.
void press(unsigned mods, KeySym sym) {
    if (mods & ShiftMask) {
        XTestFakeKeyEvent(W.inp, XKeysymToKeycode(W.inp, XK_Shift_L), True, CurrentTime);
    }
    XTestFakeKeyEvent(W.inp, XKeysymToKeycode(W.inp, XK_Alt_L), True, CurrentTime);
    XTestFakeKeyEvent(W.inp, XKeysymToKeycode(W.inp, sym), True, CurrentTime);
    XTestFakeKeyEvent(W.inp, XKeysymToKeycode(W.inp, sym), False, CurrentTime);
    XTestFakeKeyEvent(W.inp, XKeysymToKeycode(W.inp, XK_Alt_L), False, CurrentTime);
    if (mods & ShiftMask) {
        XTestFakeKeyEvent(W.inp, XKeysymToKeycode(W.inp, XK_Shift_L), False, CurrentTime);
    }
    XSync(W.inp, False);
}

namespace {

Window rootwin() {
    return DefaultRootWindow(W.ctl);
}

std::string hex(Window w) {
    char buf[24];
    snprintf(buf, sizeof buf, "0x%lx", w);
    return buf;
}

const Win *known(Window id) {
    for (const Win &w : W.wins) {
        if (w.id == id) {
            return &w;
        }
    }
    return nullptr;
}

std::vector<long> prop32(Window w, Atom prop, Atom type) {
    Atom t;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    std::vector<long> v;
    if (XGetWindowProperty(W.ctl, w, prop, 0, 1 << 20, False, type, &t, &format, &n, &after,
                           &data) == Success &&
        data && format == 32 && t == type) {
        const long *l = reinterpret_cast<const long *>(data);
        v.assign(l, l + n);
    }
    if (data) {
        XFree(data);
    }
    return v;
}

std::vector<Window> clientlist() {
    std::vector<Window> out;
    for (long l : prop32(rootwin(), A("_NET_CLIENT_LIST"), XA_WINDOW)) {
        out.push_back(static_cast<Window>(static_cast<unsigned long>(l) & 0xffffffffUL));
    }
    return out;
}

long wmstate(Window w) {
    std::vector<long> v = prop32(w, A("WM_STATE"), A("WM_STATE"));
    return v.empty() ? -1 : v[0];
}

// With --ewmh kiv minimises a window that a client asks to hide: it stays listed, unmapped,
// iconic, with _NET_WM_STATE_HIDDEN (unless a client wrote either property since).
bool minimised(Window w, const Win *k) {
    if (!W.opt.ewmh || (wmstate(w) != IconicState && !(k && k->statedirty))) {
        return false;
    }
    if (k && k->netstatedirty) {
        return true;
    }
    std::vector<long> v = prop32(w, A("_NET_WM_STATE"), XA_ATOM);
    return std::find(v.begin(), v.end(), static_cast<long>(A("_NET_WM_STATE_HIDDEN"))) != v.end();
}

struct Geom {
    bool ok;
    int x, y, w, h, bw;
    Window parent;
    bool viewable, override, inputonly;
};

Geom geom(Window w) {
    Geom g{};
    XWindowAttributes a;
    if (!XGetWindowAttributes(W.ctl, w, &a)) {
        return g;
    }
    Window r, parent, *kids = nullptr;
    unsigned n;
    if (!XQueryTree(W.ctl, w, &r, &parent, &kids, &n)) {
        return g;
    }
    if (kids) {
        XFree(kids);
    }
    g = {true,
         a.x,
         a.y,
         a.width,
         a.height,
         a.border_width,
         parent,
         a.map_state == IsViewable,
         a.override_redirect != 0,
         a.c_class == InputOnly};
    return g;
}

void addproblem(std::vector<std::string> &problems, const std::string &p) {
    if (problems.size() < 12) {
        problems.push_back(p);
    } else if (problems.size() == 12) {
        problems.push_back("...");
    }
}

void failon(const std::vector<std::string> &problems, const char *what) {
    if (problems.empty()) {
        return;
    }
    std::string s = what;
    for (const std::string &p : problems) {
        s += "\n    " + p;
    }
    fail(s);
}

// ---------------------------------------------------------------------------------------------
// Input for the closing steps

// A click on the bare root area outside every monitor ends a drag that a synthetic button press
// may have started, and does nothing else.
void endanydrag() {
    const Head &last = W.opt.screens.back();
    int x = last.x + last.w - 1, y = W.opt.screens.front().h - 1;
    bool outside = true;
    for (const Head &s : W.opt.screens) {
        outside = outside && !(x >= s.x && x < s.x + s.w && y >= s.y && y < s.y + s.h);
    }
    XTestFakeMotionEvent(W.inp, -1, outside ? x : 0, outside ? y : 0, CurrentTime);
    XTestFakeButtonEvent(W.inp, 1, True, CurrentTime);
    XTestFakeButtonEvent(W.inp, 1, False, CurrentTime);
    XSync(W.inp, False);
}

// ---------------------------------------------------------------------------------------------
// The probe: a plain window mapped at the end must be adopted and tiled.

struct Probe {
    Window w;
    const Head *on;
};

bool inside(const Geom &g, const Head &s) {
    return g.x >= s.x && g.y >= s.y && g.x + g.w + 2 * g.bw <= s.x + s.w &&
           g.y + g.h + 2 * g.bw <= s.y + s.h;
}

bool adopted(const XEvent &, const void *arg) {
    Window w = *static_cast<const Window *>(arg);
    std::vector<Window> l = clientlist();
    return wmstate(w) == NormalState && std::count(l.begin(), l.end(), w) == 1;
}

// Tiled: the probe is the newest client, so it heads its monitor's column at the window area's
// top-left corner, and fits inside that monitor.
bool tiled(const XEvent &, const void *arg) {
    auto *p = static_cast<const Probe *>(arg);
    Geom g = geom(p->w);
    for (const Head &s : W.opt.screens) {
        if (g.ok && g.x == s.x && g.y == s.y && inside(g, s)) {
            return true;
        }
    }
    return false;
}

// Focused too: a key pressed before kiv's focus reaches the server may go nowhere, when a client
// set the focus to None.
bool adoptedandfocused(const XEvent &ev, const void *arg) {
    Window w = *static_cast<const Window *>(arg), f;
    int revert;
    XGetInputFocus(W.ctl, &f, &revert);
    return f == w && adopted(ev, arg);
}

Window probe() {
    XSetWindowAttributes a{};
    a.event_mask = StructureNotifyMask | PropertyChangeMask | FocusChangeMask;
    Window w = XCreateWindow(W.ctl, rootwin(), 37, 41, 123, 77, 2, CopyFromParent, InputOutput,
                             CopyFromParent, CWEventMask, &a);
    XClassHint ch{const_cast<char *>("probe"), const_cast<char *>("kiv-stress-probe")};
    XSetClassHint(W.ctl, w, &ch);
    XStoreName(W.ctl, w, "probe");
    Win rec;
    rec.id = w;
    rec.ownbw = 2;
    rec.mapped = true;
    W.wins.push_back(rec);
    XMapWindow(W.ctl, w);
    XFlush(W.ctl);
    if (!waitevent(W.ctl, W.opt.bound, adopted, &w)) {
        if (!kivalive()) {
            fail("kiv ended before the end of the run");
        }
        XWindowAttributes pa{}, ra{};
        XGetWindowAttributes(W.ctl, w, &pa);
        XGetWindowAttributes(W.ctl, rootwin(), &ra);
        std::vector<Window> l = clientlist();
        char buf[200];
        snprintf(buf, sizeof buf,
                 "map state %d, WM_STATE %ld, listed %d; the root's selected events 0x%lx%s",
                 pa.map_state, wmstate(w), static_cast<int>(std::count(l.begin(), l.end(), w)),
                 ra.all_event_masks,
                 ra.all_event_masks & SubstructureRedirectMask ? "" : " (nobody redirects)");
        fail(std::string("kiv does not answer: a window mapped at the end was not adopted: ") +
             buf);
    }
    if (W.opt.ewmh) {
        // beside a fullscreen window a new one takes no focus (floatabove): a pager's
        // activation gives it
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(W.ctl, "_NET_ACTIVE_WINDOW", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;
        XSendEvent(W.ctl, rootwin(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XFlush(W.ctl);
    }
    if (!waitevent(W.ctl, W.opt.bound, adoptedandfocused, &w)) {
        fail("kiv does not answer: the probe window was adopted but never got the input focus");
    }
    return w;
}

void checkprobetiled(Window w) {
    press(0, XK_t);  // the layout may have been changed by the keys: tile the probe's monitor
    Probe p{w, nullptr};
    if (!waitevent(W.ctl, W.opt.bound, tiled, &p)) {
        Geom g = geom(w);
        fail("kiv does not answer: the probe window was adopted but not tiled; it is at " +
             std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.w) + "x" +
             std::to_string(g.h));
    }
    // Arrange every other monitor once, so that floating clients moved by requests come back.
    for (size_t i = 1; i < W.opt.screens.size(); i++) {
        press(0, XK_period);
        press(0, XK_t);
    }
    if (W.opt.screens.size() > 1) {
        press(0, XK_period);
    }
    if (!barrier()) {
        fail("kiv does not answer after the closing arrangement");
    }
}

// ---------------------------------------------------------------------------------------------
// Records against the server

void checklist(const std::vector<Window> &list) {
    std::vector<std::string> problems;
    std::set<Window> seen;
    for (Window w : list) {
        if (!seen.insert(w).second) {
            addproblem(problems, hex(w) + " is listed twice");
            continue;
        }
        Geom g = geom(w);
        const Win *k = known(w);
        if (!g.ok) {
            addproblem(problems, hex(w) + " is listed but does not exist");
        } else if (g.parent != rootwin()) {
            addproblem(problems, hex(w) + " is listed but is not a top-level window (parent " +
                                     hex(g.parent) + ")");
        } else if (!g.viewable && !minimised(w, k)) {
            addproblem(problems, hex(w) + " is listed but not mapped (WM_STATE " +
                                     std::to_string(wmstate(w)) + ")");
        } else if (g.inputonly) {
            addproblem(problems, hex(w) + " is listed but of class InputOnly");
        } else if ((!k || !k->statedirty) && wmstate(w) != NormalState && !minimised(w, k)) {
            addproblem(problems, hex(w) + " is listed but its WM_STATE is " +
                                     std::to_string(wmstate(w)) +
                                     (k ? "" : " (a window the clients no longer know)"));
        }
    }
    failon(problems, "_NET_CLIENT_LIST disagrees with the server:");
}

// Every mapped top-level window that is not override-redirect is managed: none is lost.
void checknonelost(const std::vector<Window> &list) {
    std::vector<std::string> problems;
    Window r, parent, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(W.ctl, rootwin(), &r, &parent, &kids, &n);
    for (unsigned i = 0; i < n; i++) {
        Geom g = geom(kids[i]);
        const Win *k = known(kids[i]);
        if (!g.ok || !g.viewable || g.override || g.inputonly || (k && k->tainted) ||
            (W.opt.ewmh && k && k->maybedock)) {
            continue;  // InputOnly windows and docks are mapped as asked and never managed
        }
        if (std::find(list.begin(), list.end(), kids[i]) == list.end()) {
            addproblem(problems, hex(kids[i]) + " is mapped but not managed (WM_STATE " +
                                     std::to_string(wmstate(kids[i])) + ")");
        }
    }
    if (kids) {
        XFree(kids);
    }
    failon(problems, "windows lost by kiv:");
}

bool intersects(const Geom &g, const Head &s) {
    long ow = g.w + 2L * g.bw, oh = g.h + 2L * g.bw;
    return g.x < s.x + s.w && g.x + ow > s.x && g.y < s.y + s.h && g.y + oh > s.y;
}

bool onamonitor(const Geom &g) {
    bool shown = false;
    for (const Head &s : W.opt.screens) {
        shown = shown || intersects(g, s);
    }
    return shown;
}

// Overlay, fullscreen and floating windows may place themselves anywhere.
bool placesitself(const Win *k) {
    return k && (k->overlay || k->sizeredirect || k->fullscreened || k->selfplaced);
}

// A managed window is either on screen, meeting a monitor, or hidden where kiv hides windows.
void checkplaces(const std::vector<Window> &list) {
    std::vector<std::string> problems;
    for (Window w : list) {
        const Win *k = known(w);
        Geom g = geom(w);
        if (!g.ok || placesitself(k)) {
            continue;
        }
        // kiv hides windows left of the screen, or right of it those too wide for the left
        bool hidden = g.x + g.w + 2L * g.bw <= 0 || g.x >= DisplayWidth(W.ctl, 0);
        bool shown = onamonitor(g);
        if (!hidden && !shown) {
            addproblem(problems, hex(w) +
                                     " is neither on a monitor nor hidden: " + std::to_string(g.x) +
                                     "," + std::to_string(g.y) + " " + std::to_string(g.w) + "x" +
                                     std::to_string(g.h) + " bw " + std::to_string(g.bw));
        }
    }
    failon(problems, "managed windows out of place:");
}

// ---------------------------------------------------------------------------------------------
// Quit

void checkreleased(const std::vector<Window> &list) {
    std::vector<std::string> problems;
    for (Window w : list) {
        Geom g = geom(w);
        const Win *k = known(w);
        if (!g.ok) {
            addproblem(problems, hex(w) + " was managed at quit and is gone");
            continue;
        }
        if (wmstate(w) != WithdrawnState) {
            addproblem(problems, hex(w) + " has WM_STATE " + std::to_string(wmstate(w)) +
                                     " after quit, not WithdrawnState");
        }
        // kiv shows every window before it lets it go, and moves each overlay (which it never
        // shows) into its monitor: a window that placed itself lies on a monitor too. Only a
        // window kiv placed by a border width its client asked for may lie off every monitor
        // with its own border back, and one whose client redirects its resizes keeps a size
        // kiv does not know.
        if (!(k && (k->ownborder || k->sizeredirect)) && !onamonitor(g)) {
            addproblem(problems, hex(w) + " was released where no monitor shows it: " +
                                     std::to_string(g.x) + "," + std::to_string(g.y) + " " +
                                     std::to_string(g.w) + "x" + std::to_string(g.h));
        }
        if (k && !k->bwdirty && !k->tainted && W.opt.strictbw && g.bw != k->ownbw) {
            addproblem(problems, hex(w) + " has border width " + std::to_string(g.bw) +
                                     " after quit, its own is " + std::to_string(k->ownbw) +
                                     (k->fullscreened ? " (it had asked for fullscreen)" : ""));
        }
    }
    Window focus;
    int revert;
    XGetInputFocus(W.ctl, &focus, &revert);
    if (focus != PointerRoot) {
        addproblem(problems, "the input focus is " + hex(focus) + " after quit, not PointerRoot");
    }
    if (!prop32(rootwin(), A("_NET_ACTIVE_WINDOW"), XA_WINDOW).empty()) {
        addproblem(problems, "_NET_ACTIVE_WINDOW is still set after quit");
    }
    failon(problems, "windows not released intact at quit:");
}

void checkstderr() {
    // The first report line that names what went wrong.
    static const char *const reports[] = {"kiv: fatal error",     "X Error of failed request",
                                          "ERROR: LeakSanitizer", "ERROR: AddressSanitizer",
                                          "runtime error:",       "UndefinedBehaviorSanitizer",
                                          "AddressSanitizer",     "XIO:",
                                          "Fatal IO error"};
    std::string err = readfile(W.kiverr);
    for (const char *r : reports) {
        size_t at = err.find(r);
        if (at != std::string::npos) {
            size_t from = err.rfind('\n', at);
            from = from == std::string::npos ? 0 : from + 1;
            fail("kiv's standard error has a report: " +
                 err.substr(from, err.find('\n', at) - from));
        }
    }
}

// Every monitor views a tag of its own choosing, so that windows on other tags are hidden on
// every monitor when kiv quits: it must show them all before it lets them go.
void hidetags() {
    for (size_t i = 0; i < W.opt.screens.size(); i++) {
        press(0, XK_period);
        press(0, static_cast<KeySym>(XK_2 + W.rng.below(7)));
    }
}

void quitandcheck(const std::vector<Window> &list) {
    hidetags();
    size_t managed = list.size();
    press(ShiftMask, XK_q);
    XFlush(W.inp);
    double t0 = now();
    watchdog("quit", W.opt.bound * 2);
    bool exited = waitkivexit(W.opt.bound);
    if (W.opt.quitwith > 0) {
        double took = now() - t0;
        printf("kiv-stress: quit with %zu windows managed took %.3f s\n", managed, took);
        if (exited && W.opt.quitwithin > 0 && took > W.opt.quitwithin) {
            fail("kiv took " + std::to_string(took) + " s to quit with " + std::to_string(managed) +
                 " windows managed");
        }
    }
    if (!exited) {
        Window r, child;
        int rx, ry, wx, wy;
        unsigned state = 0;
        XQueryPointer(W.ctl, rootwin(), &r, &child, &rx, &ry, &wx, &wy, &state);
        Window focus;
        int revert;
        XGetInputFocus(W.ctl, &focus, &revert);
        fail("kiv did not exit after Mod1+Shift+q (modifiers held or locked " + hex(state & 0xff) +
             ", the input focus " + hex(focus) + ")");
    }
    int st = W.kivstatus;
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        checkstderr();
        fail(WIFEXITED(st) ? "kiv exited with status " + std::to_string(WEXITSTATUS(st))
                           : "kiv was killed by signal " + std::to_string(WTERMSIG(st)));
    }
    checkstderr();
    checkreleased(list);
}

}  // namespace

void finalchecks() {
    watchdog("closing checks", W.opt.bound * 6);
    // Twice: a synthetic press still in kiv's queue at the first click starts its drag later.
    for (int i = 0; i < 2; i++) {
        endanydrag();
        if (!barrier()) {
            fail(kivalive() ? "kiv does not answer at the end of the run"
                            : "kiv ended during the run");
        }
    }
    if (W.opt.quitwith > 0) {
        populate(W.opt.quitwith);
    }
    Window p = probe();
    checkprobetiled(p);
    std::vector<Window> list = clientlist();
    checklist(list);
    checknonelost(list);
    checkplaces(list);
    if (!kivalive()) {
        fail("kiv ended during the closing checks");
    }
    quitandcheck(list);
    watchdog("done", 0);
}
