// Restart in place: kiv with keepstate (the build with every switch on, beside the kiv under
// test) manages n windows spread over the nine tags; Mod1+Shift+r, and the time until the last
// window is back where it was.
#include <X11/keysym.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench.h"

namespace {

// A pager's request to move window w to desktop d (the build has ewmhdesktops on).
void todesktop(Session &s, Window w, long d) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(s.dpy, "_NET_WM_DESKTOP", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = d;
    ev.xclient.data.l[1] = 2;
    XSendEvent(s.dpy, s.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

struct Seen {
    int x, y, w, h;
    bool shown;
    bool operator==(const Seen &) const = default;
};

std::vector<Seen> seen(Session &s) {
    std::vector<Seen> v;
    for (size_t i = 0; i < s.wins.size(); i++) {
        Seen one{};
        rootgeom(s, i, &one.x, &one.y, &one.w, &one.h);
        one.shown = shown(s, i);
        v.push_back(one);
    }
    return v;
}

}  // namespace

void runrestart(Results &r, const Peer *p, int n) {
    if (std::string(p->name) != "kiv") {
        return;  // the one build with keepstate, once
    }
    std::string binary = std::filesystem::path(opts.kiv).parent_path() / "kiv-allswitches";
    if (!fileexists(binary)) {
        return;  // built beside kiv by scripts/bench.sh
    }
    Peer keep = *p;
    keep.name = "kiv-allswitches";
    keep.binary = binary.c_str();
    Session s;
    std::string tag = numstr("/", n);
    if (!opensession(s, &keep, false)) {
        problem(r, s, "restart" + tag + ": could not start");
        return;
    }
    for (int i = 0; i < n; i++) {
        mkwin(s);
    }
    mapwins(s, 0, size_t(n));
    if (!quiesce(
            s, [&] { return allof(s, 0, size_t(n), &Win::mapped, true); }, timeoutfor(n))) {
        problem(r, s, "restart" + tag + ": the windows were not adopted in time");
        return;
    }
    for (int i = 0; i < n; i++) {
        todesktop(s, s.wins[size_t(i)].id, i % 9);
    }
    XFlush(s.dpy);
    calm(s);
    std::vector<Seen> before = seen(s);
    pid_t pid = wmpid(s);

    ns_t t0 = nowns();
    pressshifted(s, XK_r);
    // the windows are let go and adopted again: done once they are as before and all is calm
    bool back = quiesce(
        s, [&] { return s.lastroot > t0 && seen(s) == before; }, timeoutfor(n));
    if (!back || !alive(s.wm) || wmpid(s) != pid) {
        problem(r, s, "restart" + tag + ": the windows did not come back as they were");
        return;
    }
    addsample(r, "restart" + tag, s, lastms(s, 0, size_t(n), t0));
}
