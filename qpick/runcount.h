// qpick_run's counts of the lines it started, kept in the user's cache directory, so that the
// menu lists the ones started most first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct Count {
    std::string line;
    unsigned long n;
};

// The longest line that can be started: exec takes no longer argument (128 KiB with its NUL).
constexpr size_t maxline = (128 << 10) - 1;

// Whether line can be counted: not empty, at most maxline bytes, without newline or NUL.
bool countable(std::string_view line);
// The file: $XDG_CACHE_HOME/qpick_run, or ~/.cache/qpick_run; empty when there is no home.
std::string countfile();
// The counts in the file, most first (ties in byte order). A file that cannot be read, is
// larger than a bound or holds lines that are not counts gives what it has that is sound, or
// nothing: never an error. A symbolic link is followed.
std::vector<Count> readcounts(const std::string &path);
// Adds one start of line and writes the file anew, aside and then renamed over it, so that a
// reader sees the old file or the new one; never larger than the bound that readcounts
// reads. A lock on the file keeps the changes of runs at the same time. A symbolic link is
// followed: the file it leads to is replaced and the link stays. What gave way to the line
// (the one started least, when the file holds the most lines it keeps; lines that no longer
// fit) goes to *gaveway. False, with a line on standard error, when it could not be written.
bool countstart(const std::string &path, const std::string &line,
                std::vector<Count> *gaveway = nullptr);
// Takes back a start that countstart added, and puts back what gave way to it where nothing
// took its place meanwhile.
bool takeback(const std::string &path, const std::string &line, const std::vector<Count> &gaveway);
