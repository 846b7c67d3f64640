// Unicode for qpick: the text that matching compares (canonical composition, simple case
// folding) and the boundaries of the characters a user sees (grapheme clusters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The code point at s[at] and its length in bytes; a byte that begins no valid UTF-8
// sequence is U+FFFD of one byte.
size_t decodeat(std::string_view s, size_t at, int32_t *cp);

// Whether s is all ASCII without NUL bytes: then it is its own match key.
bool plainascii(std::string_view s);

// cp under Unicode's simple case folding (CaseFolding.txt, statuses C and S).
int32_t simplefold(int32_t cp);

// s as matching compares it: canonically composed (NFC) and, with fold, case folded, so
// that a composed and a decomposed letter, or (folded) an upper and a lower one, compare equal.
// Bytes that are not UTF-8 stay as they are.
std::string matchkey(std::string_view s, bool fold);

// Whether s is its own match key, found without composing it: valid UTF-8 without NUL
// bytes, made only of characters that are composed already and that compose with nothing
// (ASCII, Hangul syllables, CJK ideographs, kana and the letters of a few other scripts),
// and, with fold, none that folding changes but ASCII capitals (which matching folds as it
// compares). false says only that s must go through matchkey.
bool ownkey(std::string_view s, bool fold);

// Whether a grapheme cluster begins (or the text ends) at the byte offset at of valid UTF-8.
bool clusterboundary(std::string_view s, size_t at);

// Whether word stands in key, or at its start, as whole grapheme clusters of key: it begins
// and ends where a character that a reader sees begins or ends, so that e does not match
// the e of an e with a combining accent, nor a Hangul syllable the one it begins. Both are
// match keys; with fold, word is folded and ASCII capitals of key compare as lower case
// (a key folded by matchkey has no other capitals).
bool contains(std::string_view key, std::string_view word, bool fold);
bool startswith(std::string_view key, std::string_view word, bool fold);

// The start of the grapheme cluster after the one at at, and of the one before at (at is a
// boundary): the cursor's steps.
size_t nextcluster(std::string_view s, size_t at);
size_t prevcluster(std::string_view s, size_t at);
