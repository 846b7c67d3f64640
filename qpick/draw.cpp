// qpick's window contents: the prompt, the input with its cursor, and a page of matches.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "drw.h"
#include "qpick.h"
#include "text.h"
#include "unicode.h"

namespace {

// The start of an item that is drawn and measured: more than any window shows.
constexpr size_t maxshown = 4096;

// Where the last drawing put the input field and the items, for the mouse.
struct Field {
    Box box{};
    size_t start = 0;   // the byte of the input where the field's text starts
    std::string shown;  // the text shown, as drawn
    Layout laid;
};
Field field;
std::vector<std::pair<size_t, Box>> drawnitems;  // index in matches, and where
size_t drawnend = 0;                             // the end of the page drawn

unsigned int textw(std::string_view s) {
    return textwidth(s) + lrpad;
}

unsigned int promptw() {
    return opt.prompt && *opt.prompt ? std::min(textw(displayable(opt.prompt)), mw) : 0;
}

// In one line: the input takes a third of the window, the arrows their own width.
unsigned int inputw() {
    return mw / 3;
}

// The start of an item's text, as it is drawn: U+FFFD for what is not UTF-8.
std::string shownof(const Item *it) {
    std::string_view t = it->text.substr(0, maxshown);
    return plainascii(t) ? std::string(t) : displayable(t);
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
        unsigned int w = std::min(itemwidth(menu.matches[i]), space);
        if (i > first && used + w > space) {
            break;
        }
        used += w;
    }
    return std::max(i, std::min(first + 1, n));
}

// An item in its box; a marked one (-M) is underlined across the box in its text's colour.
int drawitem(size_t i, int x, int y, unsigned int w) {
    drw_setscheme(drw, schemes[i == menu.sel ? SchemeSel : SchemeNorm]);
    drawnitems.push_back({i, {x, y, w, bh}});
    int end = drawtext(x, y, w, bh, lrpad / 2, shownof(menu.matches[i]));
    if (opt.multi && ismarked(menu.matches[i])) {
        drw_rect(drw, x, y + static_cast<int>(bh) - 2, w, 2, 1, 0);
    }
    return end;
}

// -P: a dot stands for each character (grapheme cluster) of the input.
constexpr std::string_view dot = "\u2022";

// The input as it is shown: displayable, or with -P a dot for each character.
std::string inputshown(std::string_view raw) {
    if (!opt.password) {
        return displayable(raw);
    }
    std::string out;
    for (size_t at = 0; at < raw.size(); at = nextcluster(raw, at)) {
        out += dot;
    }
    return out;
}

// The number of bytes of raw that are shown as the first n bytes of inputshown(raw).
size_t rawbytes(std::string_view raw, size_t n) {
    if (opt.password) {
        size_t r = 0;
        for (size_t d = 0; r < raw.size() && d < n; d += dot.size()) {
            r = nextcluster(raw, r);
        }
        return r;
    }
    size_t r = 0, d = 0;
    while (r < raw.size() && d < n) {
        int32_t cp;
        size_t len = decodeat(raw, r, &cp);
        d += cp == 0xFFFD && len == 1 ? 3 : len;
        r += len;
    }
    return r;
}

// Where the part of the input shown in a field of width w starts: as far left as the cursor
// stays in view. Only what the field can hold before the cursor is laid out, so that a long
// input costs no more than the field holds.
size_t inputstart(unsigned int w) {
    const std::string &s = menu.input;
    int room = static_cast<int>(w > lrpad + 2 ? w - lrpad - 2 : 0);
    size_t lo = menu.cursor > maxshown ? prevcluster(s, menu.cursor - maxshown + 1) : 0;
    std::string before = inputshown(std::string_view(s).substr(lo, menu.cursor - lo));
    Layout l = layout(before);
    if (l.width <= room) {
        return lo;
    }
    int used = 0;
    size_t start = before.size();
    for (size_t i = l.spans.size(); i-- > 0;) {
        used += l.spans[i].x1 - l.spans[i].x0;
        if (used > room) {
            break;
        }
        start = l.spans[i].begin;
    }
    return lo + rawbytes(std::string_view(s).substr(lo), start);
}

void drawinput(int x, unsigned int w) {
    drw_setscheme(drw, schemes[SchemeNorm]);
    std::string_view s = menu.input;
    field.start = inputstart(w);
    // no more than the field can hold: the rest is cut with dots
    field.shown = inputshown(s.substr(field.start, maxshown));
    field.laid = layout(field.shown);
    field.box = {x, 0, w, bh};
    drawlaid(x, 0, w, bh, lrpad / 2, field.shown, field.laid);
    size_t at = inputshown(s.substr(field.start, menu.cursor - field.start)).size();
    auto curx = static_cast<unsigned int>(std::max(0, caretx(field.laid, field.shown, at)));
    if (curx + lrpad / 2 + 2 <= w) {
        drw_rect(drw, x + static_cast<int>(lrpad / 2 + curx), 2, 2, bh - 4, 1, 0);
    }
}

// -ms: the message as shown, once: its start that a window can show, displayable, a blank for
// each control character.
const std::string &message() {
    static const std::string shown = [] {
        std::string m =
            displayable(std::string_view(opt.message ? opt.message : "").substr(0, maxshown));
        for (char &c : m) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                c = ' ';
            }
        }
        return m;
    }();
    return shown;
}

void drawarrow(int x, const char *arrow) {
    drw_setscheme(drw, schemes[SchemeNorm]);
    drawtext(x, 0, textw(arrow), bh, lrpad / 2, arrow);
}

}  // namespace

unsigned int itemwidth(const Item *it) {
    static std::unordered_map<const Item *, unsigned int> widths;
    auto [at, fresh] = widths.try_emplace(it, 0);
    if (fresh) {
        at->second = textw(shownof(it));
    }
    return at->second;
}

unsigned int messagerows() {
    return opt.message && *opt.message ? 1 : 0;
}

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

size_t shownend() {
    return drawnend;
}

Box inputbox() {
    return field.box;
}

Box itembox(size_t i) {
    for (const auto &[index, box] : drawnitems) {
        if (index == i) {
            return box;
        }
    }
    return {};
}

size_t cursorat(int x) {
    int want = x - field.box.x - static_cast<int>(lrpad / 2);
    size_t best = 0;
    int bestd = -1;
    auto consider = [&](size_t at) {
        int d = std::abs(caretx(field.laid, field.shown, at) - want);
        if (bestd < 0 || d < bestd) {
            best = at, bestd = d;
        }
    };
    for (const Span &s : field.laid.spans) {
        consider(s.begin);
    }
    consider(field.shown.size());
    return field.start + rawbytes(std::string_view(menu.input).substr(field.start), best);
}

void drawmenu() {
    drawnitems.clear();
    drw_setscheme(drw, schemes[SchemeNorm]);
    drw_rect(drw, 0, 0, mw, mh, 1, 1);
    int x = 0;
    unsigned int pw = promptw();
    if (pw) {
        drw_setscheme(drw, schemes[SchemeSel]);
        x = drawtext(0, 0, pw, bh, lrpad / 2, displayable(opt.prompt));
    }
    if (messagerows()) {
        drw_setscheme(drw, schemes[SchemeNorm]);
        drawtext(0, static_cast<int>(bh), mw, bh, lrpad / 2, message());
    }
    unsigned int rest = mw - pw;
    unsigned int larrow = textw("<"), rarrow = textw(">");
    Page p = pageof(menu.sel);
    drawnend = p.end;
    bool before = p.first > 0, after = p.end < menu.matches.size();
    if (opt.lines > 0) {
        unsigned int arrows = larrow + rarrow;
        drawinput(x, rest > arrows ? rest - arrows : 0);
        for (size_t i = p.first; i < p.end; i++) {
            int y = static_cast<int>((i - p.first + 1 + messagerows()) * bh);
            drawitem(i, 0, y, mw);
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
            unsigned int w = std::min(itemwidth(menu.matches[i]), space);
            x = drawitem(i, x, 0, w);
        }
        if (after && mw > rarrow) {
            drawarrow(static_cast<int>(mw - rarrow), ">");
        }
    }
    drw_map(drw, win, 0, 0, mw, mh);
}
