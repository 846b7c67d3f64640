// qpick's items as they come: the first screenful read before the menu shows, the rest while
// it is used, matched as it comes and drawn at a steady pace; and the item selected at the
// start (-si, -st), which may come late.
#include <chrono>
#include <cstdint>

#include "qpick.h"

namespace {

using Clock = std::chrono::steady_clock;

// The menu shows once its first page is full (and the item of -si or -st has come), or the
// input has ended, or at the latest this long after qpick began to read.
constexpr std::chrono::milliseconds firstwait{100};
// The least time between two drawings for items that came: a steady picture, and the time
// goes to reading.
constexpr std::chrono::milliseconds drawpace{16};

bool selecting = false;  // -si or -st waits for its item
bool dirty = false;      // items came that change what the window shows
Clock::time_point lastdraw;

// Whether the items matched so far fill the first page.
bool screenful() {
    if (opt.lines > 0) {
        return menu.matches.size() >= static_cast<size_t>(opt.lines);
    }
    return !menu.matches.empty() && pageof(0).end < menu.matches.size();
}

// The item of -si or -st among the items from the one at from on, selected when it matches.
void preselect(size_t from) {
    const Item *want = nullptr;
    if (opt.selindex >= 0) {
        auto i = static_cast<size_t>(opt.selindex);
        want = i >= from && i < menu.items.size() ? &menu.items[i] : nullptr;
    } else {
        for (size_t i = from; i < menu.items.size() && !want; i++) {
            want = menu.items[i].text == opt.seltext ? &menu.items[i] : nullptr;
        }
    }
    if (!want) {
        return;
    }
    selecting = false;
    for (size_t i = 0; i < menu.matches.size(); i++) {
        if (menu.matches[i] == want) {
            menu.sel = i;
            return;
        }
    }
}

// Reads once, matches what came; whether the window's picture changed.
bool readsome() {
    size_t from = menu.items.size();
    readinput();
    if (menu.items.size() == from) {
        return false;
    }
    size_t sel = menu.sel;
    size_t at = matchnew(from);
    if (selecting) {
        preselect(from);
    }
    return at != SIZE_MAX && (at <= shownend() || menu.sel != sel);
}

}  // namespace

void readfirst() {
    selecting = opt.selindex >= 0 || opt.seltext;
    if (selecting) {
        preselect(0);
    }
    auto deadline = Clock::now() + firstwait;
    while (!opt.atonce && inputfd() >= 0 && (!screenful() || selecting)) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        if (inputready(static_cast<int>(left.count()))) {
            readsome();
        }
    }
    lastdraw = Clock::now();
}

void readmore() {
    dirty |= readsome();
}

void userchose() {
    selecting = false;
}

int drawwait() {
    if (!dirty) {
        return -1;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(lastdraw + drawpace - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void drawdue() {
    if (dirty && drawwait() == 0) {
        drawmenu();
        dirty = false;
        lastdraw = Clock::now();
    }
}
