// The window managers under test: kiv, the installed peers with minimal configurations of the
// benchmark's own under a temporary HOME, and the floor (no window manager at all).
#include <X11/Xatom.h>
#include <unistd.h>

#include <cstdio>

#include "bench.h"

// The peer's HOME (made once per run) and the environment every process of it gets.
static std::vector<std::string> peerenv(const std::string &name, const std::string &display,
                                        std::string *home) {
    *home = makedir(opts.workdir + "/" + name + "-home");
    makedir(*home + "/.config");
    makedir(*home + "/run");
    return {"HOME=" + *home, "XDG_CONFIG_HOME=" + *home + "/.config",
            "XDG_RUNTIME_DIR=" + *home + "/run", "DISPLAY=" + display, "SHELL=/bin/sh"};
}

// Ready when "_NET_SUPPORTED" is on the root (written after the redirect claim) and the event
// loop answers the barrier.
static bool waitready(Session &s, int maxms) {
    Atom supported = XInternAtom(s.dpy, "_NET_SUPPORTED", False);
    ns_t deadline = nowns() + ns_t(maxms) * 1000000;
    while (nowns() < deadline) {
        if (!alive(s.wm)) {
            return false;
        }
        Atom type = None;
        int format;
        unsigned long n, after;
        unsigned char *data = nullptr;
        XGetWindowProperty(s.dpy, s.root, supported, 0, 1, False, XA_ATOM, &type, &format, &n,
                           &after, &data);
        if (data) {
            XFree(data);
        }
        if (type != None) {
            return barrier(s, maxms);
        }
        pump(s, 20);
    }
    return false;
}

// The window manager's command line, behind the session's wrapper (valgrind) when it has one.
static std::vector<std::string> wmargv(const Session &s, std::vector<std::string> argv) {
    argv.insert(argv.begin(), s.wrapwm.begin(), s.wrapwm.end());
    return argv;
}

static bool kivavailable() {
    return !opts.kiv.empty() && access(opts.kiv.c_str(), X_OK) == 0;
}

static bool kivstart(Session &s, const std::string &display) {
    std::vector<std::string> env = peerenv(s.peer->name, display, &s.home);
    s.wm = spawn(wmargv(s, {s.peer->binary ? s.peer->binary : opts.kiv}), env, s.home + "/kiv.log",
                 true);
    return waitready(s, startms(s));
}

static bool bspwmavailable() {
    return !which("bspwm").empty() && !which("bspc").empty() && !which("sxhkd").empty();
}

static constexpr const char bspwmrc[] = R"(#!/bin/sh
bspc monitor -d 1 2
bspc config border_width 0
bspc config window_gap 0
bspc config focus_follows_pointer false
touch "$HOME/bspwm-ready"
)";

static constexpr const char sxhkdrc[] = R"(alt + {1,2}
	bspc desktop -f ^{1,2}
alt + j
	bspc node -f next.local.window
alt + m
	bspc desktop -l monocle
alt + t
	bspc desktop -l tiled
alt + F12
	touch "$HOME/sxhkd-ready"
)";

// Presses Mod1+F12 until the hotkey daemon runs the command bound to it.
static bool sxhkdready(Session &s, const std::string &marker) {
    ns_t deadline = nowns() + ns_t(startms(s)) * 1000000;
    while (nowns() < deadline) {
        presskey(s, "F12");
        for (int i = 0; i < 10; i++) {
            pump(s, 10);
            if (fileexists(marker)) {
                return true;
            }
        }
    }
    return false;
}

static bool bspwmstart(Session &s, const std::string &display) {
    std::vector<std::string> env = peerenv("bspwm", display, &s.home);
    env.push_back("BSPWM_SOCKET=" + s.home + "/run/bspwm.sock");
    makedir(s.home + "/.config/bspwm");
    makedir(s.home + "/.config/sxhkd");
    writefile(s.home + "/.config/bspwm/bspwmrc", bspwmrc, true);
    writefile(s.home + "/.config/sxhkd/sxhkdrc", sxhkdrc);
    unlink((s.home + "/bspwm-ready").c_str());
    unlink((s.home + "/sxhkd-ready").c_str());
    s.wm = spawn(wmargv(s, {"bspwm"}), env, s.home + "/bspwm.log", true);
    if (!waitready(s, startms(s))) {
        return false;
    }
    for (ns_t end = nowns() + ns_t(startms(s)) * 1000000; !fileexists(s.home + "/bspwm-ready");) {
        if (nowns() > end) {
            return false;
        }
        pump(s, 10);
    }
    if (!barrier(s, 5000)) {
        return false;
    }
    // The hotkey daemon is not counted: it talks to the server directly, or, when the window
    // manager is behind the proxy, through a proxy of its own that has the same delay.
    env[3] = numstr("DISPLAY=:", s.display);
    if (s.proxy) {
        int pd = -1;
        s.helperproxy = startproxy(s.display, &pd);
        if (!s.helperproxy) {
            return false;
        }
        env[3] = numstr("DISPLAY=:", pd);
    }
    s.helper =
        spawn({"sxhkd", "-c", s.home + "/.config/sxhkd/sxhkdrc"}, env, s.home + "/sxhkd.log", true);
    return sxhkdready(s, s.home + "/sxhkd-ready") && quiesce(
                                                         s, [] { return true; }, 10);
}

static bool i3available() {
    return !which("i3").empty();
}

static constexpr const char i3config[] = R"(# i3 config file (v4)
font pango:DejaVu Sans Mono 8
focus_follows_mouse no
default_border none
default_floating_border none
bindsym Mod1+1 workspace number 1
bindsym Mod1+2 workspace number 2
bindsym Mod1+j focus next
bindsym Mod1+m layout tabbed
bindsym Mod1+t layout splith
)";

static bool i3start(Session &s, const std::string &display) {
    std::vector<std::string> env = peerenv("i3", display, &s.home);
    makedir(s.home + "/.config/i3");
    writefile(s.home + "/.config/i3/config", i3config);
    s.wm = spawn(wmargv(s, {"i3", "-c", s.home + "/.config/i3/config"}), env, s.home + "/i3.log",
                 true);
    return waitready(s, startms(s)) && quiesce(
                                           s, [] { return true; }, 10);
}

static bool openboxavailable() {
    return !which("openbox").empty();
}

// No decorations, no margins, no pop-ups; new windows get the focus, the pointer does not move
// it. openbox has no tiling layouts: its layout change is not measured.
static constexpr const char openboxrc[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <theme><keepBorder>no</keepBorder><animateIconify>no</animateIconify></theme>
  <desktops><number>2</number><firstdesk>1</firstdesk><popupTime>0</popupTime></desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <keyboard>
    <keybind key="A-1"><action name="GoToDesktop"><to>1</to></action></keybind>
    <keybind key="A-2"><action name="GoToDesktop"><to>2</to></action></keybind>
    <keybind key="A-j"><action name="NextWindow"><interactive>no</interactive><dialog>none</dialog><bar>no</bar></action></keybind>
  </keyboard>
  <mouse></mouse>
  <menu></menu>
  <applications><application class="*"><decor>no</decor></application></applications>
</openbox_config>
)";

static bool openboxstart(Session &s, const std::string &display) {
    std::vector<std::string> env = peerenv("openbox", display, &s.home);
    makedir(s.home + "/.config/openbox");
    std::string rc = s.home + "/.config/openbox/rc.xml";
    writefile(rc, openboxrc);
    s.wm = spawn(wmargv(s, {"openbox", "--config-file", rc}), env, s.home + "/openbox.log", true);
    return waitready(s, startms(s)) && quiesce(
                                           s, [] { return true; }, 10);
}

static bool flooravailable() {
    return true;
}

static constexpr Peer peertable[] = {
    {"kiv", kivavailable, kivstart, "the binary under test, no configuration"},
    {"bspwm", bspwmavailable, bspwmstart,
     "desktops 1 2, border 0, gap 0; keys through sxhkd (alt+1/2, alt+j, alt+m/t); adopts "
     "no window that exists when it starts",
     nullptr, true, false},
    {"i3", i3available, i3start,
     "no bar, no borders, focus_follows_mouse no; Mod1+1/2, Mod1+j focus next, Mod1+m tabbed "
     "/ Mod1+t splith"},
    {"openbox", openboxavailable, openboxstart,
     "no decorations, no margins, focusNew, no focus follows mouse; A-1/2, A-j; no layouts",
     nullptr, false},
    {"floor", flooravailable, nullptr, "no window manager: the X server alone"},
};

bool iskiv(const std::string &name) {
    return name.rfind("kiv", 0) == 0;
}

// The variants (--also NAME=PATH) run right after kiv, in the same interleaving.
std::span<const Peer> peers() {
    static std::vector<Peer> all;
    if (all.empty()) {
        all.push_back(peertable[0]);
        for (const auto &[name, path] : opts.variants) {
            all.push_back(
                {name.c_str(), kivavailable, kivstart, "a kiv build to compare", path.c_str()});
        }
        all.insert(all.end(), std::begin(peertable) + 1, std::end(peertable));
    }
    return all;
}
