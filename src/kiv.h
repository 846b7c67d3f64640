// kiv's shared records, table types and display-wide state.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>

struct Drw;
struct Cur;
struct Fnt;
using Clr = struct _XftColor;

// The argument of every bound command; each command reads the one member it expects.
union Arg {
    int i;
    unsigned int ui;
    float f;
    const void *v;
};

struct Monitor;

struct Layout {
    const char *symbol;
    void (*arrange)(Monitor *);  // none: the floating layout
};

struct Rule {
    const char *klass;
    const char *instance;
    const char *title;
    unsigned int tags;
    int isfloating;
    int isoverlay;
    int monitor;
};

struct Key {
    unsigned int mod;
    KeySym keysym;
    void (*func)(const Arg *);
    Arg arg;
};

struct Button {
    unsigned int click;
    unsigned int mask;
    unsigned int button;
    void (*func)(const Arg *);
    Arg arg;
};

enum {
    ClickTagBar,
    ClickLayoutSymbol,
    ClickStatusText,
    ClickWindowTitle,
    ClickClientWindow,
    ClickRootWindow
};
enum { SchemeNormal, SchemeSelected };
enum { ColorFg, ColorBg, ColorBorder };
enum { CursorNormal, CursorResize, CursorMove, CursorLast };
enum { WMProtocols, WMDelete, WMState, WMTakeFocus, WMLast };
enum {
    NetSupported,
    NetWMName,
    NetWMState,
    NetWMCheck,
    NetWMFullscreen,
    NetActiveWindow,
    NetWMWindowType,
    NetWMWindowTypeDialog,
    NetClientList,
    NetLast
};

inline constexpr unsigned int TAGMASK = 0x1ff;

struct Client {
    char name[256];
    float mina, maxa;
    int x, y, w, h;
    int oldx, oldy, oldw, oldh;
    int basew, baseh, incw, inch, maxw, maxh, minw, minh;
    int bw, oldbw;
    int fullscreenbw;  // border width to restore when fullscreen ends
    unsigned int tags;
    int isfixed, isfloating, isurgent, neverfocus, oldstate, isfullscreen, isoverlay;
    int cantakefocus, candelete;  // WM_PROTOCOLS lists WM_TAKE_FOCUS, WM_DELETE_WINDOW
    // What the focus decided and the server is not told yet (focus.cpp): which of the border
    // colour and the button grabs, and whether those of a selected or a focused client.
    unsigned char tell;
    bool tellselected, tellfocused;
    unsigned long mapserial;    // the serial of kiv's request that mapped the window
    unsigned long urgentorder;  // when it last became urgent, in kiv's count of urgencies
    int isnotification;         // a notification window (floattypes): shown where it asks
    // What ewmh.cpp last wrote of the window's desktop and state (see there).
    long tolddesktop;
    unsigned char toldewmh;
    Client *next;
    Client *snext;
    Monitor *mon;
    Window win;
};

struct Monitor {
    char layoutsymbol[16];
    float mfact;
    int nmaster;
    int num;
    int bary;
    int mx, my, mw, mh;
    int wx, wy, ww, wh;
    unsigned int seltags;
    unsigned int sellt;
    unsigned int tagset[2];
    int showbar;
    int topbar;
    Client *clients;
    Client *sel;
    Client *stack;
    Monitor *next;
    Window barwin;
    const Layout *lt[2];
};

inline bool ISVISIBLE(const Client *c) {
    return c->tags & c->mon->tagset[c->mon->seltags];
}
inline int WIDTH(const Client *c) {
    return c->w + 2 * c->bw;
}
inline int HEIGHT(const Client *c) {
    return c->h + 2 * c->bw;
}

// Display-wide state, set up at start-up (wm.cpp).
extern Display *dpy;
extern int screen;
extern int sw, sh;
extern Window root;
extern Drw *drw;
extern Fnt *fontset;  // lives to the end of the process, so it is never freed
extern Clr **scheme;
extern Cur *cursor[CursorLast];
extern int running;
extern Atom wmatom[WMLast];
extern Atom netatom[NetLast];
extern int have_wmcheckwin;
extern Window wmcheckwin;

// The monitor list and the selected monitor (model.cpp).
extern Monitor *mons;
extern Monitor *selmon;
// The monitor of the last root motion served; none before the first (focus.cpp).
extern Monitor *motionmon;
