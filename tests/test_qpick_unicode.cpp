// qpick's Unicode, without a server: simple case folding, match keys, grapheme clusters and
// matching on them, checked against the Unicode Character Database's own files (package
// unicode-data).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "unicode.h"

namespace {

// Tables are read at run time from this installed directory, so the results are judged by the
// Unicode version installed there. File names are appended directly, hence the trailing slash.
const std::string ucd = "/usr/share/unicode/";

// Encodes by hand, so the expected strings do not depend on the code under test. The length
// follows from the value: U+0301 is below 0x800 and gives 0xC0 | 0xC = CC, then 0x80 | 1 = 81.
// Nothing is validated; callers pass code points up to U+10FFFF.
std::string utf8(const std::vector<int32_t> &cps) {
    std::string s;
    for (int32_t c : cps) {
        auto u = static_cast<uint32_t>(c);
        if (u < 0x80) {
            s += static_cast<char>(u);
        } else if (u < 0x800) {
            s += static_cast<char>(0xC0 | u >> 6);
            s += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            s += static_cast<char>(0xE0 | u >> 12);
            s += static_cast<char>(0x80 | (u >> 6 & 0x3F));
            s += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | u >> 18);
            s += static_cast<char>(0x80 | (u >> 12 & 0x3F));
            s += static_cast<char>(0x80 | (u >> 6 & 0x3F));
            s += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return s;
}

// Reads code points separated by blanks, so " 0061" gives one and "0073 0323" two. An empty field
// gives an empty vector, which callers must exclude before taking element 0.
std::vector<int32_t> hexes(const std::string &field) {
    std::istringstream in(field);
    std::vector<int32_t> out;
    for (std::string h; in >> h;) {
        out.push_back(static_cast<int32_t>(std::stoul(h, nullptr, 16)));
    }
    return out;
}

// The lines of a file of the database without comments; the test is skipped without it.
std::vector<std::string> datalines(const std::string &name) {
    std::ifstream in(ucd + name);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) {
        // Without a '#', find gives npos and substr keeps the whole line.
        l = l.substr(0, l.find('#'));
        if (!l.empty() && l[0] != '@') {
            out.push_back(l);
        }
    }
    return out;
}

// Blanks after a semicolon stay in the field, and empty fields in the middle keep their place, so
// indexes match the database's columns.
std::vector<std::string> fields(const std::string &l) {
    std::vector<std::string> out;
    std::istringstream in(l);
    for (std::string f; std::getline(in, f, ';');) {
        out.push_back(f);
    }
    return out;
}

TEST(QpickUnicode, SimpleCaseFoldingOfEveryCodePoint) {
    std::map<int32_t, int32_t> want;
    for (const std::string &l : datalines("CaseFolding.txt")) {
        std::vector<std::string> f = fields(l);
        // C and S rows map one code point to one; F rows can give several, and T rows are for
        // Turkic languages. The leading blank is part of the field.
        if (f.size() >= 3 && (f[1] == " C" || f[1] == " S")) {
            want[hexes(f[0])[0]] = hexes(f[2])[0];
        }
    }
    // Code points absent from the table are expected to fold to themselves, so a nearly empty
    // table would test almost nothing.
    ASSERT_GT(want.size(), 1400u) << "CaseFolding.txt of unicode-data";
    size_t wrong = 0;
    for (int32_t cp = 0; cp <= 0x10FFFF; cp++) {
        auto it = want.find(cp);
        int32_t expect = it == want.end() ? cp : it->second;
        // The right side of && runs only on a mismatch: every one is counted, but only the first
        // ten are printed.
        if (simplefold(cp) != expect && wrong++ < 10) {
            ADD_FAILURE() << std::hex << "U+" << cp << " folds to U+" << simplefold(cp)
                          << ", not U+" << expect;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// The canonical decomposition of UnicodeData.txt: every decomposition applied again to what
// it gives, then the combining marks in the order of their classes.
struct Decompositions {
    std::map<int32_t, std::vector<int32_t>> of;
    std::map<int32_t, int> ccc;

    Decompositions() {
        for (const std::string &l : datalines("UnicodeData.txt")) {
            std::vector<std::string> f = fields(l);
            int32_t cp = hexes(f[0])[0];
            // A leading '<' tags a compatibility mapping, which canonical decomposition leaves
            // out; hexes could not parse the tag either.
            if (f.size() > 5 && !f[5].empty() && f[5][0] != '<') {
                of[cp] = hexes(f[5]);
            }
            // Class 0 is not stored; classof returns it for whatever is missing here.
            if (f.size() > 3 && f[3] != "0") {
                ccc[cp] = std::stoi(f[3]);
            }
        }
    }
    // Recurses until nothing decomposes further: U+1E69 gives U+1E63 U+0307, and U+1E63 gives s
    // U+0323, so the result is s U+0323 U+0307.
    void full(int32_t cp, std::vector<int32_t> *out) const {
        auto it = of.find(cp);
        if (it == of.end()) {
            out->push_back(cp);
            return;
        }
        for (int32_t c : it->second) {
            full(c, out);
        }
    }
    int classof(int32_t cp) const {
        auto it = ccc.find(cp);
        return it == ccc.end() ? 0 : it->second;
    }
    std::vector<int32_t> nfd(int32_t cp) const {
        std::vector<int32_t> out;
        full(cp, &out);
        // Stable, because marks of equal class must keep their order. The first code point stays
        // put; full gives at least one. A class 0 code point after a mark would be moved ahead of
        // it, so this suits one character's decomposition, not arbitrary text.
        std::stable_sort(out.begin() + 1, out.end(),
                         [&](int32_t a, int32_t b) { return classof(a) < classof(b); });
        return out;
    }
};

// The key without folding is the canonical composition (NFC): a character and its canonical
// decomposition have the same key, and a key is its own key.
TEST(QpickUnicode, MatchKeysAreTheCanonicalComposition) {
    Decompositions d;
    ASSERT_GT(d.of.size(), 2000u) << "UnicodeData.txt of unicode-data";
    size_t wrong = 0;
    for (const auto &[cp, parts] : d.of) {
        std::string key = matchkey(utf8({cp}), false);
        if ((matchkey(utf8(d.nfd(cp)), false) != key || matchkey(key, false) != key) &&
            wrong++ < 10) {
            ADD_FAILURE() << std::hex << "U+" << cp;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(matchkey(utf8({'e', 0x0301}), false), utf8({0xE9}));
    EXPECT_EQ(matchkey(utf8({0x1112, 0x1161, 0x11AB}), false), utf8({0xD55C})) << "Hangul jamo";
    // marks given out of order are put in order; what does not compose stays decomposed
    EXPECT_EQ(matchkey(utf8({'q', 0x0301, 0x0323}), false), utf8({'q', 0x0323, 0x0301}));
    // folded, and bytes that are not UTF-8 kept as they are
    EXPECT_EQ(matchkey("\xC3\x89l\xFF"
                       "AN\xCE\xA3",
                       true),
              "\xC3\xA9l\xFF"
              "an\xCF\x83");
    EXPECT_EQ(matchkey("\xE1\xBA\x9E", true), "\xC3\x9F") << "capital sharp s: simple folding";
}

// A line that ownkey takes as its own key is its key: no character of its table decomposes
// otherwise, folds (where it says so) or is the second of a composition.
TEST(QpickUnicode, OwnKeysAreTheirKeys) {
    Decompositions d;
    ASSERT_GT(d.of.size(), 2000u);
    std::map<int32_t, bool> second;
    for (const auto &[cp, parts] : d.of) {
        if (parts.size() == 2) {
            second[parts[1]] = true;
        }
    }
    size_t own = 0, wrong = 0;
    for (bool fold : {false, true}) {
        for (int32_t cp = 0x80; cp <= 0x10FFFF; cp++) {
            if (cp >= 0xD800 && cp < 0xE000) {
                continue;
            }
            std::string s = utf8({'A', cp, 'b'});
            if (!ownkey(s, fold)) {
                continue;
            }
            own++;
            std::string want = fold ? utf8({'a', cp, 'b'}) : s;
            if ((matchkey(s, fold) != want || second.count(cp)) && wrong++ < 10) {
                ADD_FAILURE() << std::hex << "U+" << cp << (fold ? " folded" : "");
            }
        }
    }
    EXPECT_GT(own, 30000u) << "Hangul and CJK at least";
    EXPECT_EQ(wrong, 0u);
    EXPECT_FALSE(ownkey(utf8({'e', 0x0301}), false)) << "a mark";
    EXPECT_FALSE(ownkey(utf8({0x1112, 0x1161}), false)) << "jamo";
    EXPECT_FALSE(ownkey(std::string("a\0b", 3), false)) << "a NUL";
    EXPECT_FALSE(ownkey("caf\xC3", false)) << "not UTF-8";
    EXPECT_TRUE(ownkey(utf8({0xC9}), false));
    EXPECT_FALSE(ownkey(utf8({0xC9}), true)) << "a capital that folds";
}

// A word matches whole grapheme clusters of an item, whatever the form of either: marks are
// not folded, so an accented letter matches only itself, composed or decomposed.
struct WholeCase {
    std::vector<int32_t> item, typed;
    bool fold, contained, starts;
};

TEST(QpickUnicode, MatchesAreWholeClusters) {
    constexpr int32_t acute = 0x0301, grave = 0x0300, tilde = 0x0303, dot = 0x0323, zwj = 0x200D;
    const WholeCase cases[] = {
        // precomposed and decomposed é, both ways
        {{'c', 'a', 'f', 0xE9}, {'c', 'a', 'f', 'e'}, false, false, false},
        {{'c', 'a', 'f', 'e', acute}, {'c', 'a', 'f', 'e'}, false, false, false},
        {{'c', 'a', 'f', 'e'}, {'c', 'a', 'f', 0xE9}, false, false, false},
        {{'c', 'a', 'f', 'e'}, {'c', 'a', 'f', 'e', acute}, false, false, false},
        {{'c', 'a', 'f', 0xE9}, {'c', 'a', 'f', 'e', acute}, false, true, true},
        {{'c', 'a', 'f', 'e', acute}, {'c', 'a', 'f', 0xE9}, false, true, true},
        {{'c', 'a', 'f', 'e', acute}, {'c', 'a', 'f'}, false, true, true},
        {{'c', 'a', 'f', 0xE8}, {'e'}, false, false, false},
        {{'c', 'a', 'f', 'e', grave}, {'e'}, false, false, false},
        {{'c', 'a', 'f', 'e', grave}, {0xE8}, false, true, false},
        // a mark that composes with nothing: the letter alone, or the mark alone, is no match
        {{'q', tilde, 'x'}, {'q'}, false, false, false},
        {{'q', tilde, 'x'}, {tilde, 'x'}, false, false, false},
        {{'q', tilde, 'x'}, {'q', tilde}, false, true, true},
        // two marks in either order
        {{'e', acute, dot}, {'e', dot, acute}, false, true, true},
        {{0x1EB9, acute}, {'e', acute, dot}, false, true, true},
        {{'e', acute, dot}, {'e', dot}, false, false, false},
        // Hangul: a syllable is one cluster, as a syllable or as its jamo
        {{0xD55C, 0xAD6D}, {0xD558}, false, false, false},                  // 한국, 하
        {{0x1112, 0x1161, 0x11AB, 0xAD6D}, {0xD558}, false, false, false},  // decomposed 한국
        {{0x1112, 0x1161, 0x11AB, 0xAD6D}, {0xD55C}, false, true, true},
        {{0xD55C, 0xAD6D}, {0x1112, 0x1161, 0x11AB}, false, true, true},
        {{0xD55C, 0xAD6D}, {0x1112, 0x1161}, false, false, false},
        {{0xD55C, 0xAD6D}, {0xAD6D}, false, true, false},
        {{0xAC00, ' ', 0xAC01}, {' ', 0xAC01}, false, true, false},
        // other scripts: a Devanagari vowel sign, emoji sequences, flags
        {{0x0915, 0x093F}, {0x0915}, false, false, false},
        {{0x1F468, zwj, 0x1F469, zwj, 0x1F467}, {0x1F468}, false, false, false},
        {{0x1F468, zwj, 0x1F469}, {0x1F468, zwj, 0x1F469}, false, true, true},
        {{0x1F1FA, 0x1F1F8, 0x1F1EB, 0x1F1F7}, {0x1F1F8, 0x1F1EB}, false, false, false},
        {{0x1F1FA, 0x1F1F8, 0x1F1EB, 0x1F1F7}, {0x1F1EB, 0x1F1F7}, false, true, false},
        // folded: case goes, marks stay
        {{'C', 'A', 'F', 0xC9}, {'c', 'a', 'f', 0xE9}, true, true, true},
        {{'C', 'A', 'F', 'E', acute}, {'c', 'a', 'f', 0xE9}, true, true, true},
        {{'C', 'a', 'f', 0xE9}, {'C', 'A', 'F', 'E'}, true, false, false},
        {{'C', 'A', 'F', 'E'}, {'c', 'a', 'f', 0xE9}, true, false, false},
        {{'X', 0xD55C}, {'x', 0xD55C}, true, true, true},
        {{'X', 0xD55C}, {'x', 0xD558}, true, false, false},
        // ASCII
        {{'f', 'o', 'o', 'b', 'a', 'r'}, {'o', 'b', 'a'}, false, true, false},
        {{'F', 'o', 'o'}, {'f', 'o', 'o'}, true, true, true},
    };
    for (const WholeCase &c : cases) {
        std::string item = utf8(c.item), typed = utf8(c.typed);
        // the keys as qpick makes them
        std::string key = ownkey(item, c.fold) ? item : matchkey(item, c.fold);
        std::string word = matchkey(typed, c.fold);
        EXPECT_EQ(contains(key, word, c.fold), c.contained) << item << " / " << typed;
        EXPECT_EQ(startswith(key, word, c.fold), c.starts) << item << " / " << typed;
    }
}

// Every boundary of GraphemeBreakTest.txt, stepped through forwards and backwards, and asked
// for at every code point.
TEST(QpickUnicode, ClustersAreThoseOfTheDatabase) {
    std::vector<std::string> lines = datalines("auxiliary/GraphemeBreakTest.txt");
    ASSERT_GT(lines.size(), 500u);
    size_t wrong = 0;
    for (const std::string &l : lines) {
        std::istringstream in(l);
        std::vector<int32_t> cps;
        std::vector<size_t> bounds;  // byte offsets, the end included
        std::string s;
        for (std::string t; in >> t;) {
            if (t == "\xC3\xB7") {  // ÷: a boundary
                bounds.push_back(utf8(cps).size());
            } else if (t != "\xC3\x97") {  // ×: none
                cps.push_back(static_cast<int32_t>(std::stoul(t, nullptr, 16)));
            }
        }
        s = utf8(cps);
        std::vector<size_t> fwd{0};
        while (fwd.back() < s.size()) {
            fwd.push_back(nextcluster(s, fwd.back()));
        }
        if (fwd != bounds && wrong++ < 10) {
            ADD_FAILURE() << "forwards: " << l;
        }
        std::vector<size_t> b{s.size()};
        for (size_t at = s.size(); at > 0;) {
            at = prevcluster(s, at);
            b.insert(b.begin(), at);
        }
        if (b != bounds && wrong++ < 10) {
            ADD_FAILURE() << "backwards: " << l;
        }
        // and each code point's start asked alone, as matching asks
        for (size_t at = 0, i = 0; i <= cps.size(); i++) {
            bool want = std::find(bounds.begin(), bounds.end(), at) != bounds.end();
            if (clusterboundary(s, at) != want && wrong++ < 10) {
                ADD_FAILURE() << "at " << at << ": " << l;
            }
            at += i < cps.size() ? utf8({cps[i]}).size() : 0;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
