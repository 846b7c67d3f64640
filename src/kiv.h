// kiv's shared records, table types and display-wide state.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <vector>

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

// A command that scripts may send (the ctl switch): its name, and what the message's number
// is to it (CtlTags a tag mask, CtlStep a count of steps, CtlThousandths a fraction in
// thousandths, CtlLayout an index into layouts; CtlNone: none).
enum { CtlNone, CtlTags, CtlStep, CtlThousandths, CtlLayout };
struct CtlCommand {
    const char *name;
    void (*func)(const Arg *);
    int arg;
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
enum { WMProtocols, WMDelete, WMState, WMTakeFocus, WMClientLeader, WMLast };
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

// A window's place as the server holds it: position, size and border width.
struct Place {
    int x, y, w, h, bw;
    bool operator==(const Place &) const = default;
};

// What kiv last sent the server about one client window: the flush's shadow of it (defer.cpp).
struct Shadow {
    Place at;                // the geometry last configured, read at adoption, or reported
    unsigned long atserial;  // the serial of kiv's last request that configured it
    Place conf;              // the geometry of the last ConfigureNotify that kiv sent the client
    bool mapped;             // mapped by kiv
    signed char border;      // the scheme of the border colour last set; -1 none yet
    // the button grabs last set: 1 a focused client's, 0 an unfocused one's, -1 none yet, 2 a
    // focused client's whose lock variants changed since (to be set again)
    signed char grabs;
};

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
    // What kiv decided the server is to have, kept at once as every step decides it; the
    // flush sends what differs from `told`.
    Place at;         // where the window is to be: shown, hidden or parked
    bool placedue;    // `at` written since the last flush: what differs goes out
    bool mapped;      // the window is to be mapped
    bool configdue;   // its geometry changed: the client is to be told (ConfigureNotify)
    int border;       // the scheme of its border colour
    bool focusgrabs;  // the button grabs of a focused client, not of an unfocused one
    bool changed;     // any of the above written since the flush last took it (markchanged)
    Shadow told;
    unsigned int reread;      // the property slots changed since kiv last read them (fetch.h)
    unsigned long mapserial;  // the serial of kiv's request that mapped the window; 0: not yet
    // minimize: the serial of kiv's request that unmapped the minimised window, or of its
    // adoption when it came unmapped and minimised; 0: kiv never unmapped it
    unsigned long unmapserial;
    unsigned long urgentorder;  // when it last became urgent, in kiv's count of urgencies
    // WM_HINTS as kiv last read or wrote it (none: hashints false), and the urgency hint the
    // flush is to write into it
    XWMHints hints;
    bool hashints;
    bool hintdue, urgenthint;
    int isnotification;   // a notification window (floattypes): shown where it asks
    Window transientfor;  // WM_TRANSIENT_FOR as last read, when it named a managed window
    Window leader;        // WM_CLIENT_LEADER as read at adoption (floatabove)
    // What the client asked of its _NET_WM_STATE (states.cpp): attention (ewmhdesktops); above,
    // with its floating state from before, and the tags from before it was made sticky
    // (states); minimised, and when, in kiv's count of minimisations (minimize). The states
    // kiv keeps for it without acting on them (states), and whether they changed since the
    // flush last wrote the property.
    int attention, isabove, abovefloat, isminimized;
    unsigned int stickytags;
    unsigned long minimizedorder;
    Atom keptstates[12];
    unsigned char nkept;
    bool keptdue;
    // What ewmh.cpp last wrote of the window's desktop and _NET_WM_STATE (see there).
    long tolddesktop;
    unsigned char toldewmh;
    int toldextents;  // the border width last written in _NET_FRAME_EXTENTS, plus one; 0: none
    // The client list of its monitor and its focus stack, each linked both ways (the head's
    // prev and sprev none): a client leaves either where it lies.
    Client *next, *prev;
    Client *snext, *sprev;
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
    int docksdown;          // docks: togglebar released the space of the monitor's docks
    unsigned int toldview;  // the view whose desktops ewmh.cpp last told its clients
    Client *clients;
    Client *sel;
    Client *stack;
    Monitor *next;
    Window barwin;
    const Layout *lt[2];
};

inline bool ISVISIBLE(const Client *c) {
    return (c->tags & c->mon->tagset[c->mon->seltags]) && !c->isminimized;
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

// What kiv decided beyond each client's own record and has not sent yet (model.cpp); the
// flush (defer.cpp) sends it once kiv has nothing left to read.
struct Pending {
    // The input focus to give: None for none decided, the root, or a client's window; and
    // the clients to offer it by WM_TAKE_FOCUS, oldest first (messages: each one goes).
    Window focus = None;
    std::vector<Client *> takefocus;
    // ewmhdesktops: the window _NET_ACTIVE_WINDOW is to name, the selected and focused client's
    // whatever its input hint (None: the property goes), to be written when due, and what kiv
    // last wrote of it (told: something was written since kiv started).
    Window active = None;
    bool activedue = false;
    Window toldactive = None;
    bool activetold = false;
    // A restack decided since the last flush, and the last request kiv had made when it
    // was; the window whose map was decided after it.
    bool restacked = false;
    unsigned long restackdecided = 0;
    Window lastmapped = None;
    // The configure requests of windows not kiv's, carried out as asked, in order.
    struct Forward {
        Window win;
        unsigned int mask;
        XWindowChanges wc;
    };
    std::vector<Forward> forwards;
    // _NET_CLIENT_LIST is to be written anew, with these windows, or these appended to it.
    // clientorder: with the windows of the client lists as they are now, monitor by monitor,
    // which go into clientwins (empty meanwhile) before a list changes (model.h).
    bool clientlist = false;
    bool clientorder = false;
    std::vector<Window> clientwins;
    std::vector<Window> appended;
};
extern Pending pending;

// The input focus the flush last gave (the root or a client's window) and the serial of that
// request: a report of the focus that the server made before it carried the request out is
// out of date.
struct FocusTold {
    Window win = None;
    unsigned long serial = 0;
};
extern FocusTold focustold;

// The monitor list and the selected monitor (model.cpp).
extern Monitor *mons;
extern Monitor *selmon;
// The monitor of the last root motion served; none before the first (model.cpp).
extern Monitor *motionmon;
