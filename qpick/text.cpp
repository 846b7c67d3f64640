// qpick's text: itemised by the Unicode bidirectional algorithm (FriBidi), by script and by
// font of the drawing library's font set and its fallbacks, each run shaped with HarfBuzz on
// the FreeType face that Xft has opened, the runs placed in visual order.
#include "text.h"

#include <X11/Xft/Xft.h>
#include <fribidi.h>
#include <hb-ft.h>
#include <hb.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "drw.h"
#include "qpick.h"
#include "unicode.h"

namespace {

// A HarfBuzz font on the face that Xft opened for one font of the set. Xft may close and
// reopen a face between locks, so the face it was made for is kept to compare.
struct Shaper {
    Fnt *font;
    FT_Face face;
    hb_font_t *hb;
};
std::vector<Shaper> shapers;
hb_buffer_t *buffer;

// The code points (with how) that no font has: searched for once.
std::unordered_set<uint64_t> missing;
constexpr size_t maxmissing = 4096;

XftDraw *xftdraw;
Drawable xftdrawable = None;

hb_font_t *shaperfor(Fnt *f, FT_Face face) {
    for (Shaper &s : shapers) {
        if (s.font == f) {
            if (s.face != face) {
                hb_font_destroy(s.hb);
                s.hb = hb_ft_font_create_referenced(face);
                s.face = face;
            } else {
                hb_ft_font_changed(s.hb);  // Xft sets the face's size at each lock
            }
            return s.hb;
        }
    }
    if (shapers.empty()) {
        // also on a fatal exit: the list itself goes with the program's static objects
        atexit(freetext);
    }
    shapers.push_back({f, face, hb_ft_font_create_referenced(face)});
    return shapers.back().hb;
}

bool isregional(int32_t cp) {
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

// Whether a cluster is shown as an emoji: a flag, a pictograph of the planes of emoji (whose
// default is the emoji presentation), or one that asks for it with VS16 or a keycap.
bool isemoji(const int32_t *cps, size_t n) {
    for (size_t i = 1; i < n; i++) {
        if (cps[i] == 0xFE0F || cps[i] == 0x20E3) {
            return true;
        }
        if (cps[i] == 0xFE0E) {
            return false;
        }
    }
    int32_t c = cps[0];
    if (isregional(c) || (c >= 0x1F3FB && c <= 0x1F3FF)) {
        return true;
    }
    return c >= 0x1F000 &&
           utf8proc_get_property(c)->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
}

bool ignorable(int32_t cp) {
    return utf8proc_get_property(cp)->ignorable || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F);
}

Fnt *lookup(int32_t cp, unsigned how) {
    uint64_t key = static_cast<uint64_t>(cp) | static_cast<uint64_t>(how) << 32;
    if (missing.count(key)) {
        return nullptr;
    }
    Fnt *f = drw_fontset_lookup(drw, cp, how);
    if (!f && missing.size() < maxmissing) {
        missing.insert(key);
    }
    return f;
}

// The font of a cluster: for an emoji a colour font first; else the first font of the set
// that has all its characters; else the font of its first one; else the first font.
Fnt *clusterfont(const int32_t *cps, size_t n) {
    unsigned how = DrwFallbackSized;
    if (isemoji(cps, n)) {
        if (Fnt *f = lookup(cps[0], how | DrwFallbackColour)) {
            return f;
        }
    } else {
        for (Fnt *f = drw->fonts; f; f = f->next) {
            bool all = true;
            for (size_t i = 0; i < n && all; i++) {
                all = ignorable(cps[i]) || XftCharExists(drw->dpy, f->xfont, cps[i]);
            }
            if (all) {
                return f;
            }
        }
    }
    Fnt *f = lookup(cps[0], how);
    return f ? f : drw->fonts;
}

bool realscript(hb_script_t s) {
    return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN;
}

// What the text is made of, per code point: its byte offset, bidi level and script, and per
// cluster (its first code point) the font.
struct Items {
    std::vector<int32_t> cps;
    std::vector<size_t> offs;  // one more: the end
    std::vector<FriBidiLevel> levels;
    std::vector<hb_script_t> scripts;
    std::vector<size_t> clusters;  // first code point of each, and one more: the end
    std::vector<Fnt *> fonts;      // per cluster
};

void decode(std::string_view text, Items *it) {
    for (size_t i = 0; i < text.size();) {
        int32_t cp;
        it->offs.push_back(i);
        i += decodeat(text, i, &cp);
        it->cps.push_back(cp);
    }
    it->offs.push_back(text.size());
}

void bidi(Items *it) {
    auto n = static_cast<FriBidiStrIndex>(it->cps.size());
    const auto *cps = reinterpret_cast<const FriBidiChar *>(it->cps.data());
    std::vector<FriBidiCharType> types(it->cps.size());
    std::vector<FriBidiBracketType> brackets(it->cps.size());
    fribidi_get_bidi_types(cps, n, types.data());
    fribidi_get_bracket_types(cps, n, types.data(), brackets.data());
    it->levels.assign(it->cps.size(), 0);
    FriBidiParType base = FRIBIDI_PAR_ON;  // the direction of the first strong character
    if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base,
                                             it->levels.data())) {
        std::fill(it->levels.begin(), it->levels.end(), 0);
    }
}

// Scripts, with the common and inherited characters given the script around them.
void scripts(Items *it) {
    hb_unicode_funcs_t *uf = hb_unicode_funcs_get_default();
    size_t n = it->cps.size();
    it->scripts.resize(n);
    hb_script_t last = HB_SCRIPT_COMMON;
    for (size_t i = 0; i < n; i++) {
        hb_script_t s = hb_unicode_script(uf, static_cast<hb_codepoint_t>(it->cps[i]));
        it->scripts[i] = realscript(s) ? (last = s) : last;
    }
    hb_script_t next = HB_SCRIPT_COMMON;
    for (size_t i = n; i-- > 0;) {
        if (realscript(it->scripts[i])) {
            next = it->scripts[i];
        } else {
            it->scripts[i] = next;
        }
    }
}

void clusters(Items *it) {
    size_t n = it->cps.size();
    utf8proc_int32_t state = 0;
    for (size_t i = 0; i < n; i++) {
        if (i == 0 || utf8proc_grapheme_break_stateful(it->cps[i - 1], it->cps[i], &state)) {
            it->clusters.push_back(i);
        }
    }
    it->clusters.push_back(n);
    for (size_t c = 0; c + 1 < it->clusters.size(); c++) {
        size_t a = it->clusters[c], b = it->clusters[c + 1];
        it->fonts.push_back(clusterfont(it->cps.data() + a, b - a));
        for (size_t i = a + 1; i < b; i++) {
            it->scripts[i] = it->scripts[a];  // a cluster is shaped whole
            it->levels[i] = it->levels[a];
        }
    }
}

// A run: clusters of one level, script and font, as code points [a, b).
struct Run {
    size_t a, b;
    FriBidiLevel level;
    hb_script_t script;
    Fnt *font;
    std::vector<GlyphPos> glyphs;  // visual order, x from the run's start
    std::vector<size_t> glyphclusters;
    std::vector<int> advances;
    int width = 0;
};

std::vector<Run> runs(const Items &it) {
    std::vector<Run> out;
    for (size_t c = 0; c + 1 < it.clusters.size(); c++) {
        size_t a = it.clusters[c], b = it.clusters[c + 1];
        if (!out.empty()) {
            Run &r = out.back();
            if (r.level == it.levels[a] && r.script == it.scripts[a] && r.font == it.fonts[c]) {
                r.b = b;
                continue;
            }
        }
        out.push_back({a, b, it.levels[a], it.scripts[a], it.fonts[c], {}, {}, {}, 0});
    }
    return out;
}

// Shapes run r of text, which the rest of the text surrounds as context. Positions in
// 1/64 pixel, as HarfBuzz gives them on a FreeType face.
void shape(std::string_view text, const Items &it, Run *r) {
    if (!buffer) {
        buffer = hb_buffer_create();
    }
    hb_buffer_clear_contents(buffer);
    size_t from = it.offs[r->a], to = it.offs[r->b];
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()),
                       static_cast<unsigned int>(from), static_cast<int>(to - from));
    hb_buffer_set_direction(buffer, r->level & 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, r->script);
    hb_buffer_set_language(buffer, hb_language_get_default());
    XftFont *xf = r->font->xfont;
    FT_Face face = XftLockFace(xf);
    if (!face) {
        return;
    }
    hb_shape(shaperfor(r->font, face), buffer, nullptr, 0);
    bool bitmap = !FT_IS_SCALABLE(face);
    XftUnlockFace(xf);
    unsigned int n = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &n);
    const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer, &n);
    int pen = 0;
    for (unsigned int i = 0; i < n; i++) {
        int adv = pos[i].x_advance, dx = pos[i].x_offset, dy = pos[i].y_offset;
        if (bitmap) {
            // A face of fixed sizes (colour emoji) that Xft scales to the font's size: its
            // advance as Xft draws it.
            XGlyphInfo ext;
            FT_UInt g = info[i].codepoint;
            XftGlyphExtents(drw->dpy, xf, &g, 1, &ext);
            adv = ext.xOff * 64, dx = 0, dy = 0;
        }
        r->glyphs.push_back({xf, info[i].codepoint, pen + dx, -dy});
        r->glyphclusters.push_back(info[i].cluster);
        r->advances.push_back(adv);
        pen += adv;
    }
    r->width = pen;
}

// The runs in visual order (rule L2): from the highest level down to the lowest odd one,
// every sequence of runs at that level or above is reversed.
std::vector<Run *> visual(std::vector<Run> &rs) {
    std::vector<Run *> order;
    FriBidiLevel top = 0, lowodd = 127;
    for (Run &r : rs) {
        order.push_back(&r);
        top = std::max(top, r.level);
        if (r.level & 1) {
            lowodd = std::min(lowodd, r.level);
        }
    }
    for (FriBidiLevel l = top; l >= lowodd && l > 0; l--) {
        for (size_t i = 0; i < order.size();) {
            if (order[i]->level < l) {
                i++;
                continue;
            }
            size_t j = i;
            while (j < order.size() && order[j]->level >= l) {
                j++;
            }
            std::reverse(order.begin() + static_cast<long>(i),
                         order.begin() + static_cast<long>(j));
            i = j;
        }
    }
    return order;
}

int px(int v) {
    return (v + 32) >> 6;  // 1/64 pixel to the nearest pixel
}

// Every glyph's cluster gives its span: the extent of the glyphs of one cluster.
void spans(std::string_view text, Layout *l, const std::vector<size_t> &gclusters,
           const std::vector<std::pair<int, int>> &ext, const std::vector<bool> &rtl) {
    std::vector<size_t> order(gclusters.size());
    for (size_t i = 0; i < order.size(); i++) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return gclusters[a] < gclusters[b]; });
    for (size_t i : order) {
        if (!l->spans.empty() && l->spans.back().begin == gclusters[i]) {
            Span &s = l->spans.back();
            s.x0 = std::min(s.x0, ext[i].first);
            s.x1 = std::max(s.x1, ext[i].second);
            continue;
        }
        if (!l->spans.empty()) {
            l->spans.back().end = gclusters[i];
        }
        l->spans.push_back({gclusters[i], text.size(), ext[i].first, ext[i].second, rtl[i]});
    }
}

}  // namespace

Layout layout(std::string_view text) {
    Layout l;
    if (text.empty() || !drw->fonts) {
        return l;
    }
    Items it;
    decode(text, &it);
    bidi(&it);
    scripts(&it);
    clusters(&it);
    std::vector<Run> rs = runs(it);
    for (Run &r : rs) {
        shape(text, it, &r);
    }
    std::vector<size_t> gclusters;
    std::vector<std::pair<int, int>> ext;
    std::vector<bool> rtl;
    int pen = 0;
    for (Run *r : visual(rs)) {
        int at = 0;
        for (size_t i = 0; i < r->glyphs.size(); i++) {
            GlyphPos g = r->glyphs[i];
            g.x = px(pen + g.x);
            g.y = px(g.y);
            l.glyphs.push_back(g);
            gclusters.push_back(r->glyphclusters[i]);
            ext.emplace_back(px(pen + at), px(pen + at + r->advances[i]));
            rtl.push_back(r->level & 1);
            at += r->advances[i];
        }
        pen += r->width;
    }
    l.width = px(pen);
    spans(text, &l, gclusters, ext, rtl);
    return l;
}

unsigned int textwidth(std::string_view text) {
    return static_cast<unsigned int>(layout(text).width);
}

int caretx(const Layout &l, std::string_view text, size_t at) {
    if (l.spans.empty()) {
        return 0;
    }
    if (at >= text.size()) {
        const Span &s = l.spans.back();
        return s.rtl ? s.x0 : s.x1;
    }
    for (const Span &s : l.spans) {
        if (at >= s.begin && at < s.end) {
            // inside a ligature: in proportion to the bytes before the cursor
            int part = static_cast<int>((s.x1 - s.x0) * static_cast<long>(at - s.begin) /
                                        static_cast<long>(s.end - s.begin));
            return s.rtl ? s.x1 - part : s.x0 + part;
        }
    }
    return l.width;
}

namespace {

// The longest start of text, cut at a cluster, that fits in avail with the dots after it.
Layout cut(std::string_view text, const Layout &whole, int avail) {
    static constexpr std::string_view dots = "...";
    int budget = avail - layout(dots).width;
    size_t end = 0;
    int used = 0;
    for (const Span &s : whole.spans) {
        if (used + (s.x1 - s.x0) > budget) {
            break;
        }
        used += s.x1 - s.x0;
        end = s.end;
    }
    for (;;) {
        std::string shown(text.substr(0, end));
        shown += dots;
        Layout l = layout(shown);
        if (l.width <= avail || end == 0) {
            return l.width <= avail ? l : Layout{};
        }
        end = prevcluster(text, end);
    }
}

XftDraw *drawfor() {
    if (xftdraw && xftdrawable != drw->drawable) {
        XftDrawDestroy(xftdraw);
        xftdraw = nullptr;
    }
    if (!xftdraw) {
        xftdraw = XftDrawCreate(drw->dpy, drw->drawable, DefaultVisual(drw->dpy, drw->screen),
                                DefaultColormap(drw->dpy, drw->screen));
        xftdrawable = drw->drawable;
    }
    return xftdraw;
}

}  // namespace

int drawtext(int x, int y, unsigned int w, unsigned int h, unsigned int lpad,
             std::string_view text) {
    return drawlaid(x, y, w, h, lpad, text, layout(text));
}

int drawlaid(int x, int y, unsigned int w, unsigned int h, unsigned int lpad, std::string_view text,
             const Layout &l) {
    XSetForeground(drw->dpy, drw->gc, drw->scheme[ColBg].pixel);
    XFillRectangle(drw->dpy, drw->drawable, drw->gc, x, y, w, h);
    int avail = static_cast<int>(w - std::min(lpad, w));
    if (text.empty() || avail <= 0 || !drw->fonts) {
        return x + static_cast<int>(w);
    }
    Layout cutl;
    if (l.width > avail) {
        cutl = cut(text, l, avail);
    }
    const Layout &shown = l.width > avail ? cutl : l;
    Fnt *first = drw->fonts;
    unsigned int dy = h > first->h ? (h - first->h) / 2 : 0;
    int base = y + static_cast<int>(dy) + first->xfont->ascent;
    int left = x + static_cast<int>(lpad);
    std::vector<XftGlyphFontSpec> specs;
    specs.reserve(shown.glyphs.size());
    for (const GlyphPos &g : shown.glyphs) {
        specs.push_back(
            {g.font, g.index, static_cast<short>(left + g.x), static_cast<short>(base + g.y)});
    }
    XftDraw *d = drawfor();
    XRectangle clip = {static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(w),
                       static_cast<unsigned short>(h)};
    XftDrawSetClipRectangles(d, 0, 0, &clip, 1);
    XftDrawGlyphFontSpec(d, &drw->scheme[ColFg], specs.data(), static_cast<int>(specs.size()));
    return x + static_cast<int>(w);
}

void freetext() {
    for (Shaper &s : shapers) {
        hb_font_destroy(s.hb);
    }
    shapers.clear();
    hb_buffer_destroy(buffer);
    buffer = nullptr;
    if (xftdraw) {
        XftDrawDestroy(xftdraw);
        xftdraw = nullptr;
    }
}
