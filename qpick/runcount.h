// qpick_run's counts of the lines it started, kept in the user's cache directory, so that the
// menu lists the ones started most first.
#pragma once

#include <string>
#include <vector>

struct Count {
    std::string line;
    unsigned long n;
};

// The file: $XDG_CACHE_HOME/qpick_run, or ~/.cache/qpick_run; empty when there is no home.
std::string countfile();
// The counts in the file, most first (ties in byte order). A file that cannot be read, is
// larger than a bound or holds lines that are not counts gives what it has that is sound, or
// nothing: never an error.
std::vector<Count> readcounts(const std::string &path);
// Adds one start of line and writes the file anew, aside and then renamed over it, so that a
// reader sees the old file or the new one. False when it could not be written.
bool countstart(const std::string &path, const std::string &line);
