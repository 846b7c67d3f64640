// kiv's drawing library: drawing context, colours, cursors, font sets and UTF-8 text.
#pragma once

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

struct Cur {
    Cursor cursor;
};

// One loaded font; a font set is a list of them in priority order.
struct Fnt {
    Display *dpy;
    unsigned int h;  // ascent + descent
    XftFont *xfont;
    FcPattern *pattern;  // parsed from the font's name; none for fallback fonts
    bool colour;         // its glyphs have colours of their own (colour emoji)
    Fnt *next;
};

using Clr = struct _XftColor;

struct Drw {
    unsigned int w, h;  // size of drawable
    Display *dpy;
    int screen;
    Window root;
    Pixmap drawable;
    GC gc;
    Clr *scheme;
    Fnt *fonts;
};

// Drawing context.
Drw *drw_create(Display *dpy, int screen, Window root, unsigned int w, unsigned int h);
void drw_resize(Drw *drw, unsigned int w, unsigned int h);
void drw_free(Drw *drw);

// Font sets.
Fnt *drw_fontset_create(Drw *drw, const char *const fonts[], size_t fontcount);
void drw_fontset_free(Fnt *set);
unsigned int drw_fontset_getwidth(Drw *drw, const char *text);
// A set of one font from its name, as drw_fontset_create makes it but without the message it
// prints when the font fails to load: the caller says what failed.
Fnt *drw_fontset_open(Drw *drw, const char *fontname);
// How drw_fontset_lookup searches the system for a font the set lacks.
enum : unsigned {
    DrwFallbackSized = 1,   // at the pixel size of the first font, not a size of its own
    DrwFallbackColour = 2,  // a colour font first (emoji), and the set's colour fonts first
};
// For text laid out glyph by glyph: the first font of the set that has a glyph for cp, or
// else a font of the system that has one, appended to the set; none when no font has it.
Fnt *drw_fontset_lookup(Drw *drw, int32_t cp, unsigned how);
void drw_font_getexts(Fnt *font, const char *text, unsigned int len, unsigned int *w,
                      unsigned int *h);

// Colours and colour schemes.
void drw_clr_create(Drw *drw, Clr *dest, const char *clrname);
Clr *drw_scm_create(Drw *drw, const char *const clrnames[], size_t clrcount);

// Cursors.
Cur *drw_cur_create(Drw *drw, int shape);
void drw_cur_free(Drw *drw, Cur *cursor);

// Drawing context state.
void drw_setfontset(Drw *drw, Fnt *set);
void drw_setscheme(Drw *drw, Clr *scm);

// Drawing on the pixmap.
void drw_rect(Drw *drw, int x, int y, unsigned int w, unsigned int h, int filled, int invert);
int drw_text(Drw *drw, int x, int y, unsigned int w, unsigned int h, unsigned int lpad,
             const char *text, int invert);

// Copying the pixmap to a window.
void drw_map(Drw *drw, Window win, int x, int y, unsigned int w, unsigned int h);

// Decodes one UTF-8 character at s (NUL-terminated): stores its code point (U+FFFD for a
// malformed sequence) and returns the number of bytes it takes. Used by drw_text.
size_t utf8decode(const char *s, int32_t *cp);
