// Unicode for qpick: the text that matching compares (canonical decomposition, simple case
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

// s as matching compares it: canonically decomposed (NFD) and, with fold, case folded, so
// that a composed and a decomposed letter, or (folded) an upper and a lower one, compare equal.
// Bytes that are not UTF-8 stay as they are.
std::string matchkey(std::string_view s, bool fold);

// The start of the grapheme cluster after the one at at, and of the one before at (at is a
// boundary): the cursor's steps.
size_t nextcluster(std::string_view s, size_t at);
size_t prevcluster(std::string_view s, size_t at);
