// kiv's drawing library: drawing context, colours, cursors, font sets and UTF-8 text.
#include "drw.h"

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "util.h"

namespace {

// The text and background slots of a colour scheme (ColorFg and ColorBg in kiv.h). kiv.h is
// not included: its display globals share the names of this library's parameters.
constexpr int ColFg = 0;
constexpr int ColBg = 1;

constexpr size_t UTF_SIZ = 4;
constexpr int32_t UTF_INVALID = 0xFFFD;

// Per byte type: continuation, one-byte, and lead bytes of two-, three- and four-byte forms.
constexpr std::array<unsigned char, UTF_SIZ + 1> utfbyte = {0x80, 0x00, 0xC0, 0xE0, 0xF0};
constexpr std::array<unsigned char, UTF_SIZ + 1> utfmask = {0xC0, 0x80, 0xE0, 0xF0, 0xF8};
constexpr std::array<int32_t, UTF_SIZ + 1> utfmin = {0, 0, 0x80, 0x800, 0x10000};
constexpr std::array<int32_t, UTF_SIZ + 1> utfmax = {0x10FFFF, 0x7F, 0x7FF, 0xFFFF, 0x10FFFF};

struct CharSetDeleter {
    void operator()(FcCharSet *p) const { FcCharSetDestroy(p); }
};
struct PatternDeleter {
    void operator()(FcPattern *p) const { FcPatternDestroy(p); }
};
struct XftDrawDeleter {
    void operator()(XftDraw *p) const { XftDrawDestroy(p); }
};
using CharSetPtr = std::unique_ptr<FcCharSet, CharSetDeleter>;
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;
using XftDrawPtr = std::unique_ptr<XftDraw, XftDrawDeleter>;

// The type of byte c (0 to 4, or 5 for hex F8 to FF); its payload goes to *payload.
size_t utf8type(unsigned char c, int32_t *payload) {
    for (size_t k = 0; k < utfbyte.size(); k++) {
        if ((c & utfmask[k]) == utfbyte[k]) {
            *payload = c & static_cast<unsigned char>(~utfmask[k]);
            return k;
        }
    }
    *payload = 0;
    return UTF_SIZ + 1;
}

Pixmap createpixmap(const Drw *drw) {
    return XCreatePixmap(drw->dpy, drw->root, drw->w, drw->h, DefaultDepth(drw->dpy, drw->screen));
}

// The server refuses a pixmap with a zero dimension, so the surface keeps at least 1 x 1.
void setsize(Drw *drw, unsigned int w, unsigned int h) {
    drw->w = std::max(w, 1u);
    drw->h = std::max(h, 1u);
}

bool iscolour(const XftFont *xfont) {
    FcBool colour = FcFalse;
    return FcPatternGetBool(xfont->pattern, FC_COLOR, 0, &colour) == FcResultMatch && colour;
}

Fnt *newfont(Drw *drw, XftFont *xfont, FcPattern *pattern) {
    auto *font = static_cast<Fnt *>(ecalloc(1, sizeof(Fnt)));
    font->dpy = drw->dpy;
    font->xfont = xfont;
    font->pattern = pattern;
    font->colour = iscolour(xfont);
    font->h = static_cast<unsigned int>(xfont->ascent + xfont->descent);
    return font;
}

Fnt *xfont_create(Drw *drw, const char *fontname, bool report = true) {
    XftFont *xfont = XftFontOpenName(drw->dpy, drw->screen, fontname);
    if (!xfont) {
        if (report) {
            fprintf(stderr, "error, cannot load font from name: '%s'\n", fontname);
        }
        return nullptr;
    }
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>(fontname));
    if (!pattern) {
        if (report) {
            fprintf(stderr, "error, cannot parse font name to pattern: '%s'\n", fontname);
        }
        XftFontClose(drw->dpy, xfont);
        return nullptr;
    }
    return newfont(drw, xfont, pattern);
}

void xfont_free(Fnt *font) {
    if (!font) {
        return;
    }
    if (font->pattern) {
        FcPatternDestroy(font->pattern);
    }
    XftFontClose(font->dpy, font->xfont);
    free(font);
}

bool hasglyph(const Drw *drw, const Fnt *font, int32_t cp) {
    return XftCharExists(drw->dpy, font->xfont, static_cast<FcChar32>(cp));
}

// The first font of the set that has a glyph for cp, or none.
Fnt *fontfor(const Drw *drw, int32_t cp) {
    for (Fnt *f = drw->fonts; f; f = f->next) {
        if (hasglyph(drw, f, cp)) {
            return f;
        }
    }
    return nullptr;
}

// The system's best scalable match for the first font's pattern that covers cp, or none;
// how: DrwFallbackSized and DrwFallbackColour, as drw_fontset_lookup takes them.
FcPattern *matchfallback(Drw *drw, int32_t cp, unsigned how = 0) {
    CharSetPtr fccharset(FcCharSetCreate());
    FcCharSetAddChar(fccharset.get(), static_cast<FcChar32>(cp));
    if (!drw->fonts->pattern) {
        die("the first font in the cache must be loaded from a font string.");
    }
    PatternPtr fcpattern(FcPatternDuplicate(drw->fonts->pattern));
    FcPatternAddCharSet(fcpattern.get(), FC_CHARSET, fccharset.get());
    FcPatternAddBool(fcpattern.get(), FC_SCALABLE, FcTrue);
    double px = 0;
    // The name may give a point size, which the default substitution turns into pixels at
    // 75 dpi; the first font was opened at the screen's: its pixel size is the one to match.
    if ((how & DrwFallbackSized) &&
        FcPatternGetDouble(drw->fonts->xfont->pattern, FC_PIXEL_SIZE, 0, &px) == FcResultMatch) {
        FcPatternDel(fcpattern.get(), FC_SIZE);
        FcPatternDel(fcpattern.get(), FC_PIXEL_SIZE);
        FcPatternAddDouble(fcpattern.get(), FC_PIXEL_SIZE, px);
    }
    if (how & DrwFallbackColour) {
        FcPatternDel(fcpattern.get(), FC_FAMILY);  // an emoji font, whatever the text's family
        FcPatternAddBool(fcpattern.get(), FC_COLOR, FcTrue);
    }
    FcConfigSubstitute(nullptr, fcpattern.get(), FcMatchPattern);
    FcDefaultSubstitute(fcpattern.get());
    XftResult result;
    return XftFontMatch(drw->dpy, drw->screen, fcpattern.get(), &result);
}

// Opens the match and appends it to the set when it has cp (in colour, when colour is asked
// for); else none.
Fnt *appendmatch(Drw *drw, FcPattern *match, int32_t cp, bool colour = false) {
    XftFont *xfont = XftFontOpenPattern(drw->dpy, match);
    if (!xfont) {
        FcPatternDestroy(match);  // only an opened font takes the pattern over
        fprintf(stderr, "error, cannot load font from pattern.\n");
        return nullptr;
    }
    Fnt *font = newfont(drw, xfont, nullptr);
    if (!hasglyph(drw, font, cp) || (colour && !font->colour)) {
        xfont_free(font);
        return nullptr;
    }
    Fnt *last = drw->fonts;
    while (last->next) {
        last = last->next;
    }
    last->next = font;
    return font;
}

// Searches the system's fonts for cp; returns the font to go on with: a new font with the
// glyph, appended to the set; the first font of the set; or cur when nothing matched.
Fnt *fallback(Drw *drw, int32_t cp, Fnt *cur) {
    FcPattern *match = matchfallback(drw, cp);
    if (!match) {
        return cur;
    }
    Fnt *font = appendmatch(drw, match, cp);
    return font ? font : drw->fonts;
}

// Where one call of drw_text stands: the pen position and the width left.
struct TextPen {
    Drw *drw;
    XftDraw *d;  // none when measuring
    const Clr *fg;
    int x, y;
    unsigned int w, h;
};

// Measures the run of len bytes at text in font, shortens it with dots to the width left,
// draws it when drawing, and advances the pen by its width.
void drawrun(TextPen *pen, Fnt *font, const char *text, size_t runlen) {
    std::array<char, 1024> buf;
    unsigned int ew = 0;
    size_t len = std::min(runlen, buf.size() - 1);
    drw_font_getexts(font, text, static_cast<unsigned int>(runlen), &ew, nullptr);
    if (ew > pen->w) {
        for (ew = 0; len > 0; len--) {
            drw_font_getexts(font, text, static_cast<unsigned int>(len), &ew, nullptr);
            if (ew <= pen->w) {
                break;
            }
        }
    }
    if (len == 0) {
        return;
    }
    memcpy(buf.data(), text, len);
    buf[len] = '\0';
    if (len < runlen) {
        memset(buf.data() + len - std::min<size_t>(len, 3), '.', std::min<size_t>(len, 3));
    }
    if (pen->d) {
        // A box lower than the font gets the text top-aligned.
        unsigned int dy = pen->h > font->h ? (pen->h - font->h) / 2 : 0;
        int ty = pen->y + static_cast<int>(dy) + font->xfont->ascent;
        XftDrawStringUtf8(pen->d, pen->fg, font->xfont, pen->x, ty,
                          reinterpret_cast<const XftChar8 *>(buf.data()), static_cast<int>(len));
    }
    pen->x = static_cast<int>(static_cast<unsigned int>(pen->x) + ew);
    pen->w -= ew;
}

// Splits text into runs of one font each, searching fallback fonts for characters that no
// font of the set has, and hands every run to drawrun.
void textruns(TextPen *pen, const char *text) {
    Drw *drw = pen->drw;
    Fnt *usedfont = drw->fonts;
    bool forced = false;  // set after a search: the first font takes the next character
    for (;;) {
        const char *run = text;
        Fnt *nextfont = nullptr;
        int32_t cp = 0;
        while (*text) {
            size_t n = utf8decode(text, &cp);
            Fnt *f = forced ? drw->fonts : fontfor(drw, cp);
            forced = false;
            if (f != usedfont) {
                nextfont = f;
                break;
            }
            text += n;
        }
        if (text > run) {
            drawrun(pen, usedfont, run, static_cast<size_t>(text - run));
        }
        if (!*text) {
            return;
        }
        if (nextfont) {
            usedfont = nextfont;
        } else {
            usedfont = fallback(drw, cp, usedfont);
            forced = true;
        }
    }
}

}  // namespace

size_t utf8decode(const char *s, int32_t *cp) {
    const auto *c = reinterpret_cast<const unsigned char *>(s);
    int32_t payload;
    size_t t = utf8type(c[0], &payload);
    *cp = UTF_INVALID;
    if (t < 1 || t > UTF_SIZ) {
        return 1;
    }
    int32_t u = payload;
    for (size_t j = 1; j < t; j++) {
        if (utf8type(c[j], &payload) != 0) {
            return j;  // the offending byte, maybe the NUL, begins the next character
        }
        u = (u << 6) | payload;
    }
    if (u >= utfmin[t] && u <= utfmax[t] && !(u >= 0xD800 && u <= 0xDFFF)) {
        *cp = u;
    }
    return t;
}

Drw *drw_create(Display *dpy, int screen, Window root, unsigned int w, unsigned int h) {
    auto *drw = static_cast<Drw *>(ecalloc(1, sizeof(Drw)));
    drw->dpy = dpy;
    drw->screen = screen;
    drw->root = root;
    setsize(drw, w, h);
    drw->drawable = createpixmap(drw);
    drw->gc = XCreateGC(dpy, root, 0, nullptr);
    XSetLineAttributes(dpy, drw->gc, 1, LineSolid, CapButt, JoinMiter);
    return drw;
}

void drw_resize(Drw *drw, unsigned int w, unsigned int h) {
    if (!drw) {
        return;
    }
    setsize(drw, w, h);
    if (drw->drawable) {
        XFreePixmap(drw->dpy, drw->drawable);
    }
    drw->drawable = createpixmap(drw);
}

void drw_free(Drw *drw) {
    XFreePixmap(drw->dpy, drw->drawable);
    XFreeGC(drw->dpy, drw->gc);
    free(drw);
}

Fnt *drw_fontset_create(Drw *drw, const char *const fonts[], size_t fontcount) {
    if (!drw || !fonts) {
        return nullptr;
    }
    Fnt *ret = nullptr;
    for (size_t i = fontcount; i > 0; i--) {
        if (!fonts[i - 1]) {
            die("no font specified.");
        }
        if (Fnt *cur = xfont_create(drw, fonts[i - 1])) {
            cur->next = ret;
            ret = cur;
        }
    }
    return drw->fonts = ret;
}

Fnt *drw_fontset_open(Drw *drw, const char *fontname) {
    if (!drw || !fontname) {
        return nullptr;
    }
    Fnt *font = xfont_create(drw, fontname, false);
    if (font) {
        drw->fonts = font;
    }
    return font;
}

Fnt *drw_fontset_lookup(Drw *drw, int32_t cp, unsigned how) {
    if (!drw || !drw->fonts) {
        return nullptr;
    }
    if (how & DrwFallbackColour) {
        for (Fnt *f = drw->fonts; f; f = f->next) {
            if (f->colour && hasglyph(drw, f, cp)) {
                return f;
            }
        }
        if (FcPattern *match = matchfallback(drw, cp, how)) {
            if (Fnt *f = appendmatch(drw, match, cp, true)) {
                return f;
            }
        }
    }
    if (Fnt *f = fontfor(drw, cp)) {
        return f;
    }
    FcPattern *match = matchfallback(drw, cp, how & ~DrwFallbackColour);
    return match ? appendmatch(drw, match, cp) : nullptr;
}

void drw_fontset_free(Fnt *set) {
    if (set) {
        drw_fontset_free(set->next);
        xfont_free(set);
    }
}

void drw_clr_create(Drw *drw, Clr *dest, const char *clrname) {
    if (!drw || !dest || !clrname) {
        return;
    }
    if (!XftColorAllocName(drw->dpy, DefaultVisual(drw->dpy, drw->screen),
                           DefaultColormap(drw->dpy, drw->screen), clrname, dest)) {
        die("error, cannot allocate color '%s'", clrname);
    }
}

Clr *drw_scm_create(Drw *drw, const char *const clrnames[], size_t clrcount) {
    if (!drw || !clrnames || clrcount < 2) {
        return nullptr;
    }
    auto *ret = static_cast<Clr *>(ecalloc(clrcount, sizeof(Clr)));
    for (size_t i = 0; i < clrcount; i++) {
        drw_clr_create(drw, &ret[i], clrnames[i]);
    }
    return ret;
}

void drw_setfontset(Drw *drw, Fnt *set) {
    if (drw) {
        drw->fonts = set;
    }
}

void drw_setscheme(Drw *drw, Clr *scm) {
    if (drw) {
        drw->scheme = scm;
    }
}

Cur *drw_cur_create(Drw *drw, int shape) {
    if (!drw) {
        return nullptr;
    }
    auto *cur = static_cast<Cur *>(ecalloc(1, sizeof(Cur)));
    cur->cursor = XCreateFontCursor(drw->dpy, static_cast<unsigned int>(shape));
    return cur;
}

void drw_cur_free(Drw *drw, Cur *cursor) {
    if (!cursor) {
        return;
    }
    XFreeCursor(drw->dpy, cursor->cursor);
    free(cursor);
}

void drw_rect(Drw *drw, int x, int y, unsigned int w, unsigned int h, int filled, int invert) {
    if (!drw || !drw->scheme) {
        return;
    }
    XSetForeground(drw->dpy, drw->gc, drw->scheme[invert ? ColBg : ColFg].pixel);
    if (filled) {
        XFillRectangle(drw->dpy, drw->drawable, drw->gc, x, y, w, h);
    } else {
        XDrawRectangle(drw->dpy, drw->drawable, drw->gc, x, y, w - 1, h - 1);
    }
}

int drw_text(Drw *drw, int x, int y, unsigned int w, unsigned int h, unsigned int lpad,
             const char *text, int invert) {
    bool render = x || y || w || h;
    if (!drw || (render && !drw->scheme) || !text || !drw->fonts) {
        return 0;
    }
    TextPen pen = {drw, nullptr, nullptr, x, y, ~0u, h};
    XftDrawPtr d;
    if (render) {
        XSetForeground(drw->dpy, drw->gc, drw->scheme[invert ? ColFg : ColBg].pixel);
        XFillRectangle(drw->dpy, drw->drawable, drw->gc, x, y, w, h);
        d.reset(XftDrawCreate(drw->dpy, drw->drawable, DefaultVisual(drw->dpy, drw->screen),
                              DefaultColormap(drw->dpy, drw->screen)));
        pen.d = d.get();
        pen.fg = &drw->scheme[invert ? ColBg : ColFg];
        pen.x = x + static_cast<int>(lpad);
        pen.w = w - std::min(lpad, w);
    }
    textruns(&pen, text);
    return render ? static_cast<int>(static_cast<unsigned int>(pen.x) + pen.w) : pen.x;
}

void drw_font_getexts(Fnt *font, const char *text, unsigned int len, unsigned int *w,
                      unsigned int *h) {
    if (!font || !text) {
        return;
    }
    XGlyphInfo ext;
    XftTextExtentsUtf8(font->dpy, font->xfont, reinterpret_cast<const XftChar8 *>(text),
                       static_cast<int>(len), &ext);
    if (w) {
        *w = static_cast<unsigned int>(ext.xOff);
    }
    if (h) {
        *h = font->h;
    }
}

unsigned int drw_fontset_getwidth(Drw *drw, const char *text) {
    if (!drw || !drw->fonts || !text) {
        return 0;
    }
    return static_cast<unsigned int>(drw_text(drw, 0, 0, 0, 0, 0, text, 0));
}

void drw_map(Drw *drw, Window win, int x, int y, unsigned int w, unsigned int h) {
    if (!drw) {
        return;
    }
    XCopyArea(drw->dpy, drw->drawable, win, drw->gc, x, y, w, h, x, y);
    XSync(drw->dpy, False);
}
