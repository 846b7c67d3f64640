// Attacks of many at once: a client floods the properties kiv reads on its windows while
// another client's new window waits to be managed, and a client lets go of hundreds of managed
// windows in one flush. Each bounds how long kiv takes to answer; the flood also bounds kiv's
// private memory.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "process.h"
#include "stress.h"

namespace {

Rng &R() {
    return W.rng;
}

// n new windows of connection conn, mapped; their class sends them to a tag that is not in
// view, as the bursts'.
std::vector<Window> hiddenwins(int conn, int n) {
    Display *d = W.conns[static_cast<size_t>(conn)].dpy;
    std::vector<Window> out;
    for (int i = 0; i < n; i++) {
        Win w;
        w.conn = conn;
        w.id = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 80, 0, 0, 0);
        XClassHint ch{const_cast<char *>("flood"), const_cast<char *>("Firefox")};
        XSetClassHint(d, w.id, &ch);
        XMapWindow(d, w.id);
        w.mapped = w.pendingmap = true;
        W.created++;
        W.wins.push_back(w);
        out.push_back(w.id);
    }
    return out;
}

// Destroys most of the windows again, their records with them (and those of the windows
// reparented into them).
void destroymost(Display *d, const std::vector<Window> &wins, int percent) {
    std::unordered_set<Window> gone;
    for (Window id : wins) {
        if (R().chance(percent)) {
            gone.insert(id);
            XDestroyWindow(d, id);
        }
    }
    std::erase_if(W.wins, [&](const Win &w) {
        return gone.count(w.id) || (w.parent != None && gone.count(w.parent));
    });
}

// kiv's private memory (heap, Xlib's queue), in KiB; 0 when it cannot be read.
long rssanon() {
    std::string st = readfile("/proc/" + std::to_string(W.kivpid) + "/status");
    size_t at = st.find("RssAnon:");
    return at == std::string::npos ? 0 : atol(st.c_str() + at + 8);
}

// One change of the flood: a title, both titles, the size hints or the hints, each with a new
// value; the first windows' titles are long and get one byte more.
void floodchange(Display *d, Window w, bool longtitle, long k) {
    static const Atom netname = A("_NET_WM_NAME"), utf8 = A("UTF8_STRING");
    char text[40];
    int len = snprintf(text, sizeof text, "flood %ld", k);
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    switch (k % 4) {
        case 0:
            XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8,
                            longtitle ? PropModeAppend : PropModeReplace, t, longtitle ? 1 : len);
            break;
        case 1:
            XChangeProperty(d, w, netname, utf8, 8, longtitle ? PropModeAppend : PropModeReplace, t,
                            longtitle ? 1 : len);
            break;
        case 2: {
            XSizeHints sh{};
            sh.flags = PMinSize | PResizeInc;
            sh.min_width = static_cast<int>(k % 90);
            sh.min_height = static_cast<int>(k % 70);
            sh.width_inc = sh.height_inc = static_cast<int>(k % 3);
            XSetWMNormalHints(d, w, &sh);
            break;
        }
        default: {
            XWMHints wh{};
            wh.flags = InputHint | (k % 8 == 3 ? XUrgencyHint : 0);
            wh.input = True;
            XSetWMHints(d, w, &wh);
            break;
        }
    }
}

void longtitles(Display *d, const std::vector<Window> &wins, size_t count) {
    std::string big(size_t{1} << 18, 't');
    const auto *t = reinterpret_cast<const unsigned char *>(big.data());
    for (size_t i = 0; i < count && i < wins.size(); i++) {
        XChangeProperty(d, wins[i], XA_WM_NAME, XA_STRING, 8, PropModeReplace, t,
                        static_cast<int>(big.size()));
        XChangeProperty(d, wins[i], A("_NET_WM_NAME"), A("UTF8_STRING"), 8, PropModeReplace, t,
                        static_cast<int>(big.size()));
    }
}

// Another client's window, watched from the control connection: kiv writes its WM_STATE when
// it manages it.
Window probewin(int conn) {
    Display *d = W.conns[static_cast<size_t>(conn)].dpy;
    Win w;
    w.conn = conn;
    w.id = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 120, 90, 0, 0, 0);
    XSync(d, False);
    XSelectInput(W.ctl, w.id, PropertyChangeMask);
    XSync(W.ctl, False);
    XMapWindow(d, w.id);
    XFlush(d);
    w.mapped = w.pendingmap = true;
    W.created++;
    W.wins.push_back(w);
    return w.id;
}

bool ismanaged(const XEvent &ev, const void *arg) {
    return ev.type == PropertyNotify && ev.xproperty.window == *static_cast<const Window *>(arg) &&
           ev.xproperty.atom == A("WM_STATE") && ev.xproperty.state == PropertyNewValue;
}

// Without waiting: whether the events read so far say the probe is managed.
bool managednow(Window probe) {
    XEvent ev;
    while (XPending(W.ctl)) {
        XNextEvent(W.ctl, &ev);
        if (ismanaged(ev, &probe)) {
            return true;
        }
    }
    return false;
}

std::string secs(double s) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.2f s", s);
    return buf;
}

// The barrier, which must answer within the flood bound; how long it took.
double answers(const std::string &after) {
    double t = now();
    if (!barrier()) {
        fail(kivalive() ? "hang: kiv does not answer after " + after : "kiv ended after " + after);
    }
    if (now() - t > W.opt.floodbound) {
        fail("kiv took " + secs(now() - t) + " to answer after " + after);
    }
    return now() - t;
}

}  // namespace

// A client changes the titles and hints of its windows tens of thousands of times as fast as it
// can; meanwhile another client maps a window. kiv must manage that window within the bound
// while the flood goes on or soon after, answer within it after the flood, and its private
// memory must stay below twice its figure before, with some room for the allocator.
void actpropflood() {
    Rng &r = R();
    int n = r.range(20, 150);
    if (W.opt.maxwindows - static_cast<int>(W.wins.size()) < n + 1) {
        return;
    }
    int conn = r.below(W.conns.size());
    int other = (conn + 1 + r.below(W.conns.size() - 1)) % static_cast<int>(W.conns.size());
    Display *d = W.conns[static_cast<size_t>(conn)].dpy;
    std::vector<Window> wins = hiddenwins(conn, n);
    size_t longs = r.chance(30) ? 4 : 0;
    longtitles(d, wins, longs);
    answers("its windows were mapped");
    long changes = r.range(10000, W.opt.floodchanges), before = rssanon(), peak = before;
    note("property flood: " + std::to_string(changes) + " changes on " + std::to_string(n) +
         " windows, another client's window mapped meanwhile");
    Window probe = None;
    double mapped = 0, managed = 0;
    for (long k = 0; k < changes; k++) {
        size_t i = static_cast<size_t>(k / 4) % wins.size();
        floodchange(d, wins[i], i < longs, k);
        if (k == changes / 4) {
            probe = probewin(other);
            mapped = now();
        }
        if (k % 512 == 0) {
            XFlush(d);
            peak = std::max(peak, rssanon());
            if (probe && !managed && managednow(probe)) {
                managed = now();
            }
        }
    }
    XSync(d, False);
    if (!managed &&
        !waitevent(W.ctl, std::max(0.0, mapped + W.opt.floodbound - now()), ismanaged, &probe)) {
        fail("another client's window was not managed within " + secs(W.opt.floodbound) +
             " of its map during a property flood");
    }
    managed = managed ? managed : now();
    if (managed - mapped > W.opt.floodbound) {
        fail("another client's window was managed " + secs(managed - mapped) +
             " after its map during a property flood");
    }
    double answered = answers("a property flood");
    peak = std::max(peak, rssanon());
    note("flood: the other window managed after " + secs(managed - mapped) + ", answered " +
         secs(answered) + " after the flood, private memory " + std::to_string(before) +
         " KiB, at most " + std::to_string(peak) + " KiB");
    if (before > 0 && peak > 2 * before + 16384) {
        fail("kiv's private memory grew from " + std::to_string(before) + " KiB to " +
             std::to_string(peak) + " KiB in a property flood");
    }
    destroymost(d, wins, 90);
}

#ifdef __SANITIZE_ADDRESS__
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// --ewmh: every client connection sends a pager's activations (source 2) of windows spread over
// eight desktops as fast as it can, each one viewing another tag; meanwhile another window is
// mapped. kiv must manage it within the bound, answer within it after the flood, and its
// private memory must stay below twice its figure before, with the same room as above and
// room for the events it reads ahead of a reply; nothing of its own may grow per activation.
void actactivationflood() {
    Rng &r = R();
    int n = r.range(8, 24);
    if (!W.opt.ewmh || W.opt.maxwindows - static_cast<int>(W.wins.size()) < n + 1) {
        return;
    }
    int conn = r.below(W.conns.size());
    Display *d = W.conns[static_cast<size_t>(conn)].dpy;
    std::vector<Window> wins = hiddenwins(conn, n);
    answers("its windows were mapped");
    auto message = [](Display *c, Window w, const char *type, long l0) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = A(type);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = l0;
        ev.xclient.data.l[1] = 2;  // the source, for the desktop's message too
        XSendEvent(c, DefaultRootWindow(c), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    };
    for (size_t i = 0; i < wins.size(); i++) {
        message(d, wins[i], "_NET_WM_DESKTOP", static_cast<long>(i % 8));
    }
    answers("its windows were moved to eight desktops");
    long sends = r.range(20000, std::max(20001, 5 * W.opt.floodchanges)), before = rssanon();
    long peak = before;
    note("activation flood: " + std::to_string(sends) + " activations of " + std::to_string(n) +
         " windows from every connection, another window mapped meanwhile");
    Window probe = None;
    double mapped = 0, managed = 0;
    for (long k = 0; k < sends; k++) {
        size_t c = static_cast<size_t>(k / 64) % W.conns.size();
        message(W.conns[c].dpy, wins[static_cast<size_t>(k * 7) % wins.size()],
                "_NET_ACTIVE_WINDOW", 2);
        if (k == sends / 4) {
            probe = probewin(static_cast<int>((static_cast<size_t>(conn) + 1) % W.conns.size()));
            mapped = now();
        }
        if (k % 64 == 63) {
            XFlush(W.conns[c].dpy);
        }
        if (k % 1024 == 0) {
            peak = std::max(peak, rssanon());
            if (probe && !managed && managednow(probe)) {
                managed = now();
            }
        }
    }
    syncall();
    if (!managed &&
        !waitevent(W.ctl, std::max(0.0, mapped + W.opt.floodbound - now()), ismanaged, &probe)) {
        fail("another client's window was not managed within " + secs(W.opt.floodbound) +
             " of its map during an activation flood");
    }
    managed = managed ? managed : now();
    if (managed - mapped > W.opt.floodbound) {
        fail("another client's window was managed " + secs(managed - mapped) +
             " after its map during an activation flood");
    }
    double answered = answers("an activation flood");
    peak = std::max(peak, rssanon());
    note("activations: the other window managed after " + secs(managed - mapped) + ", answered " +
         secs(answered) + " after the flood, private memory " + std::to_string(before) +
         " KiB, at most " + std::to_string(peak) + " KiB");
    // kiv reads what the server sent it before the reply to a request of its own (the probe's
    // adoption asks for its properties): at most every activation sent, as Xlib queues events
    long readahead = sends * static_cast<long>(sizeof(XEvent) + 2 * sizeof(void *)) / 1024;
    // under AddressSanitizer every freed event of Xlib's queue waits in its quarantine, and
    // each one allocated carries red zones: the bound is the plain and the emulated builds' to
    // check
    if (!sanitized && before > 0 && peak > 2 * before + 16384 + readahead) {
        fail("kiv's private memory grew from " + std::to_string(before) + " KiB to " +
             std::to_string(peak) + " KiB in an activation flood");
    }
    destroymost(d, wins, 90);
}

// --ewmh: hundreds of managed windows moved over eight desktops that are not in view by a
// pager's messages, one each; then another window is mapped. kiv must answer within the bound
// after the moves and manage the new window within it. Some of them stay for the quit.
void actspread() {
    Rng &r = R();
    int n = std::min(W.opt.maxwindows - static_cast<int>(W.wins.size()) - 1,
                     r.range(W.opt.burst / 4, W.opt.burst));
    if (!W.opt.ewmh || n <= 0) {
        return;
    }
    int conn = r.below(W.conns.size());
    Display *d = W.conns[static_cast<size_t>(conn)].dpy;
    std::vector<Window> wins = hiddenwins(conn, n);
    answers("its windows were mapped");
    note("spread " + std::to_string(n) + " windows over eight desktops");
    for (size_t i = 0; i < wins.size(); i++) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = wins[i];
        ev.xclient.message_type = A("_NET_WM_DESKTOP");
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 1 + static_cast<long>(i % 8);
        ev.xclient.data.l[1] = 2;
        XSendEvent(d, DefaultRootWindow(d), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    }
    double answered = answers("windows were spread over the desktops");
    Window probe = probewin((conn + 1) % static_cast<int>(W.conns.size()));
    double mapped = now();
    if (!waitevent(W.ctl, W.opt.floodbound, ismanaged, &probe)) {
        fail("a new window was not managed within " + secs(W.opt.floodbound) + " with " +
             std::to_string(n) + " windows spread over the desktops");
    }
    note("spread: answered after " + secs(answered) + ", a new window managed after " +
         secs(now() - mapped));
    destroymost(d, wins, 80);
}

// A client lets go of hundreds of its managed windows in one flush: it unmaps most, unmaps and
// maps again some, and reparents the rest into one of them. kiv must answer within the bound.
void actmassrelease() {
    Rng &r = R();
    int n = r.range(W.opt.burst / 6, W.opt.burst / 2);
    if (W.opt.maxwindows - static_cast<int>(W.wins.size()) < n) {
        return;
    }
    int conn = r.below(W.conns.size());
    Display *d = W.conns[static_cast<size_t>(conn)].dpy;
    std::vector<Window> wins = hiddenwins(conn, n);
    answers("its windows were mapped");
    note("let go of " + std::to_string(n - 1) +
         " managed windows at once: unmapped, mapped again, reparented");
    Window keep = wins.front();  // stays, and takes the reparented ones
    std::unordered_set<Window> unmapped, moved;
    for (size_t i = 1; i < wins.size(); i++) {
        int roll = r.below(100);
        if (roll < 85) {
            XUnmapWindow(d, wins[i]);
            unmapped.insert(wins[i]);
        }
        if (roll >= 70 && roll < 85) {
            XMapWindow(d, wins[i]);  // at once again: kiv may read both in one go
            unmapped.erase(wins[i]);
        } else if (roll >= 85) {
            XReparentWindow(d, wins[i], keep, 5, 5);
            moved.insert(wins[i]);
        }
    }
    for (Win &w : W.wins) {
        if (unmapped.count(w.id)) {
            w.mapped = false;
        } else if (moved.count(w.id)) {
            w.parent = keep;
            w.statedirty = true;  // released by the reparent: its WM_STATE is what kiv left
        }
    }
    double answered = answers("a client let go of " + std::to_string(n - 1) + " windows");
    note("let go: answered after " + secs(answered));
    destroymost(d, wins, 95);
}
