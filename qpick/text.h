// qpick's text: split into runs of one direction, script and font, shaped with HarfBuzz over
// the fonts of kiv's drawing library, placed in visual order and drawn with Xft.
#pragma once

#include <X11/Xft/Xft.h>

#include <cstddef>
#include <string_view>
#include <vector>

struct GlyphPos {
    XftFont *font;
    unsigned int index;  // in the font
    int x, y;            // from the start of the text and from the baseline, in pixels
};

// A cluster as shaped: its bytes [begin, end), its extent [x0, x1) and its direction.
struct Span {
    size_t begin, end;
    int x0, x1;
    bool rtl;
};

struct Layout {
    std::vector<GlyphPos> glyphs;  // in visual order
    std::vector<Span> spans;       // in logical order
    int width = 0;
};

// The layout of valid UTF-8 text from x = 0.
Layout layout(std::string_view text);
unsigned int textwidth(std::string_view text);
// Where the cursor before the byte offset at (a cluster boundary) stands.
int caretx(const Layout &l, std::string_view text, size_t at);
// Fills the box with the scheme's background and draws text from x + lpad in its foreground,
// cut with dots where it does not fit. Returns the box's right edge.
int drawtext(int x, int y, unsigned int w, unsigned int h, unsigned int lpad,
             std::string_view text);
// The same with the layout of text already made.
int drawlaid(int x, int y, unsigned int w, unsigned int h, unsigned int lpad, std::string_view text,
             const Layout &l);
// Frees what shaping keeps, before the fonts are freed.
void freetext();
