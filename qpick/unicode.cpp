// Unicode for qpick: match keys, grapheme clusters and matching on them, with utf8proc's
// tables.
#include "unicode.h"

#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FreeDeleter {
    void operator()(utf8proc_uint8_t *p) const { free(p); }
};

const utf8proc_uint8_t *bytes(std::string_view s) {
    return reinterpret_cast<const utf8proc_uint8_t *>(s.data());
}

void append(std::string *out, int32_t cp) {
    utf8proc_uint8_t b[4];
    utf8proc_ssize_t n = utf8proc_encode_char(cp, b);
    out->append(reinterpret_cast<const char *>(b), static_cast<size_t>(n));
}

// Canonical decomposition, with canonical order, of the valid UTF-8 s; with compose, the
// canonical composition after it (NFC).
std::string normalise(std::string_view s, bool compose) {
    utf8proc_uint8_t *out = nullptr;
    auto how = UTF8PROC_STABLE | (compose ? UTF8PROC_COMPOSE : UTF8PROC_DECOMPOSE);
    utf8proc_ssize_t n = utf8proc_map(bytes(s), static_cast<utf8proc_ssize_t>(s.size()), &out,
                                      static_cast<utf8proc_option_t>(how));
    std::unique_ptr<utf8proc_uint8_t, FreeDeleter> hold(out);
    if (n < 0) {
        return std::string(s);
    }
    return std::string(reinterpret_cast<const char *>(out), static_cast<size_t>(n));
}

// Applies f to every maximal run of valid UTF-8 in s, keeping the other bytes as they are.
template <typename F>
std::string byruns(std::string_view s, F f) {
    std::string out;
    size_t run = 0;
    for (size_t i = 0; i < s.size();) {
        int32_t cp;
        utf8proc_ssize_t n =
            utf8proc_iterate(bytes(s.substr(i)), static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
        if (n > 0) {
            i += static_cast<size_t>(n);
            continue;
        }
        out += f(s.substr(run, i - run));
        out += s[i];
        run = ++i;
    }
    out += f(s.substr(run));
    return out;
}

bool breaks(int32_t a, int32_t b, utf8proc_int32_t *state) {
    return utf8proc_grapheme_break_stateful(a, b, state);
}

// The characters that are their own match keys: each is composed already, none is the
// second of a composition (those are marks, Hangul vowels and trailing consonants, and a few
// vowel signs), and none decomposes to something that could compose otherwise. With cased,
// folding changes some of them.
struct Inert {
    int32_t from, to;
    bool cased;
};
constexpr Inert inert[] = {
    {0x00A0, 0x017F, true},   // Latin-1 and Latin Extended-A
    {0x0400, 0x0482, true},   // Cyrillic, before its combining marks
    {0x048A, 0x04FF, true},   // Cyrillic, after them
    {0x05D0, 0x05EA, false},  // Hebrew letters
    {0x0621, 0x064A, false},  // Arabic letters
    {0x0905, 0x0939, false},  // Devanagari letters
    {0x0E01, 0x0E30, false},  // Thai consonants and leading vowels
    {0x2010, 0x2027, false},  // dashes, quotation marks, bullets
    {0x3001, 0x3003, false},  // CJK punctuation
    {0x3041, 0x3096, false},  // Hiragana
    {0x30A1, 0x30FA, false},  // Katakana
    {0x3400, 0x4DBF, false},  // CJK ideographs, extension A
    {0x4E00, 0x9FFF, false},  // CJK ideographs
    {0xAC00, 0xD7A3, false},  // Hangul syllables
};

bool isinert(int32_t cp, bool fold) {
    for (const Inert &r : inert) {
        if (cp < r.from) {
            return false;
        }
        if (cp <= r.to) {
            return !(fold && r.cased);
        }
    }
    return false;
}

// The start of the code point before at (at > 0) in valid UTF-8.
size_t cpbefore(std::string_view s, size_t at) {
    do {
        at--;
    } while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80);
    return at;
}

// Whether the breaks after a character depend on those before it: marks and joiners extend
// what precedes them, and regional indicators pair from the start of their run.
bool leans(int32_t cp) {
    switch (utf8proc_get_property(cp)->boundclass) {
        case UTF8PROC_BOUNDCLASS_EXTEND:
        case UTF8PROC_BOUNDCLASS_ZWJ:
        case UTF8PROC_BOUNDCLASS_REGIONAL_INDICATOR:
        case UTF8PROC_BOUNDCLASS_SPACINGMARK:
        case UTF8PROC_BOUNDCLASS_E_MODIFIER:
            return true;
        default:
            return false;
    }
}

unsigned char lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Whether word (a match key, folded with fold) stands in key at at. Folded keys have no
// capitals but the ASCII ones of lines that are their own keys: folding ASCII here is enough.
bool sameat(std::string_view key, size_t at, std::string_view word, bool fold) {
    if (!fold) {
        return memcmp(key.data() + at, word.data(), word.size()) == 0;
    }
    for (size_t i = 0; i < word.size(); i++) {
        if (lower(static_cast<unsigned char>(key[at + i])) != static_cast<unsigned char>(word[i])) {
            return false;
        }
    }
    return true;
}

// Whether a grapheme cluster of key begins at at: always between two ASCII characters (no
// line holds a line feed, which alone would join a carriage return).
bool edge(std::string_view key, size_t at) {
    if (at == 0 || at == key.size()) {
        return true;
    }
    if (static_cast<unsigned char>(key[at - 1]) < 0x80 &&
        static_cast<unsigned char>(key[at]) < 0x80) {
        return true;
    }
    return clusterboundary(key, at);
}

bool whole(std::string_view key, size_t at, size_t len) {
    return edge(key, at) && edge(key, at + len);
}

}  // namespace

size_t decodeat(std::string_view s, size_t at, int32_t *cp) {
    utf8proc_ssize_t n =
        utf8proc_iterate(bytes(s.substr(at)), static_cast<utf8proc_ssize_t>(s.size() - at), cp);
    if (n <= 0) {
        *cp = 0xFFFD;
        return 1;
    }
    return static_cast<size_t>(n);
}

bool plainascii(std::string_view s) {
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || u == 0) {
            return false;
        }
    }
    return true;
}

int32_t simplefold(int32_t cp) {
    utf8proc_int32_t seq[4];
    utf8proc_int32_t last = 0;
    utf8proc_ssize_t n = utf8proc_decompose_char(cp, seq, 4, UTF8PROC_CASEFOLD, &last);
    if (n == 1) {
        return seq[0];  // the common (C) folding, shared by the simple and the full one
    }
    // Where the full folding has several characters, the simple one (S) is the lower case,
    // except for the dotted capital I, which simple folding keeps.
    return cp == 0x130 ? cp : utf8proc_tolower(cp);
}

std::string matchkey(std::string_view s, bool fold) {
    return byruns(s, [fold](std::string_view run) {
        if (!fold) {
            return normalise(run, true);
        }
        std::string d = normalise(run, false);
        std::string folded;
        folded.reserve(d.size());
        for (size_t i = 0; i < d.size();) {
            int32_t cp;
            i += decodeat(d, i, &cp);
            append(&folded, simplefold(cp));
        }
        return normalise(folded, true);
    });
}

bool ownkey(std::string_view s, bool fold) {
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c == 0) {
                return false;
            }
            i++;
            continue;
        }
        int32_t cp;
        utf8proc_ssize_t n =
            utf8proc_iterate(bytes(s.substr(i)), static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
        if (n <= 0 || !isinert(cp, fold)) {
            return false;
        }
        i += static_cast<size_t>(n);
    }
    return true;
}

// From the nearest character before at whose breaks depend on nothing before it (or, in a
// run of more than a few hundred marks, from a few hundred characters back), the clusters
// are stepped through up to at.
bool clusterboundary(std::string_view s, size_t at) {
    if (at == 0 || at >= s.size()) {
        return true;
    }
    size_t from = at;
    for (int steps = 0; from > 0 && steps < 256; steps++) {
        from = cpbefore(s, from);
        int32_t cp;
        decodeat(s, from, &cp);
        if (!leans(cp)) {
            break;
        }
    }
    size_t b = from;
    while (b < at) {
        b = nextcluster(s, b);
    }
    return b == at;
}

size_t nextcluster(std::string_view s, size_t at) {
    if (at >= s.size()) {
        return s.size();
    }
    int32_t prev, cp;
    at += decodeat(s, at, &prev);
    utf8proc_int32_t state = 0;
    while (at < s.size()) {
        size_t n = decodeat(s, at, &cp);
        if (breaks(prev, cp, &state)) {
            break;
        }
        prev = cp;
        at += n;
    }
    return at;
}

size_t prevcluster(std::string_view s, size_t at) {
    if (at == 0) {
        return 0;
    }
    // A cluster begins at every ASCII character after another one (no rule joins them): the
    // search for the boundary before at starts from the last such place.
    size_t from = at - 1;
    auto ascii = [&](size_t i) { return static_cast<unsigned char>(s[i]) < 0x80; };
    while (from > 0 && !(ascii(from) && ascii(from - 1) && s[from - 1] != '\r')) {
        from--;
    }
    size_t last = from;
    for (size_t b = from; b < at; b = nextcluster(s, b)) {
        last = b;
    }
    return last;
}

bool contains(std::string_view key, std::string_view word, bool fold) {
    if (!fold) {
        for (size_t at = key.find(word); at != std::string_view::npos;
             at = key.find(word, at + 1)) {
            if (whole(key, at, word.size())) {
                return true;
            }
        }
        return false;
    }
    auto first = static_cast<unsigned char>(word[0]);
    for (size_t at = 0; at + word.size() <= key.size(); at++) {
        auto c = static_cast<unsigned char>(key[at]);
        if ((c == first || lower(c) == first) && sameat(key, at, word, true) &&
            whole(key, at, word.size())) {
            return true;
        }
    }
    return false;
}

bool startswith(std::string_view key, std::string_view word, bool fold) {
    return word.size() <= key.size() && sameat(key, 0, word, fold) && edge(key, word.size());
}
