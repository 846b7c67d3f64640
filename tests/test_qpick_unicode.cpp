// qpick's Unicode, without a server: simple case folding, match keys and grapheme clusters,
// checked against the Unicode Character Database's own files (package unicode-data).
#include <gtest/gtest.h>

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

// The key without folding is the canonical decomposition (NFD), with its canonical order.
TEST(QpickUnicode, MatchKeysAreTheCanonicalDecomposition) {
    Decompositions d;
    ASSERT_GT(d.of.size(), 2000u) << "UnicodeData.txt of unicode-data";
    size_t wrong = 0;
    // Covers the code points with a decomposition listed in the table.
    for (const auto &[cp, parts] : d.of) {
        std::string want = utf8(d.nfd(cp));
        if (matchkey(utf8({cp}), false) != want && wrong++ < 10) {
            ADD_FAILURE() << std::hex << "U+" << cp;
        }
    }
    EXPECT_EQ(wrong, 0u);
    // marks given out of order are put in order
    EXPECT_EQ(matchkey(utf8({'a', 0x0301, 0x0323}), false), utf8({'a', 0x0323, 0x0301}));
    // folded, and bytes that are not UTF-8 kept as they are
    EXPECT_EQ(matchkey("\xC3\x89l\xFF"
                       "AN\xCE\xA3",
                       true),
              "e\xCC\x81l\xFF"
              "an\xCF\x83");
    // Full folding would give "ss"; simple folding keeps one code point, U+00DF.
    EXPECT_EQ(matchkey("\xE1\xBA\x9E", true), "\xC3\x9F") << "capital sharp s: simple folding";
}

// Every boundary of GraphemeBreakTest.txt, stepped through forwards and backwards.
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
                // The length of what has been read so far is the boundary's offset: "÷ 0061 × 0301
                // ÷" gives 0 and 3.
                bounds.push_back(utf8(cps).size());
            } else if (t != "\xC3\x97") {  // ×: none
                cps.push_back(static_cast<int32_t>(std::stoul(t, nullptr, 16)));
            }
        }
        s = utf8(cps);
        std::vector<size_t> fwd{0};
        // Ends only if nextcluster moves forward each time; a step past a boundary shows up as a
        // difference from bounds.
        while (fwd.back() < s.size()) {
            fwd.push_back(nextcluster(s, fwd.back()));
        }
        if (fwd != bounds && wrong++ < 10) {
            ADD_FAILURE() << "forwards: " << l;
        }
        std::vector<size_t> b{s.size()};
        for (size_t at = s.size(); at > 0;) {
            at = prevcluster(s, at);
            // Inserted at the front, so that the offsets found from the end rise as those in
            // bounds do.
            b.insert(b.begin(), at);
        }
        if (b != bounds && wrong++ < 10) {
            ADD_FAILURE() << "backwards: " << l;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
