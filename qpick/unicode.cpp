// Unicode for qpick: match keys and grapheme clusters, with utf8proc's tables.
#include "unicode.h"

#include <utf8proc.h>

#include <cstdlib>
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

// Canonical decomposition, with canonical order, of the valid UTF-8 s.
std::string decompose(std::string_view s) {
    utf8proc_uint8_t *out = nullptr;
    utf8proc_ssize_t n =
        utf8proc_map(bytes(s), static_cast<utf8proc_ssize_t>(s.size()), &out,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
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
        std::string d = decompose(run);
        if (!fold) {
            return d;
        }
        std::string folded;
        folded.reserve(d.size());
        for (size_t i = 0; i < d.size();) {
            int32_t cp;
            i += decodeat(d, i, &cp);
            append(&folded, simplefold(cp));
        }
        return decompose(folded);  // a folded letter may decompose further
    });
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
