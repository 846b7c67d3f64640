// qpick's keys: typing through the input method, editing, moving the selection, choosing.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "qpick.h"
#include "unicode.h"
#include "xutil.h"

namespace {

// The byte offset of the character (grapheme cluster) before or after the cursor.
size_t prevchar(size_t at) {
    return prevcluster(menu.input, at);
}

size_t nextchar(size_t at) {
    return nextcluster(menu.input, at);
}

// Takes out the bytes [from, to) and leaves the cursor at from. Both must lie on cluster
// boundaries. An empty range still matches again, which puts the selection back on the first
// match.
void erase(size_t from, size_t to) {
    menu.input.erase(from, to - from);
    menu.cursor = from;
    match();
}

void insert(std::string_view s) {
    menu.input.insert(menu.cursor, s);
    // The cursor is a byte offset: a two-byte character moves it by 2.
    menu.cursor += s.size();
    match();
}

// Control+w: the blanks before the cursor, then the word before them.
void eraseword() {
    // With "foo bar  " and the cursor at 9, the first loop stops at 7 and the second at 4, so "foo
    // " is left. Stepping by bytes is enough, since a blank's byte is never part of a longer UTF-8
    // sequence.
    size_t at = menu.cursor;
    while (at > 0 && menu.input[at - 1] == ' ') {
        at--;
    }
    while (at > 0 && menu.input[at - 1] != ' ') {
        at--;
    }
    erase(at, menu.cursor);
}

void select(size_t i) {
    // An index past the end is ignored, so callers may pass sel + 1 or a page's end unchecked,
    // even when nothing matches.
    if (i < menu.matches.size()) {
        menu.sel = i;
    }
}

void complete() {
    if (menu.matches.empty()) {
        return;
    }
    std::string_view text = menu.matches[menu.sel]->text;
    menu.input.assign(text.data(), text.size());
    menu.cursor = menu.input.size();
    // This selects the first match again, so among equal lines the earliest ends up selected.
    match();
}

// The keys that Control turns into others, or NoSymbol for those it takes itself.
KeySym controlkey(KeySym ksym) {
    // Letters come in both cases because Shift or Caps Lock changes the symbol.
    switch (ksym) {
        case XK_a:
        case XK_A:
            return XK_Home;
        case XK_e:
        case XK_E:
            return XK_End;
        case XK_h:
        case XK_H:
            return XK_BackSpace;
        case XK_c:
        case XK_C:
            return XK_Escape;
        case XK_u:
        case XK_U:
            erase(0, menu.cursor);
            return NoSymbol;
        case XK_k:
        case XK_K:
            erase(menu.cursor, menu.input.size());
            return NoSymbol;
        case XK_w:
        case XK_W:
            eraseword();
            return NoSymbol;
        case XK_y:
        case XK_Y:
            // This only sends the request; the input changes later, in paste().
            askselection(XA_PRIMARY);
            return NoSymbol;
        case XK_v:
        case XK_V:
            askselection(XInternAtom(dpy, "CLIPBOARD", False));
            return NoSymbol;
        case XK_Return:
        case XK_KP_Enter:
            if (opt.multi) {
                togglemark();
                return NoSymbol;
            }
            return ksym;
        default:
            // Other keys do nothing while Control is held, Control+Left for one.
            return NoSymbol;
    }
}

void movekey(KeySym ksym) {
    size_t n = menu.matches.size();
    size_t len = menu.input.size();
    switch (ksym) {
        case XK_Left:
        case XK_KP_Left:
            // The cursor moves first; only at the start of the input does the key move the
            // selection. Right mirrors this at the end.
            if (menu.cursor > 0) {
                menu.cursor = prevchar(menu.cursor);
            } else if (menu.sel > 0) {
                menu.sel--;
            }
            break;
        case XK_Right:
        case XK_KP_Right:
            if (menu.cursor < len) {
                menu.cursor = nextchar(menu.cursor);
            } else {
                select(menu.sel + 1);
            }
            break;
        case XK_Up:
        case XK_KP_Up:
            if (menu.sel > 0) {
                menu.sel--;
            }
            break;
        case XK_Down:
        case XK_KP_Down:
            select(menu.sel + 1);
            break;
        case XK_Prior:
        case XK_KP_Prior: {
            Page p = pageof(menu.sel);
            // With 5 lines and sel 7, the page starts at 5 and the selection goes to 0. On the
            // first page it stays where it is.
            if (p.first > 0) {
                menu.sel = p.prevfirst;
            }
            break;
        }
        case XK_Next:
        case XK_KP_Next:
            // A page's end is the next page's first match; on the last page it equals the count,
            // and select() ignores it.
            select(pageof(menu.sel).end);
            break;
        case XK_Home:
        case XK_KP_Home:
            if (menu.cursor > 0) {
                menu.cursor = 0;
            } else {
                menu.sel = 0;
            }
            break;
        case XK_End:
        case XK_KP_End:
            if (menu.cursor < len) {
                // The check of n keeps n - 1 from wrapping round when nothing matches.
                menu.cursor = len;
            } else if (n > 0) {
                menu.sel = n - 1;
            }
            break;
        default:
            break;
    }
}

// Handles one key; false when it changed nothing worth a redraw.
bool handle(KeySym ksym, const XKeyEvent *ev, std::string_view text) {
    switch (ksym) {
        case XK_Escape:
            // This relies on finish() not returning, or control would run on into Return.
            finish(1);
        case XK_Return:
        case XK_KP_Enter:
            // Shift makes choose() write the input itself, even when items match or are marked.
            choose(ev->state & ShiftMask);
            return false;  // refused (-o): nothing changed
        case XK_Tab:
            complete();
            return true;
        case XK_Insert:
        case XK_KP_Insert:
            if (ev->state & ShiftMask) {
                askselection(XA_PRIMARY);
            }
            return false;
        case XK_BackSpace:
            if (menu.cursor > 0) {
                erase(prevchar(menu.cursor), menu.cursor);
            }
            return true;
        case XK_Delete:
        case XK_KP_Delete:
            if (menu.cursor < menu.input.size()) {
                erase(menu.cursor, nextchar(menu.cursor));
            }
            return true;
        case XK_Left:
        case XK_KP_Left:
        case XK_Right:
        case XK_KP_Right:
        case XK_Up:
        case XK_KP_Up:
        case XK_Down:
        case XK_KP_Down:
        case XK_Prior:
        case XK_KP_Prior:
        case XK_Next:
        case XK_KP_Next:
        case XK_Home:
        case XK_KP_Home:
        case XK_End:
        case XK_KP_End:
            movekey(ksym);
            return true;
        default:
            // Text, unless it is a control character that no binding took.
            if (text.empty() || static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7f) {
                return false;
            }
            insert(text);
            return true;
    }
}

}  // namespace

void keypress(XKeyEvent *ev) {
    // Looked up before the input method and the Control bindings, so a -k key takes precedence
    // over both.
    if (int status = exitstatus(ev); status >= 0) {
        choose(false, status);
        return;  // refused (-o)
    }
    char buf[64];
    KeySym ksym = NoSymbol;
    Status status;
    int len = Xutf8LookupString(xic, ev, buf, sizeof buf, &ksym, &status);
    if (status == XBufferOverflow) {
        return;
    }
    // The status tells which of ksym and buf was filled in; the other is cleared, as it holds
    // nothing meaningful. In the middle of a composition both are, and handle() then changes
    // nothing.
    if (status != XLookupKeySym && status != XLookupBoth) {
        ksym = NoSymbol;
    }
    if (status != XLookupChars && status != XLookupBoth) {
        len = 0;
    }
    std::string_view text(buf, static_cast<size_t>(std::max(len, 0)));
    if (ev->state & ControlMask) {
        ksym = controlkey(ksym);
        // Control with a letter often yields a control character as text, which must not be typed
        // in.
        text = {};
        if (ksym == NoSymbol) {
            // NoSymbol also stands for a binding already carried out, such as an erase or a mark,
            // so the window is redrawn.
            drawmenu();
            return;
        }
    }
    if (handle(ksym, ev, text)) {
        drawmenu();
    }
}

// Asks the owner of selection for its text as UTF-8; paste() takes it when it comes.
void askselection(Atom selection) {
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    // The atom serves as both the target and the property on win that receives the text; paste()
    // must read that same property.
    XConvertSelection(dpy, selection, utf8, utf8, win, CurrentTime);
}

// A selection asked for by askselection has come: its first line is typed in at the cursor.
void paste() {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    // The length counts 32-bit units, so at most 262144 bytes are read. True deletes the property
    // once it has been read to its end.
    if (XGetWindowProperty(dpy, win, utf8, 0, 1 << 16, True, AnyPropertyType, &type, &format, &n,
                           &after, &data) != Success) {
        return;
    }
    XPtr<unsigned char> hold(data);
    // A missing property gives format 0. Only with format 8 does n count bytes.
    if (!data || format != 8) {
        return;
    }
    // From "one\ntwo" only "one" is inserted. The set of end characters is given its length, 2,
    // since it would otherwise stop at its own NUL.
    std::string_view s(reinterpret_cast<const char *>(data), n);
    // Xlib ends the data with a NUL, which the decoder needs
    insert(displayable(s.substr(0, s.find_first_of(std::string_view("\n\0", 2)))));
    drawmenu();
}
