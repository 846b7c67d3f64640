// qpick's answer: what choosing writes, the item's text or its line number, or the input.
#include <string>

#include "qpick.h"

void choose(bool typed, int status) {
    if (typed || menu.matches.empty()) {
        if (opt.onlyitems) {
            return;
        }
        // with -n, a number that no line has: the input is not an item
        finish(status, opt.index ? "-1" : std::string_view(menu.input), true);
    }
    const Item *it = menu.matches[menu.sel];
    if (opt.index) {
        std::string n = std::to_string(indexof(it));
        finish(status, n, true);
    }
    finish(status, it->text, true);
}
