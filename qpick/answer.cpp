// qpick's answer: what choosing writes, the item's text or its line number, the items marked
// (-M), or the input.
#include <string>
#include <vector>

#include "qpick.h"

namespace {

// -M: a bit for each line, from the first mark on; and how many are set.
std::vector<bool> marks;
size_t marked = 0;

// An item as written: its text, or with -n its line number.
std::string written(const Item *it) {
    return opt.index ? std::to_string(indexof(it)) : std::string(it->text);
}

}  // namespace

void togglemark() {
    if (menu.matches.empty()) {
        return;
    }
    size_t i = indexof(menu.matches[menu.sel]);
    if (marks.size() <= i) {
        marks.resize(menu.items.size());
    }
    marks[i] = !marks[i];
    marked += marks[i] ? 1 : static_cast<size_t>(-1);
}

bool ismarked(const Item *it) {
    size_t i = indexof(it);
    return i < marks.size() && marks[i];
}

void choose(bool typed, int status) {
    if (!typed && marked > 0) {
        std::string out;  // one a line, in input order; finish ends the last
        for (size_t i = 0, n = 0; i < marks.size(); i++) {
            if (marks[i]) {
                out += n++ ? "\n" : "";
                out += written(&menu.items[i]);
            }
        }
        finish(status, out, true);
    }
    if (typed || menu.matches.empty()) {
        if (opt.onlyitems) {
            return;
        }
        // with -n, a number that no line has: the input is not an item
        finish(status, opt.index ? "-1" : std::string_view(menu.input), true);
    }
    const Item *it = menu.matches[menu.sel];
    if (opt.index) {
        std::string n = written(it);
        finish(status, n, true);
    }
    finish(status, it->text, true);  // not copied: it may be large
}
