// qpick_run's counts: one line per command, "COUNT<TAB>LINE", in a file of the user's cache.
#include "runcount.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

namespace {

constexpr off_t maxfile = 1 << 20;  // a larger file is ignored; none is written larger
constexpr size_t maxlines = 1000;   // the lines kept: those started most
constexpr unsigned long maxcount = 1000000000;

// The whole file, or nothing when it is not a regular file or larger than maxfile.
std::string readsmall(int fd) {
    struct stat st;
    std::string s;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxfile) {
        char buf[8192];
        ssize_t n;
        while (s.size() <= static_cast<size_t>(maxfile) &&
               ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
            s.append(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
        }
    }
    return s.size() <= static_cast<size_t>(maxfile) ? s : std::string();
}

// "COUNT<TAB>LINE" with a count from 1 to maxcount and a line that could be started.
bool parse(std::string_view l, Count *c) {
    size_t tab = l.find('\t');
    if (tab == 0 || tab == std::string_view::npos || tab > 9 || tab + 1 == l.size() ||
        !countable(l.substr(tab + 1))) {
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

// Most first, ties in byte order.
void sortcounts(std::vector<Count> *cs) {
    std::sort(cs->begin(), cs->end(), [](const Count &a, const Count &b) {
        return a.n != b.n ? a.n > b.n : a.line < b.line;
    });
}

std::vector<Count> parseall(const std::string &s) {
    std::map<std::string, unsigned long> merged;
    for (size_t at = 0; at < s.size();) {
        size_t end = std::min(s.find('\n', at), s.size());
        Count c;
        if (parse(std::string_view(s).substr(at, end - at), &c)) {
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

// The file's text: the lines in order while they fit in maxfile, so that it is never too
// large to be read back; a line that does not fit gives way to the smaller ones after it,
// and goes to *left.
std::string format(const std::vector<Count> &counts, std::vector<Count> *left) {
    std::string text;
    for (const Count &c : counts) {
        std::string l = std::to_string(c.n) + '\t' + c.line + '\n';
        if (text.size() + l.size() <= static_cast<size_t>(maxfile)) {
            text += l;
        } else {
            left->push_back(c);
        }
    }
    return text;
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

void complain(const std::string &path, const std::string &why) {
    fprintf(stderr, "qpick_run: %s: %s: the count is not kept\n", path.c_str(), why.c_str());
}

// The file that path names: path itself, or the file a symbolic link leads to; empty (and
// a line on standard error) when it is a link that leads to no file.
std::string target(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return path;
    }
    char *real = realpath(path.c_str(), nullptr);
    if (!real) {
        complain(path,
                 std::string("a symbolic link that leads to no file (") + strerror(errno) + ")");
        return {};
    }
    std::string t = real;
    free(real);
    return t;
}

// The file opened and locked against the other runs, made (empty) when missing; -1 when it
// cannot be. The lock is on the file that is there once it is held: one renamed over it
// meanwhile is opened and locked anew.
int lockfile(const std::string &path) {
    for (int tries = 0; tries < 1000; tries++) {
        int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0) {
            return -1;
        }
        struct stat held, now;
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd);
                return -1;
            }
        }
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino) {
            return fd;
        }
        close(fd);
    }
    errno = EAGAIN;
    return -1;
}

// Writes text aside in the file's directory, then renames it over the file: a reader sees
// the old file or the new one.
bool replace(const std::string &path, const std::string &text) {
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = writeall(fd, text);
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        errno = err;
        return false;
    }
    return true;
}

std::vector<Count>::iterator findline(std::vector<Count> *counts, const std::string &line) {
    return std::find_if(counts->begin(), counts->end(),
                        [&](const Count &c) { return c.line == line; });
}

// One more start of line; the one started least gives way to a new line when the file is
// full, and goes to *left.
void addone(std::vector<Count> *counts, const std::string &line, std::vector<Count> *left) {
    auto it = findline(counts, line);
    if (it != counts->end()) {
        it->n = std::min(it->n + 1, maxcount);
    } else {
        if (counts->size() == maxlines) {
            left->push_back(counts->back());
            counts->pop_back();
        }
        counts->push_back({line, 1});
    }
    sortcounts(counts);
}

// One start of line less, and what gave way for it back where nothing took its place.
void takeone(std::vector<Count> *counts, const std::string &line,
             const std::vector<Count> &gaveway) {
    auto it = findline(counts, line);
    if (it != counts->end() && --it->n == 0) {
        counts->erase(it);
    }
    for (const Count &c : gaveway) {
        if (counts->size() < maxlines && findline(counts, c.line) == counts->end()) {
            counts->push_back(c);
        }
    }
    sortcounts(counts);
}

// Changes the counts in the file under its lock, and writes them anew; what did not fit
// goes to *left.
bool update(const std::string &path, const std::function<void(std::vector<Count> *)> &change,
            std::vector<Count> *left) {
    std::string file = target(path);
    if (file.empty()) {
        return false;
    }
    makedirs(file);
    int fd = lockfile(file);
    if (fd < 0) {
        complain(file, strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        complain(file, "not a regular file");
        return false;
    }
    std::vector<Count> counts = parseall(readsmall(fd));
    change(&counts);
    bool ok = replace(file, format(counts, left));
    if (!ok) {
        complain(file, std::string("cannot be written (") + strerror(errno) + ")");
    }
    close(fd);  // and with it the lock, once the new file is in place
    return ok;
}

}  // namespace

bool countable(std::string_view line) {
    return !line.empty() && line.size() <= maxline &&
           line.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos;
}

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
    if (path.empty()) {
        return {};
    }
    // through a link too; opening a FIFO does not wait for a writer
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    std::string s = readsmall(fd);
    close(fd);
    return parseall(s);
}

bool countstart(const std::string &path, const std::string &line, std::vector<Count> *gaveway) {
    if (path.empty() || !countable(line)) {
        return false;
    }
    std::vector<Count> left;
    bool ok = update(
        path, [&](std::vector<Count> *counts) { addone(counts, line, &left); }, &left);
    if (gaveway) {
        *gaveway = std::move(left);
    }
    return ok;
}

bool takeback(const std::string &path, const std::string &line, const std::vector<Count> &gaveway) {
    if (path.empty() || !countable(line)) {
        return false;
    }
    std::vector<Count> left;
    return update(
        path, [&](std::vector<Count> *counts) { takeone(counts, line, gaveway); }, &left);
}
