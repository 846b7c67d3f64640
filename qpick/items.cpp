// qpick's items: read from standard input, and matched against the typed text.
//
// Memory: the input's bytes once (twice for a moment, once a pipe is read, as its blocks are
// put together), an Item (two views: 4 words) per line, and for matching three pointers and
// a byte per line;
// a line also keeps its match key when that differs from the line (canonical composition,
// and with -i case folding): text already composed, as text mostly is, is its own key.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>

#include "qpick.h"
#include "unicode.h"
#include "util.h"

namespace {

// The input's bytes; items point into it, so it never moves once read.
std::string buf;
// The match keys that differ from their lines, in blocks that never move.
struct Keys {
    std::vector<std::string> blocks;

    std::string_view add(std::string_view k) {
        constexpr size_t block = 1u << 20;
        if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < k.size()) {
            blocks.emplace_back();
            blocks.back().reserve(std::max(block, k.size()));
        }
        std::string &b = blocks.back();
        size_t at = b.size();
        b += k;  // within its capacity: the block does not move
        return std::string_view(b).substr(at, k.size());
    }
};
Keys keys;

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

// Reads all of fd: a regular file into a buffer of its size, a pipe in blocks that are then
// put together once, so that the buffer takes the input's size and no more.
void readall(int fd) {
    struct stat st;
    bool file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    size_t block = file ? static_cast<size_t>(st.st_size) + 1 : 1u << 20;
    std::vector<std::string> blocks;
    size_t total = 0, used = block;  // used: of the last block
    for (;;) {
        if (used == block) {
            blocks.emplace_back(block, '\0');
            used = 0;
        }
        ssize_t n = read(fd, blocks.back().data() + used, block - used);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            die("qpick: cannot read standard input:");
        }
        if (n == 0) {
            break;
        }
        used += static_cast<size_t>(n);
        total += static_cast<size_t>(n);
    }
    blocks.back().resize(used);
    if (blocks.size() == 1) {
        buf = std::move(blocks[0]);
        return;
    }
    buf.reserve(total + 1);
    for (std::string &b : blocks) {
        buf += b;
        b = {};
    }
}

// Gives every line whose match key differs from it a key in keys.
void makekeys() {
    for (Item &it : menu.items) {
        it.key = it.text;
        if (ownkey(it.text, opt.fold)) {
            continue;
        }
        std::string k = matchkey(displayable(it.text), opt.fold);
        if (k != it.text) {
            it.key = keys.add(k);
        }
    }
}

// The typed text as matched: its key, and its words.
struct Query {
    std::string key;
    std::vector<std::string_view> words;
};

enum : unsigned char { Exact, Prefix, Rest, NoMatch };

// One part of the candidates, [from, to): the kind of match of each (NoMatch: none) in a
// byte per candidate, their count of each kind, and where the part's matches go in the pool
// and in the matches of each kind.
struct Part {
    size_t from = 0, to = 0;
    std::array<size_t, 3> count{};
    size_t poolat = 0;
    std::array<size_t, 3> at{};
};

Item *itemof(Item &it) {
    return &it;
}
Item *itemof(Item *it) {
    return it;
}

// Candidates: all items, or the pointers to some.
template <typename T>
void matchpart(std::span<T> cands, const Query &q, Part *p, unsigned char *kinds) {
    bool fold = opt.fold;
    p->count = {};
    for (size_t i = p->from; i < p->to; i++) {
        Item *it = itemof(cands[i]);
        bool all = true;
        for (std::string_view w : q.words) {
            if (!contains(it->key, w, fold)) {
                all = false;
                break;
            }
        }
        unsigned char kind = NoMatch;
        if (all) {
            bool starts = startswith(it->key, q.key, fold);
            kind = !starts ? Rest : it->key.size() == q.key.size() ? Exact : Prefix;
            p->count[kind]++;
        }
        kinds[i] = kind;
    }
}

// A part's matches to their places in the pool and in the matches.
template <typename T>
void placepart(std::span<T> cands, Part *p, const unsigned char *kinds, Item **pool,
               Item **matches) {
    size_t to = p->poolat;
    for (size_t i = p->from; i < p->to; i++) {
        if (kinds[i] != NoMatch) {
            Item *it = itemof(cands[i]);
            pool[to++] = it;
            matches[p->at[kinds[i]]++] = it;
        }
    }
}

// Runs f(0) ... f(n - 1) side by side, f(0) in this thread, and in it too those for which no
// thread could be started.
template <typename F>
void sidebyside(size_t n, F f) {
    std::vector<std::thread> workers;
    for (size_t t = 1; t < n; t++) {
        try {
            workers.emplace_back(f, t);
        } catch (const std::system_error &) {
            f(t);
        }
    }
    f(0);
    for (std::thread &w : workers) {
        w.join();
    }
}

// The candidates that match, in parts filtered side by side when there are many, into pool
// (in input order) and matches (by kind, then in input order).
template <typename T>
void matchall(std::span<T> cands, const Query &q, std::vector<Item *> *pool,
              std::vector<Item *> *matches) {
    constexpr size_t alone = 32768;  // fewer candidates are filtered in this thread
    size_t threads =
        cands.size() < alone ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    // Kept from one keystroke to the next with their room: a new block of many megabytes for
    // each would cost a page fault every few kilobytes.
    static std::vector<unsigned char> kinds;
    static std::vector<Item *> newpool;
    kinds.resize(cands.size());
    std::vector<Part> parts(threads);
    size_t per = (cands.size() + threads - 1) / threads;
    for (size_t t = 0; t < threads; t++) {
        parts[t].from = std::min(cands.size(), t * per);
        parts[t].to = std::min(cands.size(), parts[t].from + per);
    }
    sidebyside(threads, [&](size_t t) { matchpart(cands, q, &parts[t], kinds.data()); });
    size_t n = 0;
    for (size_t k = 0; k < 3; k++) {
        for (Part &p : parts) {
            p.at[k] = n;
            n += p.count[k];
        }
    }
    for (size_t t = 1; t < threads; t++) {
        const std::array<size_t, 3> &c = parts[t - 1].count;
        parts[t].poolat = parts[t - 1].poolat + c[0] + c[1] + c[2];
    }
    // the pool may be the candidates: only now is it replaced
    newpool.resize(n);
    matches->resize(n);
    sidebyside(threads, [&](size_t t) {
        placepart(cands, &parts[t], kinds.data(), newpool.data(), matches->data());
    });
    pool->swap(newpool);
}

// The items that match the last query, in input order: typing on filters only these.
std::vector<Item *> pool;
std::string lastkey;
bool matched = false;

}  // namespace

void readitems(int fd) {
    readall(fd);
    buf.push_back('\0');  // terminates the last line for drawing
    menu.items.reserve(static_cast<size_t>(std::count(buf.begin(), buf.end(), '\n')) + 1);
    size_t start = 0, end;
    while ((end = buf.find('\n', start)) != std::string::npos) {
        buf[end] = '\0';
        menu.items.push_back({std::string_view(buf).substr(start, end - start), {}});
        start = end + 1;
    }
    if (start + 1 < buf.size()) {  // a last line without a newline
        menu.items.push_back({std::string_view(buf).substr(start, buf.size() - 1 - start), {}});
    }
    makekeys();
}

size_t indexof(const Item *it) {
    return static_cast<size_t>(it - menu.items.data());
}

// s with every byte that begins no valid UTF-8 sequence, and every NUL byte, replaced by
// U+FFFD.
std::string displayable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        int32_t cp;
        size_t n = decodeat(s, i, &cp);
        if ((cp == 0xFFFD && n == 1) || s[i] == '\0') {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    return out;
}

// An item matches when it contains every word of the input. Exact matches come first, then
// those that begin with the input, then the rest, each in input order. Text typed on at the
// end only narrows the matches: then the last matches are the candidates.
void match() {
    Query q;
    std::string_view in = menu.input;
    q.key = plainascii(in) ? std::string(in) : matchkey(displayable(in), opt.fold);
    if (opt.fold && plainascii(in)) {
        for (char &c : q.key) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }
    q.words = words(q.key);
    // what matches the longer text matches the shorter, if that ends on a cluster boundary
    if (matched && q.key.starts_with(lastkey) && clusterboundary(q.key, lastkey.size())) {
        matchall(std::span(pool), q, &pool, &menu.matches);
    } else {
        matchall(std::span(menu.items), q, &pool, &menu.matches);
    }
    lastkey = std::move(q.key);
    matched = true;
    menu.sel = 0;
}
