// Tests of the drawing library: UTF-8 decoding, font sets, colours, rectangles and text.
// gtest first: Xlib's None and Bool macros break its headers.
#include <gtest/gtest.h>

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drw.h"
#include "harness.h"
#include "kiv.h"
#include "util.h"

namespace {

// ---------------------------------------------------------------------------------------------
// UTF-8 decoding, without a server.

struct Decoded {
    // The code point decoded, or BAD for a malformed sequence.
    int32_t cp;
    // How many bytes the decoder consumed, which is also how far decodeall moves on.
    size_t len;
    // The defaulted comparison covers both fields, so EXPECT_EQ can compare whole vectors of
    // results.
    bool operator==(const Decoded &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. The stream
// goes back to decimal before the length, since std::hex would otherwise stay in force for it and
// for whatever is printed next.
void PrintTo(const Decoded &d, std::ostream *os) {
    *os << "{U+" << std::hex << d.cp << std::dec << ", " << d.len << "}";
}

// Decodes all of bytes, kept in a heap block of exactly their size plus the NUL, so that
// AddressSanitizer sees any read past the end.
std::vector<Decoded> decodeall(const std::vector<unsigned char> &bytes) {
    // decodeall stops at the first NUL, so a zero byte inside a table row would hide the bytes
    // after it.
    auto buf = std::make_unique<char[]>(bytes.size() + 1);
    memcpy(buf.get(), bytes.data(), bytes.size());
    buf[bytes.size()] = '\0';
    std::vector<Decoded> out;
    // Each step moves on by the returned length, so the loop ends only if utf8decode reports at
    // least one byte even for malformed input.
    for (const char *p = buf.get(); *p;) {
        Decoded d{};
        d.len = utf8decode(p, &d.cp);
        out.push_back(d);
        p += d.len;
    }
    return out;
}

// The replacement character U+FFFD, expected wherever the bytes are not valid UTF-8.
constexpr int32_t BAD = 0xFFFD;

struct DecodeCase {
    const char *what;
    std::vector<unsigned char> bytes;
    // One entry per decoding step; the lengths of a row add up to the size of its bytes.
    std::vector<Decoded> want;
};

// The valid rows sit at the limits of each length. For example E2 82 AC gives 2 << 12 | 2 << 6 |
// 0x2C = 0x20AC in 3 bytes. The malformed rows fix where decoding resumes: a bad sequence swallows
// its lead byte and the continuation bytes that follow, but not a letter. So F0 9F 'x' is one BAD
// of length 2 and then 'x', while overlong forms, surrogates and values above U+10FFFF are
// consumed whole as a single BAD.
TEST(DrwDecode, Table) {
    const DecodeCase cases[] = {
        {"ascii", {'a', 'Z'}, {{'a', 1}, {'Z', 1}}},
        {"two bytes", {0xC2, 0xA9}, {{0xA9, 2}}},
        {"largest two bytes", {0xDF, 0xBF}, {{0x7FF, 2}}},
        {"three bytes", {0xE2, 0x82, 0xAC}, {{0x20AC, 3}}},
        {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, {{0x1F600, 4}}},
        {"largest code point", {0xF4, 0x8F, 0xBF, 0xBF}, {{0x10FFFF, 4}}},
        {"below the surrogates", {0xED, 0x9F, 0xBF}, {{0xD7FF, 3}}},
        {"above the surrogates", {0xEE, 0x80, 0x80}, {{0xE000, 3}}},
        {"byte FF", {0xFF, 'a'}, {{BAD, 1}, {'a', 1}}},
        {"byte F8", {0xF8, 'a'}, {{BAD, 1}, {'a', 1}}},
        {"lone continuation", {0x80, 'a'}, {{BAD, 1}, {'a', 1}}},
        {"lead then letter", {0xC3, 'A', 'b'}, {{BAD, 1}, {'A', 1}, {'b', 1}}},
        {"four-byte lead then letter", {0xF0, 0x9F, 'x'}, {{BAD, 2}, {'x', 1}}},
        {"overlong C0 80", {0xC0, 0x80, 'a'}, {{BAD, 2}, {'a', 1}}},
        {"overlong three bytes", {0xE0, 0x80, 0x80}, {{BAD, 3}}},
        {"surrogate ED A0 80", {0xED, 0xA0, 0x80, 'a'}, {{BAD, 3}, {'a', 1}}},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80, 'a'}, {{BAD, 4}, {'a', 1}}},
        {"ends inside a sequence", {0xE2, 0x82}, {{BAD, 2}}},
        {"ends after a lead byte", {'a', 0xF0}, {{'a', 1}, {BAD, 1}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decodeall(c.bytes), c.want) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Against a real server.

constexpr const char *mono = "DejaVu Sans Mono:pixelsize=12";
// The same family as mono at another size, so a set of these two has two fonts and still lacks the
// Hebrew letters.
constexpr const char *monobig = "DejaVu Sans Mono:pixelsize=20";
constexpr const char *sans = "DejaVu Sans:pixelsize=12";
constexpr const char *badname = ":size=huge";  // fontconfig cannot parse it, so Xft opens nothing
// The order must match the Color slots, because the tests index the scheme made from this array
// with ColorFg, ColorBg and ColorBorder.
constexpr const char *colours[] = {"#ff0000", "#0000ff", "#00ff00"};  // text, background, border

constexpr const char *alef = "\u05d0";  // in DejaVu Sans, not in DejaVu Sans Mono
// A second letter with the same coverage, for runs of two characters and for lookups that must
// reuse a font already found.
constexpr const char *bet = "\u05d1";
constexpr const char *nowhere = "\u0378";  // unassigned: no font has it
constexpr unsigned int PW = 240, PH = 60;  // the drawing context's pixmap

// A global, because an Xlib error handler receives no user data.
int xerrors = 0;

// Stands in for Xlib's default handler, which prints the error and ends the process. Counting
// instead lets the test run on, and TearDown turns a nonzero count into a failure.
int counterror(Display *, XErrorEvent *) {
    xerrors++;
    return 0;
}

// The tests' own two fonts, so that the fallback search has exactly one font to find.
constexpr const char *fontsconf = KIV_SOURCE_DIR "/tests/fonts/fonts.conf";

// XDestroyImage is a macro in Xutil.h and cannot be passed as a function pointer, hence the
// function object.
struct ImageDeleter {
    void operator()(XImage *img) const { XDestroyImage(img); }
};

// Gives the first family name of the opened font. The string belongs to the pattern, so it is
// returned as a copy that stays valid after the font is closed.
std::string family(const Fnt *f) {
    FcChar8 *s = nullptr;
    if (FcPatternGetString(f->xfont->pattern, FC_FAMILY, 0, &s) != FcResultMatch) {
        return "";
    }
    return reinterpret_cast<const char *>(s);
}

// Counts from f to the end of the list; a null set has size 0.
size_t setsize(const Fnt *f) {
    size_t n = 0;
    for (; f; f = f->next) {
        n++;
    }
    return n;
}

Fnt *lastfont(Fnt *f) {
    while (f && f->next) {
        f = f->next;
    }
    return f;
}

// Measures the whole string in the one font given, without run splitting or fallback. That makes
// it the independent yardstick for the widths that drw_text and drw_fontset_getwidth report.
unsigned int width(Fnt *f, const char *s) {
    unsigned int w = 0;
    drw_font_getexts(f, s, static_cast<unsigned int>(strlen(s)), &w, nullptr);
    return w;
}

// One piece of expected text: a string in a font, drawn from the pen position on.
struct Piece {
    Fnt *font;
    std::string text;
};

// Each test gets its own Xvfb server, connection, drawing context and scheme. The usual pattern is
// to clear both pixmaps, draw on the context's pixmap through the library, draw the expected
// result on ref with plain Xlib and Xft calls, and then require that differing() is 0.
class DrwTest : public ::testing::Test {
protected:
    // Optional, so that the server starts in SetUp and not when the fixture is constructed. As a
    // member it outlives TearDown, which still needs the connection.
    std::optional<XServer> server;
    Display *xd = nullptr;
    Drw *ctx = nullptr;
    Clr *scm = nullptr;
    // Heads of the font sets that TearDown frees. Fallback fonts hang on the list of their set and
    // must not be added here as well.
    std::vector<Fnt *> sets;
    Pixmap ref = None;  // the expected image, drawn directly with Xlib and Xft
    GC refgc = nullptr;

    // A member, so that a derived fixture can choose another configuration in its constructor,
    // which runs before SetUp.
    const char *conf = fontsconf;

    void SetUp() override {
        // Before Xft starts fontconfig.
        setenv("FONTCONFIG_FILE", conf, 1);
        server.emplace(XServer::xvfb());
        xd = XOpenDisplay(server->display().c_str());
        ASSERT_NE(xd, nullptr);
        XSetErrorHandler(counterror);
        int s = DefaultScreen(xd);
        ctx = drw_create(xd, s, RootWindow(xd, s), PW, PH);
        // The same size and depth as the context's pixmap, so that pixel values can be compared
        // one to one.
        ref = XCreatePixmap(xd, ctx->root, PW, PH, DefaultDepth(xd, s));
        refgc = XCreateGC(xd, ctx->root, 0, nullptr);
        // Created but not set on the context: tests that draw call drw_setscheme themselves, and
        // one test depends on there being no scheme.
        scm = drw_scm_create(ctx, colours, 3);
    }

    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp. Without a connection none
        // of the objects below exist.
        if (!xd) {
            return;
        }
        // X errors arrive asynchronously. The round trip makes the server process every pending
        // request, so the count is complete before it is checked.
        XSync(xd, False);
        EXPECT_EQ(xerrors, 0);
        // All resources go before XCloseDisplay, because releasing them needs the connection.
        for (Fnt *set : sets) {
            drw_fontset_free(set);
        }
        free(scm);
        XFreeGC(xd, refgc);
        XFreePixmap(xd, ref);
        drw_free(ctx);
        XCloseDisplay(xd);
    }

    // Creates a set from names, which also makes it the context's current set, and registers it
    // for TearDown. An earlier set stays registered, so a test may load several. Null is returned
    // when no name could be loaded.
    Fnt *load(std::initializer_list<const char *> names) {
        std::vector<const char *> v(names);
        Fnt *set = drw_fontset_create(ctx, v.data(), v.size());
        if (set) {
            sets.push_back(set);
        }
        return set;
    }

    // The scheme is read directly and not through the context, so this works before drw_setscheme.
    unsigned long pixel(int slot) const { return scm[slot].pixel; }

    // One GC serves both pixmaps because they share the root's depth.
    void fill(Drawable d, unsigned long pix, int x, int y, unsigned int w, unsigned int h) {
        XSetForeground(xd, refgc, pix);
        XFillRectangle(xd, d, refgc, x, y, w, h);
    }

    // Paints both pixmaps with the border colour, so that untouched pixels are known.
    void clearboth() {
        fill(ctx->drawable, pixel(ColorBorder), 0, 0, PW, PH);
        fill(ref, pixel(ColorBorder), 0, 0, PW, PH);
    }

    // Draws text in font on the reference, at x with the given baseline.
    void refdraw(int x, int baseline, Fnt *font, const std::string &text, int slot) {
        int s = ctx->screen;
        XftDraw *d = XftDrawCreate(xd, ref, DefaultVisual(xd, s), DefaultColormap(xd, s));
        // Xft takes the baseline and not the top of the text, so callers add the font's ascent to
        // the top edge.
        XftDrawStringUtf8(d, &scm[slot], font->xfont, x, baseline,
                          reinterpret_cast<const XftChar8 *>(text.data()),
                          static_cast<int>(text.size()));
        XftDrawDestroy(d);
    }

    // Fills the box x, y, w, h on the reference and draws pieces one after the other from x
    // on, each centred vertically for its own font.
    void refruns(int x, int y, unsigned int w, unsigned int h, const std::vector<Piece> &pieces) {
        fill(ref, pixel(ColorBg), x, y, w, h);
        for (const auto &p : pieces) {
            // The unsigned difference is cast to int before it is halved, so a font taller than
            // the box would give a small negative offset and not a huge one. With h = 30 and a
            // font 14 high, the text starts (30 - 14) / 2 = 8 pixels below y.
            refdraw(x, y + static_cast<int>(h - p.font->h) / 2 + p.font->xfont->ascent, p.font,
                    p.text, ColorFg);
            // The pen moves by the bare width of the run; any gap the library put between runs
            // would show up as differing pixels.
            x += static_cast<int>(width(p.font, p.text.c_str()));
        }
    }

    // Returns the pixels row by row, so the pixel at column i and row j of the region is at index
    // j * w + i. On failure the test is marked failed and the result is empty.
    std::vector<unsigned long> pixels(Drawable d, int x, int y, unsigned int w, unsigned int h) {
        // XGetImage waits for a reply, so everything drawn earlier on this connection is already
        // in the image.
        std::unique_ptr<XImage, ImageDeleter> img(XGetImage(xd, d, x, y, w, h, AllPlanes, ZPixmap));
        std::vector<unsigned long> out;
        if (!img) {
            ADD_FAILURE() << "XGetImage failed";
            return out;
        }
        for (int j = 0; j < static_cast<int>(h); j++) {
            for (int i = 0; i < static_cast<int>(w); i++) {
                out.push_back(XGetPixel(img.get(), i, j));
            }
        }
        return out;
    }

    // The number of pixels in which the drawing context's pixmap differs from the reference.
    size_t differing() {
        auto a = pixels(ctx->drawable, 0, 0, PW, PH);
        auto b = pixels(ref, 0, 0, PW, PH);
        size_t n = 0;
        // Both sizes bound the loop because pixels() returns an empty vector on failure. The
        // result is then 0, but the failure has already been recorded.
        for (size_t i = 0; i < a.size() && i < b.size(); i++) {
            n += a[i] != b[i];
        }
        return n;
    }
};

// Opens a display and a drawing context of its own, for death tests whose child must not
// share the parent's connection.
Drw *childdrw(const std::string &display) {
    Display *d = XOpenDisplay(display.c_str());
    if (!d) {
        // The message differs from the ones the death tests expect, so a child that cannot connect
        // does not pass by accident.
        die("cannot open display");
    }
    return drw_create(d, DefaultScreen(d), DefaultRootWindow(d), 10, 10);
}

// ---------------------------------------------------------------------------------------------
// The drawing context, rectangles, copying and cursors.

TEST_F(DrwTest, ContextNeverAsksForAZeroSizedPixmap) {
    drw_resize(ctx, 300, 0);
    Window r;
    int x, y;
    unsigned int w, h, bw, depth;
    // The size is asked from the server, since the fields of ctx alone would not show what pixmap
    // was really created.
    ASSERT_TRUE(XGetGeometry(xd, ctx->drawable, &r, &x, &y, &w, &h, &bw, &depth));
    EXPECT_EQ(w, 300u);
    EXPECT_EQ(h, 1u);
    // The context must store the raised height of 1 and not the 0 it was asked for, so that its
    // fields agree with the pixmap.
    EXPECT_EQ(ctx->w, 300u);
    EXPECT_EQ(ctx->h, 1u);
    EXPECT_EQ(depth, static_cast<unsigned int>(DefaultDepth(xd, ctx->screen)));

    // A null context is accepted and ignored.
    drw_resize(nullptr, 10, 10);
    Drw *tiny = drw_create(xd, ctx->screen, ctx->root, 0, 0);
    ASSERT_TRUE(XGetGeometry(xd, tiny->drawable, &r, &x, &y, &w, &h, &bw, &depth));
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(h, 1u);
    drw_free(tiny);
    // TearDown checks that the server reported no error (a zero dimension is BadValue).
}

struct RectCase {
    int filled, invert;
    int slot;  // the colour expected in the box
};

TEST_F(DrwTest, RectOutlineCoversExactlyTheBox) {
    drw_setscheme(ctx, scm);
    const RectCase cases[] = {{0, 0, ColorFg}, {0, 1, ColorBg}, {1, 0, ColorFg}, {1, 1, ColorBg}};
    for (const auto &c : cases) {
        // Every case starts from the border colour again, or pixels painted by the previous case
        // would count as this one's.
        fill(ctx->drawable, pixel(ColorBorder), 0, 0, PW, PH);
        // The box covers columns 3 to 12 and rows 2 to 5. XDrawRectangle given 10 by 4 would reach
        // column 13 and row 6, so an outline has to be asked for one pixel smaller each way to
        // pass.
        drw_rect(ctx, 3, 2, 10, 4, c.filled, c.invert);
        // The region read is larger than the box on every side, so painting outside it is noticed
        // too.
        auto got = pixels(ctx->drawable, 0, 0, 20, 10);
        for (int y = 0; y < 10; y++) {
            for (int x = 0; x < 20; x++) {
                bool inbox = x >= 3 && x < 13 && y >= 2 && y < 6;
                bool onedge = inbox && (x == 3 || x == 12 || y == 2 || y == 5);
                bool painted = c.filled ? inbox : onedge;
                EXPECT_EQ(got[y * 20 + x], painted ? pixel(c.slot) : pixel(ColorBorder))
                    << "filled " << c.filled << " invert " << c.invert << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(DrwTest, NothingIsDrawnWithoutAScheme) {
    // With a font loaded, the missing scheme is the only reason left for drawing nothing.
    ASSERT_NE(load({mono}), nullptr);
    clearboth();
    drw_rect(ctx, 0, 0, 20, 20, 1, 0);
    EXPECT_EQ(drw_text(ctx, 0, 0, 100, 20, 0, "abc", 0), 0);
    EXPECT_EQ(differing(), 0u);
    // A box of all zeros asks drw_text to measure, and the return value is then the width of the
    // text.
    EXPECT_EQ(drw_text(ctx, 0, 0, 0, 0, 0, "abc", 0), static_cast<int>(width(ctx->fonts, "abc")))
        << "measuring needs no scheme";
}

TEST_F(DrwTest, MapCopiesTheRegionToTheWindow) {
    // The window background is pixel 0, which is what the check expects wherever nothing was
    // copied.
    Window win = XCreateSimpleWindow(xd, ctx->root, 0, 0, 40, 30, 0, 0, 0);
    XMapWindow(xd, win);
    // The window has to be mapped before the copy: what is drawn to an unmapped window is lost,
    // and XGetImage on it is an error.
    XSync(xd, False);
    drw_setscheme(ctx, scm);
    drw_rect(ctx, 0, 0, 40, 30, 1, 0);
    drw_map(ctx, win, 5, 6, 10, 8);
    auto got = pixels(win, 0, 0, 40, 30);
    for (int y = 0; y < 30; y++) {
        for (int x = 0; x < 40; x++) {
            bool copied = x >= 5 && x < 15 && y >= 6 && y < 14;
            // A fatal assertion, so that one misplaced region stops the test at its first wrong
            // pixel and does not report up to 1200 of them.
            ASSERT_EQ(got[y * 40 + x], copied ? pixel(ColorFg) : 0ul) << x << "," << y;
        }
    }
    XDestroyWindow(xd, win);
}

TEST_F(DrwTest, CursorsAreCreatedAndFreed) {
    EXPECT_EQ(drw_cur_create(nullptr, XC_fleur), nullptr);
    Cur *c = drw_cur_create(ctx, XC_fleur);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->cursor, None);
    XDefineCursor(xd, ctx->root, c->cursor);  // a bad cursor would be a BadCursor error
    XSync(xd, False);
    XUndefineCursor(xd, ctx->root);
    drw_cur_free(ctx, c);
    // Freeing a null cursor is allowed.
    drw_cur_free(ctx, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Colours and schemes.

TEST_F(DrwTest, SchemesNeedTwoColoursAtLeast) {
    EXPECT_EQ(drw_scm_create(ctx, colours, 1), nullptr);
    EXPECT_EQ(drw_scm_create(ctx, colours, 0), nullptr);
    EXPECT_EQ(drw_scm_create(nullptr, colours, 3), nullptr);
    EXPECT_EQ(drw_scm_create(ctx, nullptr, 3), nullptr);
}

TEST_F(DrwTest, SchemeHoldsTheNamedColours) {
    const char *names[] = {"#ff0000", nullptr, "#00ff00"};
    Clr *s = drw_scm_create(ctx, names, 3);
    ASSERT_NE(s, nullptr);
    const Visual *v = DefaultVisual(xd, ctx->screen);
    // On a TrueColor visual full red sets exactly the red bits of a pixel, so the mask is the
    // expected value; green works the same way.
    EXPECT_EQ(s[0].pixel, v->red_mask);
    EXPECT_EQ(s[2].pixel, v->green_mask);
    Clr zero{};
    EXPECT_EQ(memcmp(&s[1], &zero, sizeof zero), 0) << "a missing name leaves its colour zeroed";
    // This scheme is the test's own; TearDown frees only scm.
    free(s);
}

TEST_F(DrwTest, UnknownColourIsFatal) {
    // The name is taken in the parent, and the child opens a connection of its own with it.
    std::string display = server->display();
    EXPECT_EXIT(
        {
            Drw *d = childdrw(display);
            Clr c;
            drw_clr_create(d, &c, "nosuchcolour");
        },
        ::testing::ExitedWithCode(1), "^error, cannot allocate color 'nosuchcolour'\n");
}

// ---------------------------------------------------------------------------------------------
// Font sets.

TEST_F(DrwTest, FontSetSkipsAFontThatDoesNotLoad) {
    ::testing::internal::CaptureStderr();
    // The bad name stands in the middle, to show that the fonts on both sides of it are kept and
    // linked in the order given.
    Fnt *set = load({mono, badname, sans});
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(setsize(set), 2u);
    EXPECT_EQ(ctx->fonts, set);
    EXPECT_EQ(family(set), "DejaVu Sans Mono");
    EXPECT_EQ(family(set->next), "DejaVu Sans");
    EXPECT_EQ(err, std::string("error, cannot load font from name: '") + badname + "'\n");
    for (const Fnt *f = set; f; f = f->next) {
        EXPECT_NE(f->pattern, nullptr);
        EXPECT_EQ(f->dpy, xd);
        EXPECT_EQ(f->h, static_cast<unsigned int>(f->xfont->ascent + f->xfont->descent));
    }
}

TEST_F(DrwTest, FontSetOfNamesThatAllFailIsNone) {
    // A good set comes first, so that the null ctx->fonts below is the effect of the failed load
    // and not the initial state.
    ASSERT_NE(load({mono}), nullptr);
    ::testing::internal::CaptureStderr();
    Fnt *set = load({":size=a", ":size=b"});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(ctx->fonts, nullptr);
    // The later name is reported first, because the set is built from the last name to the first.
    EXPECT_EQ(err,
              "error, cannot load font from name: ':size=b'\n"
              "error, cannot load font from name: ':size=a'\n");

    Fnt *old = load({mono});
    const char *names[] = {mono};
    EXPECT_EQ(drw_fontset_create(nullptr, names, 1), nullptr);
    EXPECT_EQ(drw_fontset_create(ctx, nullptr, 1), nullptr);
    EXPECT_EQ(ctx->fonts, old) << "a call without names leaves the set alone";
}

TEST_F(DrwTest, MissingFontNameIsFatal) {
    std::string display = server->display();
    auto child = [&] {
        // Names are taken from the end, so the null one is met before mono is opened.
        const char *names[] = {mono, nullptr};
        drw_fontset_create(childdrw(display), names, 2);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(1), "^no font specified\\.\n");
}

// ---------------------------------------------------------------------------------------------
// Measuring.

TEST_F(DrwTest, MeasuringSumsTheRunsWithoutPadding) {
    EXPECT_EQ(drw_fontset_getwidth(ctx, "abc"), 0u) << "no font set yet";
    Fnt *set = load({mono, sans});
    Fnt *m = set, *s = set->next;
    EXPECT_EQ(drw_fontset_getwidth(ctx, ""), 0u);
    EXPECT_EQ(drw_fontset_getwidth(ctx, nullptr), 0u);
    EXPECT_EQ(drw_fontset_getwidth(nullptr, "abc"), 0u);
    EXPECT_EQ(drw_fontset_getwidth(ctx, "abc"), width(m, "abc"));
    EXPECT_EQ(drw_text(ctx, 0, 0, 0, 0, 7, "abc", 1), static_cast<int>(width(m, "abc")))
        << "measuring ignores lpad and invert";

    // Three runs: "ab" in mono, both Hebrew letters together in sans, and "cd" in mono again. The
    // total must be the plain sum of their widths.
    std::string mixed = std::string("ab") + alef + bet + "cd";
    EXPECT_EQ(drw_fontset_getwidth(ctx, mixed.c_str()),
              width(m, "ab") + width(s, (std::string(alef) + bet).c_str()) + width(m, "cd"));

    std::string longrun(1500, 'a');  // longer than the copy buffer: still measured whole
    EXPECT_EQ(drw_fontset_getwidth(ctx, longrun.c_str()), width(m, longrun.c_str()));

    unsigned int w = 123, h = 0;
    // The length argument counts, not the NUL: only "ab" of "abc" is measured.
    drw_font_getexts(m, "abc", 2, &w, &h);
    EXPECT_EQ(w, width(m, "ab"));
    EXPECT_EQ(h, m->h);
    // w still holds the width from the call before, which is what the next check relies on.
    drw_font_getexts(m, nullptr, 2, &w, &h);
    EXPECT_EQ(w, width(m, "ab")) << "no text: outputs untouched";
}

// ---------------------------------------------------------------------------------------------
// Drawing text.

TEST_F(DrwTest, EmptyTextFillsTheBox) {
    load({mono});
    drw_setscheme(ctx, scm);
    clearboth();
    // The return value is the right edge of the box, 10 + 50 = 60; the left padding of 3 has no
    // effect on it.
    EXPECT_EQ(drw_text(ctx, 10, 5, 50, 20, 3, "", 0), 60);
    fill(ref, pixel(ColorBg), 10, 5, 50, 20);
    EXPECT_EQ(differing(), 0u);
}

TEST_F(DrwTest, TextIsCentredVerticallyInEitherColours) {
    Fnt *m = load({mono});
    drw_setscheme(ctx, scm);
    for (int invert : {0, 1}) {
        clearboth();
        unsigned int h = m->h + 5;  // an odd difference: the extra pixel goes below
        EXPECT_EQ(drw_text(ctx, 4, 3, 100, h, 2, "Hi!", invert), 104);
        fill(ref, pixel(invert ? ColorFg : ColorBg), 4, 3, 100, h);
        // The text starts at 4 + 2 of padding = 6. The box is 5 pixels higher than the font, so
        // the top offset is 5 / 2 = 2, leaving 3 pixels below.
        refdraw(6, 3 + 2 + m->xfont->ascent, m, "Hi!", invert ? ColorBg : ColorFg);
        EXPECT_EQ(differing(), 0u) << "invert " << invert;
    }
}

TEST_F(DrwTest, TextInABoxLowerThanTheFontIsTopAligned) {
    Fnt *m = load({mono});
    drw_setscheme(ctx, scm);
    clearboth();
    unsigned int h = m->h - 5;
    drw_text(ctx, 4, 20, 100, h, 0, "Hg", 0);
    fill(ref, pixel(ColorBg), 4, 20, 100, h);
    // No offset is added, where centring would have moved the text up out of the box. The
    // reference does not clip the glyphs to the box, so drw_text is expected not to either.
    refdraw(4, 20 + m->xfont->ascent, m, "Hg", ColorFg);
    EXPECT_EQ(differing(), 0u);
}

struct ShortCase {
    unsigned int fit;   // whole characters of room after lpad
    bool slack;         // half a character more room than that
    const char *shown;  // what is drawn
};

// Room is counted in whole characters, and the dots take theirs from the text. With room for 6,
// three letters and three dots remain, "abc...". With room for 2 only ".." fits, and with none
// nothing is drawn. Exactly 10 characters of room hold the full text, so an exact fit is not
// shortened.
TEST_F(DrwTest, TextThatDoesNotFitEndsInDots) {
    Fnt *m = load({mono});
    drw_setscheme(ctx, scm);
    const unsigned int a = width(m, "a");
    ASSERT_EQ(width(m, "abcdefghij"), 10 * a) << "the font is monospaced";
    // Half a character must be at least one pixel, or the cases with slack would equal those
    // without.
    ASSERT_GE(a, 2u);
    const ShortCase cases[] = {
        {10, false, "abcdefghij"},
        {9, true, "abcdef..."},
        {6, true, "abc..."},
        {6, false, "abc..."},
        {2, true, ".."},
        {1, true, "."},
        {0, true, ""},
    };
    for (const auto &c : cases) {
        clearboth();
        const unsigned int lpad = 5, w = lpad + c.fit * a + (c.slack ? a / 2 : 0), h = m->h + 2;
        EXPECT_EQ(drw_text(ctx, 4, 3, w, h, lpad, "abcdefghij", 0), static_cast<int>(4 + w));
        fill(ref, pixel(ColorBg), 4, 3, w, h);
        // The box is 2 pixels higher than the font, hence the offset of 1 above the ascent.
        refdraw(4 + lpad, 3 + 1 + m->xfont->ascent, m, c.shown, ColorFg);
        EXPECT_EQ(differing(), 0u) << "room for " << c.fit << (c.slack ? " and a half" : "");
    }
}

// ---------------------------------------------------------------------------------------------
// Font choice per character and fallback fonts.

TEST_F(DrwTest, AlternatingTextIsDrawnAsAlternatingRuns) {
    Fnt *set = load({mono, sans});
    Fnt *m = set, *s = set->next;
    drw_setscheme(ctx, scm);
    clearboth();
    std::string text = std::string("ab") + alef + "c" + bet + alef + "d";
    drw_text(ctx, 2, 4, PW - 4, 30, 0, text.c_str(), 0);
    refruns(2, 4, PW - 4, 30,
            {{m, "ab"}, {s, alef}, {m, "c"}, {s, std::string(bet) + alef}, {m, "d"}});
    EXPECT_EQ(differing(), 0u);
    EXPECT_EQ(setsize(ctx->fonts), 2u) << "no search: every character is in the set";
}

TEST_F(DrwTest, FallbackFontIsFoundOnceAndAppended) {
    // Neither font has the letter, so a search is needed. Two fonts in the set also tell appending
    // at the end from inserting after the first.
    Fnt *set = load({mono, monobig});
    Fnt *m = set;
    drw_setscheme(ctx, scm);
    std::string text = std::string("a") + alef + "b";

    clearboth();
    drw_text(ctx, 2, 4, PW - 4, 30, 0, text.c_str(), 0);
    // Fatal on failure, since the lines below follow set->next->next.
    ASSERT_EQ(setsize(set), 3u) << "one font found and kept";
    Fnt *found = lastfont(set);
    EXPECT_EQ(found, set->next->next) << "appended after the last font";
    // A font found by searching carries no pattern, unlike one loaded from a name.
    EXPECT_EQ(found->pattern, nullptr);
    EXPECT_EQ(family(found), "DejaVu Sans");
    EXPECT_TRUE(XftCharExists(xd, found->xfont, 0x05d0));

    refruns(2, 4, PW - 4, 30, {{m, "a"}, {found, alef}, {m, "b"}});
    EXPECT_EQ(differing(), 0u);

    // The next call finds the character in the set: no further search, no further font.
    EXPECT_EQ(drw_fontset_getwidth(ctx, text.c_str()),
              width(m, "a") + width(found, alef) + width(m, "b"));
    EXPECT_EQ(setsize(set), 3u);
    EXPECT_EQ(lastfont(set), found);
}

TEST_F(DrwTest, CharacterNoFontHasIsDrawnWithTheFirstFont) {
    Fnt *set = load({mono, sans});
    Fnt *m = set, *s = set->next;
    drw_setscheme(ctx, scm);

    // Once after a run of the first font, once after a run of the second.
    std::string text = std::string("a") + nowhere + alef + nowhere;
    clearboth();
    drw_text(ctx, 2, 4, PW - 4, 30, 0, text.c_str(), 0);
    EXPECT_EQ(setsize(set), 2u) << "a font without the glyph is not kept";

    // The first missing character joins the run of "a". The second one follows a sans run and must
    // still go back to the first font, which makes it a run of its own.
    std::string first = std::string("a") + nowhere;
    refruns(2, 4, PW - 4, 30, {{m, first}, {s, alef}, {m, nowhere}});
    EXPECT_EQ(differing(), 0u);
    EXPECT_EQ(drw_fontset_getwidth(ctx, text.c_str()),
              width(m, first.c_str()) + width(s, alef) + width(m, nowhere));
}

// The font choice of text laid out glyph by glyph (qpick's): a font of the set, else a fallback
// found once, at the first font's pixel size (at the screen's resolution, 100 dpi on Xvfb),
// where drw_text's search gives the size of fontconfig's 75 dpi.
double pixelsize(const Fnt *f) {
    // Stays 0 if the pattern has no pixel size.
    double px = 0;
    FcPatternGetDouble(f->xfont->pattern, FC_PIXEL_SIZE, 0, &px);
    return px;
}

TEST_F(DrwTest, LookupFindsTheSetsFontOrAFallbackOfTheSameSize) {
    Fnt *set = load({"DejaVu Sans Mono:size=12"});
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(drw_fontset_lookup(ctx, 'a', DrwFallbackSized), set);
    Fnt *found = drw_fontset_lookup(ctx, 0x05d0, DrwFallbackSized);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, set->next) << "appended";
    EXPECT_EQ(family(found), "DejaVu Sans");
    // 12 points are 12 * 100 / 72 = 16.67 pixels at this resolution. The size is given in points
    // because a pixelsize would hide the difference between the two kinds of fallback.
    EXPECT_GT(pixelsize(set), 15.0) << "12 points at 100 dpi";
    EXPECT_DOUBLE_EQ(pixelsize(found), pixelsize(set));
    EXPECT_EQ(drw_fontset_lookup(ctx, 0x05d1, DrwFallbackSized), found) << "no second search";
    // The lookup reports a missing glyph as null, where drw_text would fall back to the first
    // font.
    EXPECT_EQ(drw_fontset_lookup(ctx, 0x0378, DrwFallbackSized), nullptr) << "unassigned";
    EXPECT_EQ(setsize(set), 2u);

    // A fresh set is needed: the old one already contains a font with the letter, so drw_text
    // would not search.
    Fnt *other = load({"DejaVu Sans Mono:size=12"});
    // Called for its side effect: measuring runs the same font search as drawing and appends the
    // font.
    drw_fontset_getwidth(ctx, alef);
    ASSERT_EQ(setsize(other), 2u);
    // 12 points at 75 dpi are 12 * 75 / 72 = 12.5 pixels.
    EXPECT_NEAR(pixelsize(other->next), 12.5, 0.01) << "drw_text's fallback as it always was";
}

TEST_F(DrwTest, OpeningOneFontFailsQuietly) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(drw_fontset_open(ctx, badname), nullptr);
    EXPECT_EQ(ctx->fonts, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    Fnt *f = drw_fontset_open(ctx, mono);
    ASSERT_NE(f, nullptr);
    // The font did not come through load(), so it is registered here for TearDown to free.
    sets.push_back(f);
    EXPECT_EQ(ctx->fonts, f);
    EXPECT_EQ(f->next, nullptr);
    EXPECT_NE(f->pattern, nullptr) << "fallback fonts are searched from it";
    EXPECT_FALSE(f->colour);
}

// With a colour emoji font on the system (Noto Color Emoji), an emoji is looked up in colour;
// what no colour font has comes from the set as before.
struct DrwColourTest : DrwTest {
    // Set in the constructor because SetUp hands conf to fontconfig before any font is opened.
    DrwColourTest() { conf = KIV_SOURCE_DIR "/tests/fonts/shaping/fonts.conf"; }
};

TEST_F(DrwColourTest, ColourLookupPrefersAColourFont) {
    Fnt *set = load({sans});
    ASSERT_NE(set, nullptr);
    unsigned how = DrwFallbackSized | DrwFallbackColour;
    Fnt *emoji = drw_fontset_lookup(ctx, 0x1F600, how);
    ASSERT_NE(emoji, nullptr);
    EXPECT_TRUE(emoji->colour);
    EXPECT_EQ(family(emoji), "Noto Color Emoji");
    // Another emoji that the same font has, so it must return that entry and not append a second
    // one.
    EXPECT_EQ(drw_fontset_lookup(ctx, 0x1F44D, how), emoji) << "found in the set";
    // The colour flag is a preference: a plain letter still comes from the set's first font.
    EXPECT_EQ(drw_fontset_lookup(ctx, 'a', how), set) << "no colour font has it";
    EXPECT_EQ(setsize(set), 2u) << "a match without colour is not kept";
}

TEST_F(DrwTest, FallbackNeedsAFirstFontFromAName) {
    std::string display = server->display();
    // The child builds its font by hand and ecalloc leaves the pattern null. Measuring a letter
    // that mono lacks is what forces the fallback search, and with it the check; plain ASCII would
    // be found in the font and never get there.
    EXPECT_EXIT(
        {
            Drw *d = childdrw(display);
            auto *f = static_cast<Fnt *>(ecalloc(1, sizeof(Fnt)));
            f->dpy = d->dpy;
            f->xfont = XftFontOpenName(d->dpy, d->screen, mono);
            f->h = static_cast<unsigned int>(f->xfont->ascent + f->xfont->descent);
            drw_setfontset(d, f);
            drw_fontset_getwidth(d, alef);
        },
        ::testing::ExitedWithCode(1),
        "^the first font in the cache must be loaded from a font string\\.\n");
}

}  // namespace
