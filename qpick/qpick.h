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
    bool atonce = false;            // -a: show at once, not after the first page of items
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

// The items in input order, in chunks that never move as more come: pointers to items stay
// valid.
struct ItemStore {
    static constexpr size_t chunkbits = 14;
    std::vector<std::vector<Item>> chunks;
    size_t n = 0;

    size_t size() const { return n; }
    Item &operator[](size_t i) {
        return chunks[i >> chunkbits][i & ((size_t{1} << chunkbits) - 1)];
    }
    Item *add(Item it);
    size_t indexof(const Item *it) const;
};

struct Menu {
    std::string input;  // the typed text
    size_t cursor = 0;  // byte offset in input
    ItemStore items;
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

// input.cpp
void startinput(int in);
// Reads what standard input has, once, and adds the lines it ends to the items; false once
// the input has ended (at its end it adds a last line without a newline).
bool readinput();
int inputfd();                   // -1 once the input has ended
bool inputready(int timeoutms);  // whether it has more (or its end) to read

// items.cpp
void match();
// Matches the items from the one at from on (come since) against the input and adds those
// that match to the matches, where they belong: the lowest index in matches that one took,
// or SIZE_MAX when none matched.
size_t matchnew(size_t from);
size_t indexof(const Item *it);  // its line of the input, from 0
std::string displayable(std::string_view s);

// stream.cpp
// Reads until the first page is full (or the input ends, or a short while has passed), and
// selects the item of -si or -st if it came.
void readfirst();
void readmore();   // once more, when standard input has more
void userchose();  // a key or a click: no item of -si or -st is selected from now on
int drawwait();    // the time in ms until the items that came are drawn, or -1
void drawdue();    // draws them when it is time

// draw.cpp
struct Page {
    size_t first = 0, end = 0;  // the matches shown: [first, end)
    size_t prevfirst = 0;       // the first of the page before, when first > 0
};
Page pageof(size_t sel);
void drawmenu();
unsigned int messagerows();              // the lines of the message under the input: 0 or 1
unsigned int itemwidth(const Item *it);  // as drawn, with padding; measured once
size_t shownend();                       // the end of the matches the window shows, as last drawn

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
