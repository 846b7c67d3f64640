// qpick_run's counts: one line per command, "COUNT<TAB>LINE", in a file of the user's cache.
#include "runcount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

namespace {

// Keeps a tally of started command lines in a small text file that is read whole and written
// whole. Reading turns the text into checked, merged and sorted records, and drops what does not
// parse. Recording a start goes through that same reading, changes one record, sorts again and
// replaces the file by a rename. No state stays in memory between calls; the path is what the
// caller passes in, and an empty one means no counts and no writing.
constexpr off_t maxfile = 1 << 20;  // a larger file is ignored, and written anew
constexpr size_t maxlines = 1000;   // the lines kept: those started most
constexpr unsigned long maxcount = 1000000000;

// Gives an empty string for a file that cannot be opened, is a symbolic link, is not regular or is
// too large, so callers see these as an empty file.
std::string readsmall(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return {};
    }
    struct stat st;
    std::string s;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxfile) {
        char buf[8192];
        ssize_t n;
        // The size is checked while reading too, since the file may grow after fstat. The text can
        // pass the bound by up to one buffer, which the return below turns into nothing. An
        // interrupted read appends zero bytes and is tried again.
        while (s.size() <= static_cast<size_t>(maxfile) &&
               ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
            s.append(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
        }
    }
    close(fd);
    return s.size() <= static_cast<size_t>(maxfile) ? s : std::string();
}

// "COUNT<TAB>LINE" with a count from 1 to maxcount and a line without NUL bytes.
bool parse(std::string_view l, Count *c) {
    // The first tab ends the count, so the line itself may hold tabs: "3<TAB>ls<TAB>-l" gives 3
    // and "ls<TAB>-l".
    size_t tab = l.find('\t');
    if (tab == 0 || tab == std::string_view::npos || tab > 9 || tab + 1 == l.size() ||
        l.find('\0') != std::string_view::npos) {
        return false;
    }
    unsigned long n = 0;
    for (char ch : l.substr(0, tab)) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        n = n * 10 + static_cast<unsigned long>(ch - '0');
    }
    if (n == 0) {
        return false;
    }
    *c = {std::string(l.substr(tab + 1)), std::min(n, maxcount)};
    return true;
}

bool writeall(int fd, const std::string &s) {
    for (size_t done = 0; done < s.size();) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes the directory of path (and its parent, ~/.cache) when missing.
void makedirs(const std::string &path) {
    // Starting at 1 skips the leading slash. For /home/u/.cache/qpick_run this tries /home,
    // /home/u and /home/u/.cache, not the file itself. Failures, such as a directory that exists,
    // are ignored: if one is really missing, the open that follows fails.
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; at++) {
        mkdir(path.substr(0, at).c_str(), 0700);
    }
}

// Most first, ties in byte order.
void sortcounts(std::vector<Count> *cs) {
    std::sort(cs->begin(), cs->end(), [](const Count &a, const Count &b) {
        return a.n != b.n ? a.n > b.n : a.line < b.line;
    });
}

}  // namespace

std::string countfile() {
    const char *xdg = getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') {  // a relative one is to be ignored
        return std::string(xdg) + "/qpick_run";
    }
    const char *home = getenv("HOME");
    if (!home || home[0] != '/') {
        return {};
    }
    return std::string(home) + "/.cache/qpick_run";
}

std::vector<Count> readcounts(const std::string &path) {
    std::map<std::string, unsigned long> merged;
    std::string s = path.empty() ? std::string() : readsmall(path);
    for (size_t at = 0; at < s.size();) {
        size_t end = std::min(s.find('\n', at), s.size());
        Count c;
        if (parse(std::string_view(s).substr(at, end - at), &c)) {
            // A new key starts at 0, so repeated lines add up: counts 2 and 3 for the same line
            // give 5.
            unsigned long &n = merged[c.line];
            n = std::min(n + c.n, maxcount);
        }
        at = end + 1;
    }
    std::vector<Count> out;
    for (auto &[line, n] : merged) {
        out.push_back({line, n});
    }
    sortcounts(&out);
    if (out.size() > maxlines) {
        out.resize(maxlines);
    }
    return out;
}

bool countstart(const std::string &path, const std::string &line) {
    // A newline would split the record in two, and parse rejects a NUL.
    if (path.empty() || line.find('\n') != std::string::npos ||
        line.find('\0') != std::string::npos) {
        return false;
    }
    std::vector<Count> counts = readcounts(path);
    auto it =
        std::find_if(counts.begin(), counts.end(), [&](const Count &c) { return c.line == line; });
    if (it != counts.end()) {
        it->n = std::min(it->n + 1, maxcount);
    } else {
        // The list is sorted most first, so the last entry has the lowest count.
        if (counts.size() == maxlines) {
            counts.pop_back();  // the one started least gives way
        }
        counts.push_back({line, 1});
    }
    sortcounts(&counts);
    std::string text;
    for (const Count &c : counts) {
        text += std::to_string(c.n) + '\t' + c.line + '\n';
    }
    makedirs(path);
    // In the same directory, so that the rename stays within one file system; the process id keeps
    // two running instances off each other's file.
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = writeall(fd, text);
    // close comes first in the expression, so the descriptor is closed even after a failed write,
    // and its own error counts as well.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}
