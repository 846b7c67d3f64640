// qpick's window contents: the prompt, the input with its cursor, and a page of matches.
#include <algorithm>

#include "drw.h"
#include "qpick.h"

namespace {

unsigned int textw(const char *s) {
    return drw_fontset_getwidth(drw, s) + lrpad;
}

unsigned int promptw() {
    return opt.prompt && *opt.prompt ? std::min(textw(opt.prompt), mw) : 0;
}

// In one line: the input takes a third of the window, the arrows their own width.
unsigned int inputw() {
    return mw / 3;
}

unsigned int itemw(Item *it) {
    if (!it->w) {
        it->w = textw(it->shown);
    }
    return it->w;
}

// The width that items share in one line, between the two arrows.
unsigned int itemspace() {
    unsigned int used = promptw() + inputw() + textw("<") + textw(">");
    return used < mw ? mw - used : 0;
}

// One line of items from matches[first] on: the end of the page.
size_t pageend(size_t first, unsigned int space) {
    size_t i = first, n = menu.matches.size();
    for (unsigned int used = 0; i < n; i++) {
        unsigned int w = std::min(itemw(menu.matches[i]), space);
        if (i > first && used + w > space) {
            break;
        }
        used += w;
    }
    return std::max(i, std::min(first + 1, n));
}

int drawitem(const Item *it, int x, int y, unsigned int w, bool selected) {
    drw_setscheme(drw, schemes[selected ? SchemeSel : SchemeNorm]);
    return drw_text(drw, x, y, w, bh, lrpad / 2, it->shown, 0);
}

// Where the part of the input shown in a field of width w starts: as far left as the cursor
// stays in view. Measured back from the cursor, one character at a time, so that a long input
// costs no more than the field holds.
size_t inputstart(unsigned int w) {
    const std::string &s = menu.input;
    unsigned int room = w > lrpad + 2 ? w - lrpad - 2 : 0, used = 0;
    size_t start = menu.cursor;
    while (start > 0) {
        size_t prev = start - 1;
        while (prev > 0 && (static_cast<unsigned char>(s[prev]) & 0xC0) == 0x80) {
            prev--;
        }
        unsigned int cw = drw_fontset_getwidth(drw, s.substr(prev, start - prev).c_str());
        if (used + cw > room) {
            break;
        }
        used += cw;
        start = prev;
    }
    return start;
}

void drawinput(int x, unsigned int w) {
    drw_setscheme(drw, schemes[SchemeNorm]);
    size_t start = inputstart(w);
    // no more than the field can hold: drw_text cuts it with dots
    std::string shown = menu.input.substr(start, 4096);
    drw_text(drw, x, 0, w, bh, lrpad / 2, shown.c_str(), 0);
    unsigned int curx =
        drw_fontset_getwidth(drw, menu.input.substr(start, menu.cursor - start).c_str());
    if (curx + lrpad / 2 + 2 <= w) {
        drw_rect(drw, x + static_cast<int>(lrpad / 2 + curx), 2, 2, bh - 4, 1, 0);
    }
}

void drawarrow(int x, const char *arrow) {
    drw_setscheme(drw, schemes[SchemeNorm]);
    drw_text(drw, x, 0, textw(arrow), bh, lrpad / 2, arrow, 0);
}

}  // namespace

Page pageof(size_t sel) {
    Page p;
    size_t n = menu.matches.size();
    if (n == 0) {
        return p;
    }
    if (opt.lines > 0) {
        auto lines = static_cast<size_t>(opt.lines);
        p.first = sel / lines * lines;
        p.end = std::min(p.first + lines, n);
        p.prevfirst = p.first >= lines ? p.first - lines : 0;
        return p;
    }
    unsigned int space = itemspace();
    for (size_t first = 0;;) {
        size_t end = pageend(first, space);
        if (sel < end || end >= n) {
            p.first = first;
            p.end = end;
            return p;
        }
        p.prevfirst = first;
        first = end;
    }
}

void drawmenu() {
    drw_setscheme(drw, schemes[SchemeNorm]);
    drw_rect(drw, 0, 0, mw, mh, 1, 1);
    int x = 0;
    unsigned int pw = promptw();
    if (pw) {
        drw_setscheme(drw, schemes[SchemeSel]);
        x = drw_text(drw, 0, 0, pw, bh, lrpad / 2, opt.prompt, 0);
    }
    unsigned int rest = mw - pw;
    unsigned int larrow = textw("<"), rarrow = textw(">");
    Page p = pageof(menu.sel);
    bool before = p.first > 0, after = p.end < menu.matches.size();
    if (opt.lines > 0) {
        unsigned int arrows = larrow + rarrow;
        drawinput(x, rest > arrows ? rest - arrows : 0);
        for (size_t i = p.first; i < p.end; i++) {
            int y = static_cast<int>((i - p.first + 1) * bh);
            drawitem(menu.matches[i], 0, y, mw, i == menu.sel);
        }
        if (before && mw > arrows) {
            drawarrow(static_cast<int>(mw - arrows), "<");
        }
        if (after && mw > rarrow) {
            drawarrow(static_cast<int>(mw - rarrow), ">");
        }
    } else if (menu.matches.empty()) {
        drawinput(x, rest);
    } else {
        drawinput(x, std::min(inputw(), rest));
        x += static_cast<int>(inputw());
        if (before) {
            drawarrow(x, "<");
        }
        x += static_cast<int>(larrow);
        unsigned int space = itemspace();
        for (size_t i = p.first; i < p.end; i++) {
            unsigned int w = std::min(itemw(menu.matches[i]), space);
            x = drawitem(menu.matches[i], x, 0, w, i == menu.sel);
        }
        if (after && mw > rarrow) {
            drawarrow(static_cast<int>(mw - rarrow), ">");
        }
    }
    drw_map(drw, win, 0, 0, mw, mh);
}
