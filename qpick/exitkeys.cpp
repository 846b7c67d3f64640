// qpick's extra accept keys (-k): each chooses as Return does and exits with a status of its
// own, 10 for the first given, 11 for the next, and so on.
#include <X11/Xutil.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "qpick.h"
#include "util.h"

namespace {

struct ExitKey {
    unsigned int mods;
    KeySym sym;  // the key's symbol without Shift, lower case
};

std::vector<ExitKey> exitkeys;

// The modifiers a key names; others that are held (Caps Lock, Num Lock) do not matter.
constexpr unsigned int keymods = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

constexpr struct {
    std::string_view name;
    unsigned int mask;
} modnames[] = {{"Shift", ShiftMask}, {"Control", ControlMask}, {"Ctrl", ControlMask},
                {"Alt", Mod1Mask},    {"Mod1", Mod1Mask},       {"Super", Mod4Mask},
                {"Mod4", Mod4Mask}};

bool modifier(std::string_view name, unsigned int *mask) {
    for (const auto &m : modnames) {
        if (m.name == name) {
            *mask |= m.mask;
            return true;
        }
    }
    return false;
}

KeySym lowered(KeySym sym) {
    KeySym lower, upper;
    XConvertCase(sym, &lower, &upper);
    return lower;
}

}  // namespace

bool addexitkey(const char *spec) {
    if (exitkeys.size() >= maxexitkeys) {
        die("qpick: -k can be given at most %zu times", maxexitkeys);
    }
    ExitKey k{0, NoSymbol};
    std::string_view s = spec;
    for (size_t plus; (plus = s.find('+')) != std::string_view::npos; s.remove_prefix(plus + 1)) {
        if (!modifier(s.substr(0, plus), &k.mods)) {
            return false;
        }
    }
    if (s.empty() || (k.sym = XStringToKeysym(std::string(s).c_str())) == NoSymbol) {
        return false;
    }
    k.sym = lowered(k.sym);
    exitkeys.push_back(k);
    return true;
}

int exitstatus(XKeyEvent *ev) {
    KeySym sym = lowered(XLookupKeysym(ev, 0));
    for (size_t i = 0; i < exitkeys.size(); i++) {
        if (exitkeys[i].sym == sym && exitkeys[i].mods == (ev->state & keymods)) {
            return firststatus + static_cast<int>(i);
        }
    }
    return -1;
}
