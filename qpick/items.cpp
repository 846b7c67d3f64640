// qpick's items: read from standard input, and matched against the typed text.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>

#include "drw.h"
#include "qpick.h"
#include "util.h"

namespace {

constexpr size_t maxinput = 8u << 20;  // bytes read at most; the rest is cut off

char lower(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<char>(u - 'A' + 'a') : c;
}

bool sameat(std::string_view s, size_t at, std::string_view word, bool fold) {
    for (size_t i = 0; i < word.size(); i++) {
        char a = s[at + i], b = word[i];
        if (a != b && (!fold || lower(a) != lower(b))) {
            return false;
        }
    }
    return true;
}

bool contains(std::string_view s, std::string_view word, bool fold) {
    if (!fold) {
        return s.find(word) != std::string_view::npos;
    }
    for (size_t at = 0; at + word.size() <= s.size(); at++) {
        if (sameat(s, at, word, true)) {
            return true;
        }
    }
    return false;
}

bool startswith(std::string_view s, std::string_view word, bool fold) {
    return word.size() <= s.size() && sameat(s, 0, word, fold);
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    for (size_t at = 0; at < s.size();) {
        size_t end = s.find(' ', at);
        if (end == std::string_view::npos) {
            end = s.size();
        }
        if (end > at) {
            out.push_back(s.substr(at, end - at));
        }
        at = end + 1;
    }
    return out;
}

// The input's bytes; items point into it, so it never moves once read.
std::string buf;
// The lines that are not all UTF-8, as they are drawn.
std::deque<std::string> shown;

constexpr char replacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') {
            return false;
        }
    }
    return true;
}

// How the line is drawn: the drawing library would hand malformed bytes to Xft as they are.
const char *drawnas(std::string_view text) {
    if (ascii(text)) {
        return text.data();
    }
    std::string fixed = displayable(text);
    if (fixed == text) {
        return text.data();
    }
    shown.push_back(std::move(fixed));
    return shown.back().c_str();
}

// Reads up to maxinput bytes; true when there was more, which is left unread.
bool readall(int fd) {
    size_t len = 0;
    buf.resize(64 * 1024);
    for (;;) {
        if (len == buf.size()) {
            if (len == maxinput) {
                char extra;
                ssize_t n;
                while ((n = read(fd, &extra, 1)) < 0 && errno == EINTR) {
                }
                buf.resize(len);
                return n > 0;
            }
            buf.resize(std::min(buf.size() * 2, maxinput));
        }
        ssize_t n = read(fd, buf.data() + len, buf.size() - len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            die("qpick: cannot read standard input:");
        }
        if (n == 0) {
            buf.resize(len);
            return false;
        }
        len += static_cast<size_t>(n);
    }
}

}  // namespace

void readitems(int fd) {
    if (readall(fd)) {
        // Only whole lines are kept; the writer gets EPIPE for the rest.
        size_t last = buf.rfind('\n');
        buf.resize(last == std::string::npos ? 0 : last + 1);
        fprintf(stderr, "qpick: input longer than %zu bytes, cut after the last whole line\n",
                maxinput);
        close(fd);
    }
    buf.push_back('\0');  // terminates the last line for drawing
    size_t n = 0;
    for (char c : buf) {
        n += c == '\n';
    }
    menu.items.reserve(n + 1);
    size_t start = 0, end;
    while ((end = buf.find('\n', start)) != std::string::npos) {
        buf[end] = '\0';
        menu.items.push_back({std::string_view(buf).substr(start, end - start), nullptr});
        start = end + 1;
    }
    if (start + 1 < buf.size()) {  // a last line without a newline
        menu.items.push_back(
            {std::string_view(buf).substr(start, buf.size() - 1 - start), nullptr});
    }
    for (Item &it : menu.items) {
        it.shown = drawnas(it.text);
    }
}

// s with every malformed UTF-8 sequence and every NUL byte replaced by U+FFFD. The byte after
// s must be a NUL (or s end in a whole character), as the decoder reads up to one.
std::string displayable(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        int32_t cp = 0xFFFD;
        size_t n = s[i] ? std::min(utf8decode(s.data() + i, &cp), s.size() - i) : 1;
        if (cp == 0xFFFD) {
            out += replacement;
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    return out;
}

// An item matches when it contains every word of the input. Exact matches come first, then
// those that begin with the input, then the rest, each in input order.
void match() {
    static std::vector<Item *> exact, prefix, rest;
    std::vector<std::string_view> ws = words(menu.input);
    exact.clear();
    prefix.clear();
    rest.clear();
    for (Item &it : menu.items) {
        bool all = true;
        for (std::string_view w : ws) {
            if (!contains(it.text, w, opt.fold)) {
                all = false;
                break;
            }
        }
        if (!all) {
            continue;
        }
        if (it.text.size() == menu.input.size() && startswith(it.text, menu.input, opt.fold)) {
            exact.push_back(&it);
        } else if (startswith(it.text, menu.input, opt.fold)) {
            prefix.push_back(&it);
        } else {
            rest.push_back(&it);
        }
    }
    menu.matches.clear();
    menu.matches.insert(menu.matches.end(), exact.begin(), exact.end());
    menu.matches.insert(menu.matches.end(), prefix.begin(), prefix.end());
    menu.matches.insert(menu.matches.end(), rest.begin(), rest.end());
    menu.sel = 0;
}
