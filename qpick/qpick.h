// qpick, a menu for X: its options, its items and the menu's state, shared by its files.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "defaults.h"

struct Drw;
using Clr = struct _XftColor;

enum { SchemeNorm, SchemeSel, SchemeLast };  // normal and selected items
enum { ColFg, ColBg };  // the slots of a scheme, as the drawing library has them

struct Options {
    bool bottom = false;            // -b: the window at the bottom of the monitor
    bool fold = false;              // -i: match ignoring case
    int lines = 0;                  // -l: items in a list of this many lines; 0: in one line
    int mon = -1;                   // -m: Xinerama screen; -1: the monitor with the pointer
    bool onlyitems = false;         // -o: only an item can be chosen, never the typed text
    bool index = false;             // -n: write the item's line number instead of its text
    bool multi = false;             // -M: several items can be marked and written
    bool password = false;          // -P: the input is shown as dots; no items are read
    int selindex = -1;              // -si: the line selected at the start
    const char *seltext = nullptr;  // -st: the text of the item selected at the start
    const char *prompt = nullptr;
    const char *message = nullptr;  // -ms: a line under the input
    const char *font = nullptr;
    const char *colors[SchemeLast][2] = {};  // fg, bg
};

struct Item {
    std::string_view text;  // the line as it came; the byte after it is a NUL
    std::string_view key;   // as matched (see matchkey): text itself, or a copy
};

struct Menu {
    std::string input;  // the typed text
    size_t cursor = 0;  // byte offset in input
    std::vector<Item> items;
    std::vector<Item *> matches;  // the items that match, in the order shown
    size_t sel = 0;               // index in matches
};

extern Options opt;
extern Menu menu;

extern Display *dpy;
extern int screen;
extern Window root, win;
extern XIC xic;
extern Drw *drw;
extern Clr *schemes[SchemeLast];
extern unsigned int bh, lrpad;  // line height; horizontal padding of a text
extern unsigned int mw, mh;     // window size

// items.cpp
void readitems(int fd);
void match();
size_t indexof(const Item *it);  // its line of the input, from 0
std::string displayable(std::string_view s);

// draw.cpp
struct Page {
    size_t first = 0, end = 0;  // the matches shown: [first, end)
    size_t prevfirst = 0;       // the first of the page before, when first > 0
};
Page pageof(size_t sel);
void drawmenu();
unsigned int messagerows();              // the lines of the message under the input: 0 or 1
unsigned int itemwidth(const Item *it);  // as drawn, with padding; measured once

// keys.cpp
void keypress(XKeyEvent *ev);
void askselection(Atom selection);
void paste();

// answer.cpp
// Writes the answer and exits with status: the selected item, or with typed (or no match)
// the input; returns only when -o refuses the input.
void choose(bool typed, int status = 0);
// -M: marks the selected item, or unmarks it; whether an item is marked.
void togglemark();
bool ismarked(const Item *it);

// exitkeys.cpp
// The exit status of the first extra accept key, and how many there may be: statuses stay
// below those the shell gives to programs that cannot run (126 and up).
constexpr int firststatus = 10;
constexpr size_t maxexitkeys = 100;
// A key of -k, such as Alt+1 or Control+Return: false when spec names none.
bool addexitkey(const char *spec);
// The status of the extra accept key pressed, or -1.
int exitstatus(XKeyEvent *ev);

// mouse.cpp
void buttonpress(XButtonEvent *ev);

// draw.cpp, for the mouse: where the input field and the items stand
struct Box {
    int x, y;
    unsigned int w, h;
};
Box inputbox();
Box itembox(size_t i);   // of matches[i] on the page shown; w == 0 when not shown
size_t cursorat(int x);  // the cursor position nearest to x in the input field

// qpick.cpp
[[noreturn]] void finish(int status, std::string_view out = {}, bool print = false);
