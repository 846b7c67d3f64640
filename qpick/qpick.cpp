// qpick: a menu for X. Reads items from standard input, one per line, shows them in a window
// across the top of a monitor, filters them as the user types and prints the one chosen.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xinerama.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "drw.h"
#include "qpick.h"
#include "text.h"
#include "util.h"
#include "xutil.h"

Options opt;
Menu menu;

Display *dpy;
int screen;
Window root, win;
XIC xic;
Drw *drw;
Clr *schemes[SchemeLast];
unsigned int bh, lrpad;
unsigned int mw, mh;

namespace {

XIM xim;
Window oldfocus = None;
int oldrevert = RevertToPointerRoot;
int (*xlibhandler)(Display *, XErrorEvent *);

constexpr const char usage[] =
    "usage: qpick [-a] [-b] [-i] [-v] [-o] [-n] [-M] [-P] [-l lines] [-m monitor]\n"
    "             [-p prompt] [-ms message] [-si line | -st text] [-k key]...\n"
    "             [-fn font] [-nb colour] [-nf colour] [-sb colour] [-sf colour]";

[[noreturn]] void badusage() {
    die("%s", usage);
}

// A decimal number from 0 to INT_MAX, or -1.
int number(const char *s) {
    if (!*s) {
        return -1;
    }
    int v = 0;
    for (const char *p = s; *p; p++) {
        if (*p < '0' || *p > '9' || v > (0x7fffffff - (*p - '0')) / 10) {
            return -1;
        }
        v = v * 10 + (*p - '0');
    }
    return v;
}

// kiv passes the monitor as one character, '0' plus its number, so ':' stands for 10.
int monitor(const char *s) {
    int n = number(s);
    if (n < 0 && s[0] > '9' && !s[1]) {
        n = static_cast<unsigned char>(s[0]) - '0';
    }
    if (n < 0) {
        die("qpick: -m takes a monitor number, not '%s'", s);
    }
    return n;
}

// An option with its value v; false for an unknown option.
bool setoption(const char *a, const char *v) {
    if (!strcmp(a, "-l")) {
        if ((opt.lines = number(v)) < 0) {
            die("qpick: -l takes a number of lines, not '%s'", v);
        }
    } else if (!strcmp(a, "-m")) {
        opt.mon = monitor(v);
    } else if (!strcmp(a, "-ms")) {
        opt.message = v;
    } else if (!strcmp(a, "-si")) {
        if ((opt.selindex = number(v)) < 0) {
            die("qpick: -si takes a line number, not '%s'", v);
        }
    } else if (!strcmp(a, "-st")) {
        opt.seltext = v;
    } else if (!strcmp(a, "-k")) {
        if (!addexitkey(v)) {
            die("qpick: -k takes a key such as Alt+1 or Control+Return, not '%s'", v);
        }
    } else if (!strcmp(a, "-p")) {
        opt.prompt = v;
    } else if (!strcmp(a, "-fn")) {
        opt.font = v;
    } else if (!strcmp(a, "-nb")) {
        opt.colors[SchemeNorm][ColBg] = v;
    } else if (!strcmp(a, "-nf")) {
        opt.colors[SchemeNorm][ColFg] = v;
    } else if (!strcmp(a, "-sb")) {
        opt.colors[SchemeSel][ColBg] = v;
    } else if (!strcmp(a, "-sf")) {
        opt.colors[SchemeSel][ColFg] = v;
    } else {
        return false;
    }
    return true;
}

void parseargs(int argc, char *argv[]) {
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!strcmp(a, "-v")) {
            puts(VERSION);
            exit(0);
        } else if (!strcmp(a, "-b")) {
            opt.bottom = true;
        } else if (!strcmp(a, "-i")) {
            opt.fold = true;
        } else if (!strcmp(a, "-o")) {
            opt.onlyitems = true;
        } else if (!strcmp(a, "-n")) {
            opt.index = true;
        } else if (!strcmp(a, "-M")) {
            opt.multi = true;
        } else if (!strcmp(a, "-P")) {
            opt.password = true;
        } else if (!strcmp(a, "-a")) {
            opt.atonce = true;
        } else if (i + 1 < argc && setoption(a, argv[i + 1])) {
            i++;
        } else {
            badusage();  // an unknown option, or one that lacks its value
        }
    }
    if (opt.selindex >= 0 && opt.seltext) {
        die("qpick: -si and -st cannot be given together");
    }
}

// Errors of the requests that may name a window gone meanwhile are ignored; the rest end
// the program as Xlib would.
int xerror(Display *d, XErrorEvent *ee) {
    if (ee->request_code == X_SetInputFocus || ee->request_code == X_ConvertSelection) {
        return 0;
    }
    return xlibhandler(d, ee);
}

void loadfont() {
    const char *font = opt.font ? opt.font : defaultfont;
    if (!drw_fontset_open(drw, font)) {
        die("qpick: cannot load font '%s'", font);
    }
    lrpad = drw->fonts->h;
    bh = drw->fonts->h + 2;
}

void loadcolours() {
    Colormap cmap = DefaultColormap(dpy, screen);
    for (int s = 0; s < SchemeLast; s++) {
        const char *names[2];
        for (int c = 0; c < 2; c++) {
            names[c] = opt.colors[s][c] ? opt.colors[s][c] : defaultcolors[s][c];
            XColor xc;
            if (!XParseColor(dpy, cmap, names[c], &xc)) {
                die("qpick: cannot parse colour '%s'", names[c]);
            }
        }
        schemes[s] = drw_scm_create(drw, names, 2);
    }
}

struct Area {
    int x, y;
    unsigned int w, h;
};

// The monitor as kiv numbers them: the distinct Xinerama screens in order; -m names one, and
// otherwise (or when it names none) the one with the pointer. Without Xinerama, the screen.
Area monitorarea() {
    Area a{0, 0, static_cast<unsigned int>(DisplayWidth(dpy, screen)),
           static_cast<unsigned int>(DisplayHeight(dpy, screen))};
    int n = 0;
    XPtr<XineramaScreenInfo> info(XineramaIsActive(dpy) ? XineramaQueryScreens(dpy, &n) : nullptr);
    if (!info || n <= 0) {
        return a;
    }
    std::vector<XineramaScreenInfo> mons;
    for (int i = 0; i < n; i++) {
        const XineramaScreenInfo &s = info.get()[i];
        bool seen = false;
        for (const XineramaScreenInfo &m : mons) {
            seen |= m.x_org == s.x_org && m.y_org == s.y_org && m.width == s.width &&
                    m.height == s.height;
        }
        if (!seen) {
            mons.push_back(s);
        }
    }
    size_t pick = 0;
    if (opt.mon >= 0 && static_cast<size_t>(opt.mon) < mons.size()) {
        pick = static_cast<size_t>(opt.mon);
    } else {
        Window dw;
        int px = 0, py = 0, di;
        unsigned int du;
        XQueryPointer(dpy, root, &dw, &dw, &px, &py, &di, &di, &du);
        for (size_t i = 0; i < mons.size(); i++) {
            const XineramaScreenInfo &m = mons[i];
            if (px >= m.x_org && px < m.x_org + m.width && py >= m.y_org &&
                py < m.y_org + m.height) {
                pick = i;
                break;
            }
        }
    }
    const XineramaScreenInfo &m = mons[pick];
    return {m.x_org, m.y_org, static_cast<unsigned int>(m.width),
            static_cast<unsigned int>(m.height)};
}

void openinput() {
    if (!XSetLocaleModifiers("") || !(xim = XOpenIM(dpy, nullptr, nullptr, nullptr))) {
        // the input method that XMODIFIERS names is not running: the built-in one
        XSetLocaleModifiers("@im=none");
        xim = XOpenIM(dpy, nullptr, nullptr, nullptr);
    }
    if (!xim) {
        die("qpick: cannot open an input method");
    }
    xic = XCreateIC(xim, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, win,
                    XNFocusWindow, win, nullptr);
    if (!xic) {
        die("qpick: cannot create an input context");
    }
}

// The window's place and size, known before it is made: what a page holds.
Area placewindow() {
    Area a = monitorarea();
    auto lines = static_cast<unsigned int>(opt.lines);
    unsigned int above = 1 + messagerows();  // the input, and the message
    lines = std::min(lines, a.h / bh >= above ? a.h / bh - above : 0);
    opt.lines = static_cast<int>(lines);
    mw = a.w;
    mh = (lines + above) * bh;
    int y = opt.bottom ? a.y + static_cast<int>(a.h) - static_cast<int>(mh) : a.y;
    return {a.x, y, mw, mh};
}

void createwindow(Area a) {
    XSetWindowAttributes swa{};
    swa.override_redirect = True;
    swa.background_pixel = schemes[SchemeNorm][ColBg].pixel;
    swa.event_mask =
        ExposureMask | KeyPressMask | ButtonPressMask | VisibilityChangeMask | FocusChangeMask;
    win = XCreateWindow(dpy, root, a.x, a.y, mw, mh, 0, CopyFromParent, CopyFromParent,
                        CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &swa);
    XClassHint ch = {const_cast<char *>("qpick"), const_cast<char *>("qpick")};
    XSetClassHint(dpy, win, &ch);
    XStoreName(dpy, win, "qpick");
    XMapRaised(dpy, win);
    drw_resize(drw, mw, mh);
    drawmenu();
}

// A key of the binding that started qpick may still be held, with its grab: retry for about
// a second.
void grabkeyboard() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        if (XGrabKeyboard(dpy, root, True, GrabModeAsync, GrabModeAsync, CurrentTime) ==
            GrabSuccess) {
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            die("qpick: cannot grab keyboard");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The pointer too, so that a click outside the window comes here and cancels the menu. Not
// fatal: without it the menu still works, only clicks outside go elsewhere.
void grabpointer() {
    XGrabPointer(dpy, win, True, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                 CurrentTime);
}

void takefocus() {
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    XSetICFocus(xic);
}

void handle(XEvent *ev) {
    if (XFilterEvent(ev, win)) {
        return;
    }
    switch (ev->type) {
        case KeyPress:
            userchose();
            keypress(&ev->xkey);
            break;
        case ButtonPress:
            userchose();
            buttonpress(&ev->xbutton);
            break;
        case Expose:
            if (ev->xexpose.count == 0) {
                drw_map(drw, win, 0, 0, mw, mh);
            }
            break;
        case FocusOut:
            // someone took the focus while the keyboard is ours: take it back
            if (ev->xfocus.mode == NotifyNormal || ev->xfocus.mode == NotifyWhileGrabbed) {
                takefocus();
            }
            break;
        case MappingNotify:
            XRefreshKeyboardMapping(&ev->xmapping);
            break;
        case SelectionNotify:
            if (ev->xselection.property != None) {
                paste();
            }
            break;
        case VisibilityNotify:
            if (ev->xvisibility.state != VisibilityUnobscured) {
                XRaiseWindow(dpy, win);
            }
            break;
        default:
            break;
    }
}

// What standard input has (one read), then the events: the keyboard waits for no more than
// one read of the input, and what was there before a key is matched before it.
void run() {
    for (;;) {
        drawdue();
        pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {inputfd(), POLLIN, 0}};
        nfds_t n = inputfd() >= 0 ? 2 : 1;
        // XPending flushes, and events that Xlib has read already are not on the socket
        int wait = XPending(dpy) ? 0 : drawwait();
        if (poll(fds, n, wait) < 0 && errno != EINTR) {
            die("qpick: cannot wait for events:");
        }
        if (n == 2 && fds[1].revents) {
            readmore();
        }
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            handle(&ev);
        }
    }
}

}  // namespace

void finish(int status, std::string_view out, bool print) {
    XUngrabKeyboard(dpy, CurrentTime);
    XUngrabPointer(dpy, CurrentTime);
    if (oldfocus != None) {
        XSetInputFocus(dpy, oldfocus, oldrevert, CurrentTime);
    }
    XDestroyIC(xic);
    XCloseIM(xim);
    XDestroyWindow(dpy, win);
    for (Clr *s : schemes) {
        free(s);
    }
    freetext();
    drw_fontset_free(drw->fonts);
    drw_free(drw);
    XCloseDisplay(dpy);
    if (print) {
        fwrite(out.data(), 1, out.size(), stdout);
        putchar('\n');
        if (fflush(stdout) == EOF) {
            die("qpick: cannot write the choice:");
        }
    }
    exit(status);
}

int main(int argc, char *argv[]) {
    parseargs(argc, argv);
    if (!setlocale(LC_CTYPE, "") || !XSupportsLocale()) {
        fputs("qpick: no locale support\n", stderr);
    }
    if (!(dpy = XOpenDisplay(nullptr))) {
        die("qpick: cannot open display");
    }
    screen = DefaultScreen(dpy);
    root = RootWindow(dpy, screen);
    xlibhandler = XSetErrorHandler(xerror);
    drw = drw_create(dpy, screen, root, 1, 1);
    loadfont();
    loadcolours();
    Area a = placewindow();
    if (!opt.password) {
        startinput(STDIN_FILENO);  // a secret is typed, never matched against items
    }
    match();
    readfirst();
    XGetInputFocus(dpy, &oldfocus, &oldrevert);  // a reply: the focus to give back
    createwindow(a);
    grabkeyboard();
    grabpointer();
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    XFlush(dpy);
    // Loading the input method (its compose table) takes longer than all of the above: the
    // menu shows first, and keys typed meanwhile wait in the queue of the grabbed keyboard.
    openinput();
    XSetICFocus(xic);
    run();
    return 1;
}
