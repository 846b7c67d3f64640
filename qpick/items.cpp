// qpick's items matched against the typed text, all of them at a keystroke, and those that
// come meanwhile as they come.
//
// Memory: the input's bytes once (see input.cpp), an Item (two views: 4 words) per line, and
// for matching three pointers and a byte per line;
// a line also keeps its match key when that differs from the line (canonical composition,
// and with -i case folding): text already composed, as text mostly is, is its own key.

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "qpick.h"
#include "unicode.h"

namespace {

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

// Gives every item from the one at from on whose match key differs from it a key in keys.
void makekeys(size_t from) {
    for (size_t i = from; i < menu.items.size(); i++) {
        Item &it = menu.items[i];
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

unsigned char kindof(const Item *it, const Query &q) {
    bool fold = opt.fold;
    for (std::string_view w : q.words) {
        if (!contains(it->key, w, fold)) {
            return NoMatch;
        }
    }
    if (!startswith(it->key, q.key, fold)) {
        return Rest;
    }
    return it->key.size() == q.key.size() ? Exact : Prefix;
}

// Candidates: all items, or the pointers to some.
template <typename C>
void matchpart(C &cands, const Query &q, Part *p, unsigned char *kinds) {
    p->count = {};
    for (size_t i = p->from; i < p->to; i++) {
        unsigned char kind = kindof(itemof(cands[i]), q);
        if (kind != NoMatch) {
            p->count[kind]++;
        }
        kinds[i] = kind;
    }
}

// A part's matches to their places in the pool and in the matches.
template <typename C>
void placepart(C &cands, Part *p, const unsigned char *kinds, Item **pool, Item **matches) {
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
// (in input order) and matches (by kind, then in input order); the count of each kind.
template <typename C>
std::array<size_t, 3> matchall(C &cands, const Query &q, std::vector<Item *> *pool,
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
    std::array<size_t, 3> count{};
    for (size_t k = 0; k < 3; k++) {
        for (Part &p : parts) {
            p.at[k] = n;
            n += p.count[k];
            count[k] += p.count[k];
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
    return count;
}

// The items that match the last query, in input order: typing on filters only these.
std::vector<Item *> pool;
Query current;  // the last query
bool matched = false;
std::array<size_t, 3> kindcount{};  // of the matches: the exact ones, then Prefix, then Rest

// Where matches[sel] goes when n matches are put in at at.
void keepselection(size_t at, size_t n) {
    // the first match stays selected: it is the best one, as after a keystroke
    if (menu.sel > 0 && at <= menu.sel) {
        menu.sel += n;
    }
}

}  // namespace

size_t indexof(const Item *it) {
    return menu.items.indexof(it);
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
    std::string_view in = menu.input;
    std::string key = plainascii(in) ? std::string(in) : matchkey(displayable(in), opt.fold);
    if (opt.fold && plainascii(in)) {
        for (char &c : key) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }
    // what matches the longer text matches the shorter, if that ends on a cluster boundary
    bool narrower =
        matched && key.starts_with(current.key) && clusterboundary(key, current.key.size());
    current.key = std::move(key);
    current.words = words(current.key);
    if (narrower) {
        kindcount = matchall(pool, current, &pool, &menu.matches);
    } else {
        kindcount = matchall(menu.items, current, &pool, &menu.matches);
    }
    matched = true;
    menu.sel = 0;
}

size_t matchnew(size_t from) {
    makekeys(from);
    std::array<std::vector<Item *>, 3> got;
    for (size_t i = from; i < menu.items.size(); i++) {
        Item *it = &menu.items[i];
        unsigned char kind = kindof(it, current);
        if (kind != NoMatch) {
            got[kind].push_back(it);
            pool.push_back(it);  // the new come after all others: the pool stays in order
        }
    }
    // each kind after the matches of its kind: the later kinds first, so that the places of
    // the earlier stay as they are
    size_t lowest = SIZE_MAX;
    for (size_t k = 3; k-- > 0;) {
        if (got[k].empty()) {
            continue;
        }
        size_t at = 0;
        for (size_t j = 0; j <= k; j++) {
            at += kindcount[j];
        }
        menu.matches.insert(menu.matches.begin() + static_cast<std::ptrdiff_t>(at), got[k].begin(),
                            got[k].end());
        keepselection(at, got[k].size());
        kindcount[k] += got[k].size();
        lowest = std::min(lowest, at);
    }
    return lowest;
}
