// The screen-query seam: the link wraps kivcore's Xinerama calls to these functions.
#include "harness.h"  // first: GoogleTest before Xlib

#include <X11/extensions/Xinerama.h>

#include <cstdlib>
#include <optional>

namespace {
std::optional<std::vector<Rect>> fakescreens;
}

void setfakescreens(std::vector<Rect> screens) {
    fakescreens = std::move(screens);
}
void clearfakescreens() {
    fakescreens.reset();
}

extern "C" {
Bool __real_XineramaIsActive(Display *d);
XineramaScreenInfo *__real_XineramaQueryScreens(Display *d, int *number);

Bool __wrap_XineramaIsActive(Display *d) {
    return fakescreens ? True : __real_XineramaIsActive(d);
}

// Answers like the library: memory that XFree releases (malloc), none for no screens.
XineramaScreenInfo *__wrap_XineramaQueryScreens(Display *d, int *number) {
    if (!fakescreens) {
        return __real_XineramaQueryScreens(d, number);
    }
    *number = static_cast<int>(fakescreens->size());
    if (fakescreens->empty()) {
        return nullptr;
    }
    auto *info =
        static_cast<XineramaScreenInfo *>(malloc(fakescreens->size() * sizeof(XineramaScreenInfo)));
    for (size_t i = 0; i < fakescreens->size(); i++) {
        const Rect &r = (*fakescreens)[i];
        info[i] = {static_cast<int>(i), static_cast<short>(r.x), static_cast<short>(r.y),
                   static_cast<short>(r.w), static_cast<short>(r.h)};
    }
    return info;
}
}
