// qpick's mouse: a click on an item chooses it (with Control and -M, marks it), a click in the
// input field moves the cursor (a middle click pastes the primary selection there), the wheel moves
// the selection, and a click outside the window cancels the menu.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "qpick.h"

namespace {

bool inside(const Box &b, int x, int y) {
    return b.w > 0 && x >= b.x && x < b.x + static_cast<int>(b.w) && y >= b.y &&
           y < b.y + static_cast<int>(b.h);
}

// The match whose item is drawn at x, y, or none.
bool itemat(int x, int y, size_t *i) {
    Page p = pageof(menu.sel);
    for (size_t k = p.first; k < p.end; k++) {
        if (inside(itembox(k), x, y)) {
            *i = k;
            return true;
        }
    }
    return false;
}

}  // namespace

void buttonpress(XButtonEvent *ev) {
    // The pointer is grabbed: a press anywhere comes here, relative to the window.
    if (ev->window != win || ev->x < 0 || ev->y < 0 || ev->x >= static_cast<int>(mw) ||
        ev->y >= static_cast<int>(mh)) {
        finish(1);
    }
    switch (ev->button) {
        case Button1: {
            size_t i;
            if (itemat(ev->x, ev->y, &i)) {
                menu.sel = i;
                if (opt.multi && (ev->state & ControlMask)) {
                    togglemark();  // -M: Control and a click mark, as Control+Return does
                    drawmenu();
                    break;
                }
                choose(false);
            }
            if (inside(inputbox(), ev->x, ev->y)) {
                menu.cursor = cursorat(ev->x);
                drawmenu();
            }
            break;
        }
        case Button2:
            if (inside(inputbox(), ev->x, ev->y)) {
                menu.cursor = cursorat(ev->x);
                askselection(XA_PRIMARY);
                drawmenu();
            }
            break;
        case Button4:
            if (menu.sel > 0) {
                menu.sel--;
                drawmenu();
            }
            break;
        case Button5:
            if (menu.sel + 1 < menu.matches.size()) {
                menu.sel++;
                drawmenu();
            }
            break;
        default:
            break;
    }
}
