// kiv's configuration, compiled in. To apply a change to the kiv you run, edit this file and
// run, from the top of the source tree,
//     scripts/install.sh
// It rebuilds kiv and installs it as a Debian package over the kiv installed, also while it
// runs (without root it builds the package and prints the command that installs it). Quit kiv
// with Mod1+Shift+q, or log out and in, to run the new one. scripts/try.sh tries a change out
// in a window without installing it.
#pragma once

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "actions.h"
#include "kiv.h"

// clang-format off

// appearance
inline constinit unsigned int borderpx = 0;  // border width of every window (tests set it)
inline constexpr unsigned int snap = 32;     // snap distance of dragged windows, in pixels
inline constexpr int bh = 0;                 // bar height: kiv draws no bar
inline constexpr const char *fonts[] = {"monospace:size=10"};
inline constexpr const char qpickfont[] = "monospace:size=10";
inline constexpr const char col_gray1[] = "#222222";
inline constexpr const char col_gray2[] = "#444444";
inline constexpr const char col_gray3[] = "#bbbbbb";
inline constexpr const char col_gray4[] = "#eeeeee";
inline constexpr const char col_cyan[] = "#005577";
inline constexpr const char *colors[][3] = {
    //               fg         bg         border
    /* SchemeNormal */   {col_gray3, col_gray1, col_gray2},
    /* SchemeSelected */ {col_gray4, col_cyan,  col_cyan},
};

// Desktop integration. Each switch is 0 (off) or 1 (on); off leaves kiv as it is without it.
// The switches are variables so that the tests can flip them before kiv starts.

// Bars and pagers: publish the tags as desktops (_NET_NUMBER_OF_DESKTOPS, _NET_DESKTOP_NAMES,
// _NET_CURRENT_DESKTOP, _NET_WM_DESKTOP, _NET_CLIENT_LIST_STACKING, _NET_WORKAREA,
// _NET_DESKTOP_VIEWPORT, _NET_DESKTOP_GEOMETRY, _NET_WM_STATE_HIDDEN on hidden windows) and
// answer the pagers' requests to view a tag, to move a window to a tag and to close a window;
// _NET_ACTIVE_WINDOW names the selected window whatever its input hint (none for an overlay);
// a program's _NET_WM_STATE_DEMANDS_ATTENTION is urgency, and urgency is published as it.
// A desktop lies on the monitor that shows its tag (its viewport is that monitor's origin) and
// is viewed there when a pager asks; the current desktop is the focused window's tag in view.
inline constinit int ewmhdesktops = 0;

// Activation: a _NET_ACTIVE_WINDOW request of a pager or of a user's tool (source 2, or 0 from
// an old tool such as wmctrl) views the window's tags on its monitor and focuses it; an
// application's request (source 1) only marks the window urgent, as it does with the switch off.
inline constinit int activation = 0;

// Window types: splash, utility, toolbar and menu windows float as dialogs do; notification
// windows are overlays on every tag: shown where they ask, selected without the keyboard focus.
inline constinit int floattypes = 0;

// Floating above tiled: after every arrangement and restack, the floating windows of a monitor
// (dialogs, transients, windows a rule floats) lie above its tiled windows, the selected one on
// top of them, and its fullscreen windows above all of them but their own (a transient of a
// fullscreen window, of its transients or of its WM_HINTS window group, which also takes the
// focus); only overlays lie higher. Another program's new window beside a selected fullscreen
// window, or beside its own window selected, goes below it, takes no focus and is marked
// urgent. A dock that asks to be above (_NET_WM_STATE_ABOVE when it maps) lies with the
// overlays. kiv raises no window above the override-redirect windows at the top (menus,
// tooltips, notification popups). The windows move only when that order is broken: a new
// tiled window goes below them.
inline constinit int floatabove = 0;

// Docks and reserved screen edges: a window of type _NET_WM_WINDOW_TYPE_DOCK (a bar, a panel)
// is mapped as it asks and left alone: never focused, not in _NET_CLIENT_LIST, kept above the
// tiled windows of its monitor (below the floating ones with floatabove). Its
// _NET_WM_STRUT_PARTIAL, or else _NET_WM_STRUT, reserves that edge of the monitor it lies on:
// tiled and monocle windows and new windows keep out of it; fullscreen windows cover it. Each
// edge reserves at most a quarter of its monitor. togglebar (Mod+b) releases the selected
// monitor's reserved space and lowers its docks below its windows, and restores both.
inline constinit int docks = 0;

// Control from scripts: kiv keeps its state in the root property _KIV_STATE, a line for each
// monitor (`xprop -spy -root _KIV_STATE`, or `kivc watch`), and runs a command of ctlcommands
// below that a _KIV_COMMAND client message names (`kivc view 4`).
inline constinit int ctl = 0;

// Restart in place: Mod1+Shift+r (keepstatekeys below) saves where every window is, its tags,
// monitor, floating state and geometry and fullscreen state, and each monitor's view, layouts,
// mfact and nmaster, in X properties, then executes kiv again by the name it was started with:
// the kiv that scripts/install.sh just installed takes over with the arrangement as it was.
inline constinit int keepstate = 0;

// Centred floating windows: a floating window that gives no position of its own (at 0,0, with
// neither USPosition nor PPosition in its size hints) is centred on the window it is transient
// for, else on its monitor's window area; one that the program placed stays where it asked.
// A new floating window that would then hide another floating window completely (two dialogs
// in a row, centred by kiv or by their toolkit) moves down and right from there, a step at a
// time, until it hides none, or as few as it can. A position the user gave is kept.
inline constinit int centerfloat = 0;

// Window requests of the EWMH: a floating window moves and resizes as _NET_MOVERESIZE_WINDOW
// asks, as it does on a configure request, and _NET_WM_MOVERESIZE (a program's own title bar,
// dragged) starts kiv's own move or resize drag, which its cancel ends.
inline constinit int moveresize = 0;

// Frame extents: kiv answers _NET_REQUEST_FRAME_EXTENTS and keeps _NET_FRAME_EXTENTS on every
// window, its border width on each side, for the programs that size themselves by it.
inline constinit int frameextents = 0;

// Window states: kiv keeps the states a program put into _NET_WM_STATE that kiv does not act on
// (skip taskbar, skip pager and any other) and writes them back beside its own;
// _NET_WM_STATE_ABOVE makes a window float (above the tiled ones with floatabove) and
// _NET_WM_STATE_STICKY puts it on every tag, each added, removed and toggled by the
// _NET_WM_STATE messages (wmctrl -b add,above).
inline constinit int states = 0;

// Minimising: WM_CHANGE_STATE iconic (xdotool windowminimize, a task bar's iconify click) or a
// _NET_WM_STATE_HIDDEN add hides a window: off its tags' view and out of the tile, WM_STATE
// iconic and _NET_WM_STATE_HIDDEN set, the window unmapped, the focus moved on. An activation,
// the program mapping it again, a _NET_WM_STATE_HIDDEN remove, or Mod1+Shift+n (minimizekeys
// below: the window minimised last, its tags viewed) shows it again. A window that asks to
// start iconic starts minimised.
inline constinit int minimize = 0;

// Where a new window goes in its monitor's client list, the order the tile follows: 0 at the
// head, as the master; 1 first of the stack, after the master area (the master stays); 2 right
// after the selected window; 3 at the end. The focus stack is the same whatever the value.
inline constinit int attachat = 0;

// tagging
inline constexpr const char *tags[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};

inline constexpr Rule rules[] = {
    // class          instance  title    tags mask  isfloating  isoverlay  monitor
    {"Gimp",          nullptr,  nullptr, 0,         1,          0,         -1},
    {"Firefox",       nullptr,  nullptr, 1 << 8,    0,          0,         -1},
    {"xterm",         nullptr,  nullptr, 0,         0,          0,         -1},
    {"run.py",        nullptr,  nullptr, 0,         1,          0,         -1},
    {"Tavrolin",      nullptr,  nullptr, 0,         1,          0,         -1},
    {"mirabel-arm",   nullptr,  nullptr, 0,         1,          1,         -1},
};

// layouts
inline constexpr float mfact = 0.55;    // share of the master area, 0.1 to 0.9
inline constexpr int nmaster = 1;       // number of clients in the master area
inline constexpr int showbar = 0;
inline constexpr int topbar = 1;
inline constexpr int resizehints = 1;   // honour size hints of tiled windows too

inline constexpr Layout layouts[] = {
    // symbol  arrange
    {"[]=",    tile},     // first entry is the default
    {"><>",    nullptr},  // no arrange function: floating
    {"[M]",    monocle},
};

// key definitions
#define MODKEY Mod1Mask
#define TAGKEYS(KEY, TAG)                                                      \
    {MODKEY,                           KEY, view,       {.ui = 1 << (TAG)}},  \
    {MODKEY | ControlMask,             KEY, toggleview, {.ui = 1 << (TAG)}},  \
    {MODKEY | ShiftMask,               KEY, tag,        {.ui = 1 << (TAG)}},  \
    {MODKEY | ControlMask | ShiftMask, KEY, toggletag,  {.ui = 1 << (TAG)}}

// commands; spawn writes the selected monitor's number into qpickmon
inline char qpickmon[12] = "0";
inline constexpr const char *qpickcmd[] = {"qpick_run", "-m", qpickmon, "-fn", qpickfont,
                                           "-nb", col_gray1, "-nf", col_gray3, "-sb", col_cyan,
                                           "-sf", col_gray4, nullptr};
inline constexpr const char *termcmd[] = {"xterm", nullptr};

inline constexpr Key keys[] = {
    // modifier            key            function        argument
    {MODKEY,               XK_p,          spawn,          {.v = qpickcmd}},
    {MODKEY | ShiftMask,   XK_Return,     spawn,          {.v = termcmd}},
    {MODKEY,               XK_b,          togglebar,      {0}},
    {MODKEY,               XK_j,          focusstack,     {.i = +1}},
    {MODKEY,               XK_k,          focusstack,     {.i = -1}},
    {MODKEY,               XK_i,          incnmaster,     {.i = +1}},
    {MODKEY,               XK_d,          incnmaster,     {.i = -1}},
    {MODKEY,               XK_h,          setmfact,       {.f = -0.05}},
    {MODKEY,               XK_l,          setmfact,       {.f = +0.05}},
    {MODKEY,               XK_Return,     zoom,           {0}},
    {MODKEY,               XK_Tab,        view,           {0}},
    {MODKEY | ShiftMask,   XK_c,          killclient,     {0}},
    {MODKEY,               XK_t,          setlayout,      {.v = &layouts[0]}},
    {MODKEY,               XK_f,          setlayout,      {.v = &layouts[1]}},
    {MODKEY,               XK_m,          setlayout,      {.v = &layouts[2]}},
    {MODKEY,               XK_space,      setlayout,      {.v = nullptr}},
    {MODKEY | ShiftMask,   XK_space,      togglefloating, {0}},
    {MODKEY,               XK_0,          view,           {.ui = ~0u}},
    {MODKEY | ShiftMask,   XK_0,          tag,            {.ui = ~0u}},
    {MODKEY,               XK_comma,      focusmon,       {.i = -1}},
    {MODKEY,               XK_period,     focusmon,       {.i = +1}},
    {MODKEY | ShiftMask,   XK_comma,      tagmon,         {.i = -1}},
    {MODKEY | ShiftMask,   XK_period,     tagmon,         {.i = +1}},
    TAGKEYS(XK_1, 0),
    TAGKEYS(XK_2, 1),
    TAGKEYS(XK_3, 2),
    TAGKEYS(XK_4, 3),
    TAGKEYS(XK_5, 4),
    TAGKEYS(XK_6, 5),
    TAGKEYS(XK_7, 6),
    TAGKEYS(XK_8, 7),
    TAGKEYS(XK_9, 8),
    {MODKEY | ShiftMask,   XK_q,          quit,           {0}},
    // focus the window that became urgent last, viewing its tags:
    // {MODKEY,               XK_u,          focusurgent,    {0}},
};

// The commands that scripts may send with ctl on: any client can send them, so only commands
// that a user at the keyboard would give belong here. The number the message carries is the
// argument: a tag mask (CtlTags), a step such as +1 or -1 (CtlStep), thousandths of the master
// area's share (CtlThousandths: -50 for 5 % less, 1000 + 550 for 55 %), or the index of a
// layout, -1 for the one before (CtlLayout).
inline constexpr CtlCommand ctlcommands[] = {
    // name            function         argument
    {"view",           view,            CtlTags},
    {"toggleview",     toggleview,      CtlTags},
    {"tag",            tag,             CtlTags},
    {"toggletag",      toggletag,       CtlTags},
    {"focusstack",     focusstack,      CtlStep},
    {"focusurgent",    focusurgent,     CtlNone},
    {"incnmaster",     incnmaster,      CtlStep},
    {"setmfact",       setmfact,        CtlThousandths},
    {"setlayout",      setlayout,       CtlLayout},
    {"zoom",           zoom,            CtlNone},
    {"togglefloating", togglefloating,  CtlNone},
    {"focusmon",       focusmon,        CtlStep},
    {"tagmon",         tagmon,          CtlStep},
};

// The keys that only the switches bind.
inline constexpr Key keepstatekeys[] = {
    {MODKEY | ShiftMask,   XK_r,          restart,        {0}},
};
inline constexpr Key minimizekeys[] = {
    {MODKEY | ShiftMask,   XK_n,          restoreminimized, {0}},
};

// button definitions: a click on a client window is ClickClientWindow; kiv has no bar, so
// the bar clicks never happen
inline constexpr Button buttons[] = {
    // click               event mask  button   function        argument
    {ClickLayoutSymbol,    0,          Button1, setlayout,      {.v = nullptr}},
    {ClickLayoutSymbol,    0,          Button3, setlayout,      {.v = &layouts[2]}},
    {ClickWindowTitle,     0,          Button2, zoom,           {0}},
    {ClickStatusText,      0,          Button2, spawn,          {.v = termcmd}},
    {ClickClientWindow,    MODKEY,     Button1, movemouse,      {0}},
    {ClickClientWindow,    MODKEY,     Button2, togglefloating, {0}},
    {ClickClientWindow,    MODKEY,     Button3, resizemouse,    {0}},
    {ClickTagBar,          0,          Button1, view,           {0}},
    {ClickTagBar,          0,          Button3, toggleview,     {0}},
    {ClickTagBar,          MODKEY,     Button1, tag,            {0}},
    {ClickTagBar,          MODKEY,     Button3, toggletag,      {0}},
};
// clang-format on
