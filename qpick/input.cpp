// qpick's standard input, read as it comes: its bytes in blocks that never move, cut into
// items at each newline, so that the menu can show and be used before the input ends.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "qpick.h"
#include "util.h"

namespace {

// A block of the input. A line that does not fit in what is left of one goes whole to the
// next (its start copied), so that every item is contiguous and ends in a NUL.
struct Block {
    std::unique_ptr<char[]> data;
    size_t size = 0;  // room, one byte more than the input it takes (the last NUL)
    size_t used = 0;
};

constexpr size_t blocksize = 1u << 20;
// At most this much is read at a time: a keystroke waits for no more than its cutting and
// matching.
constexpr size_t readmax = 1u << 20;

int fd = -1;
std::vector<Block> blocks;
size_t linestart = 0;  // in the last block: where the line not yet ended starts

void newblock(size_t room) {
    Block b;
    b.size = room + 1;
    b.data.reset(new char[b.size]);  // left uninitialised: only what is read is touched
    blocks.push_back(std::move(b));
}

// Room in the last block for more input: when it is full, a new block takes the line that
// has not ended, with twice the room if the line is that long.
Block &roomy() {
    Block &last = blocks.back();
    if (last.used + 1 < last.size) {
        return last;
    }
    size_t part = last.used - linestart;
    newblock(std::max(blocksize, 2 * part));
    Block &b = blocks.back();
    const Block &old = blocks[blocks.size() - 2];
    memcpy(b.data.get(), old.data.get() + linestart, part);
    b.used = part;
    if (linestart == 0) {  // the old block held only this line: it goes
        blocks.erase(blocks.end() - 2);
    }
    linestart = 0;
    return blocks.back();
}

void additem(Block &b, size_t end) {
    b.data[end] = '\0';
    menu.items.add({std::string_view(b.data.get() + linestart, end - linestart), {}});
}

// The lines that end in [from, b.used) of the last block.
void cutlines(Block &b, size_t from) {
    char *base = b.data.get();
    while (from < b.used) {
        auto *nl = static_cast<char *>(memchr(base + from, '\n', b.used - from));
        if (!nl) {
            return;
        }
        size_t end = static_cast<size_t>(nl - base);
        additem(b, end);
        linestart = from = end + 1;
    }
}

// The last line, and the input let go: the writer learns at once that no more is read, and
// the descriptor stays taken (by /dev/null), so that nothing opened later gets it.
void endinput() {
    Block &b = blocks.back();
    if (linestart < b.used) {  // a last line without a newline
        additem(b, b.used);
        linestart = b.used;
    }
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, fd);
        close(null);
    }
    fd = -1;
}

}  // namespace

void startinput(int in) {
    fd = in;
    // a regular file in one block of its size; a pipe in blocks as it comes
    struct stat st;
    bool file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    newblock(file ? static_cast<size_t>(st.st_size) : blocksize);
}

int inputfd() {
    return fd;
}

bool readinput() {
    // Reads on while more is there at once, up to readmax: so the end of a pipe whose writer
    // has gone is read with the last of its lines.
    for (size_t got = 0; fd >= 0 && got < readmax;) {
        Block &b = roomy();
        size_t want = std::min(readmax - got, b.size - 1 - b.used);
        ssize_t n = read(fd, b.data.get() + b.used, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            break;
        }
        if (n < 0) {
            die("qpick: cannot read standard input:");
        }
        if (n == 0) {
            endinput();
            break;
        }
        size_t from = b.used;
        b.used += static_cast<size_t>(n);
        got += static_cast<size_t>(n);
        cutlines(b, from);
        if (static_cast<size_t>(n) < want && !inputready(0)) {
            break;
        }
    }
    return fd >= 0;
}

bool inputready(int timeoutms) {
    if (fd < 0) {
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutms) > 0;
}

Item *ItemStore::add(Item it) {
    if ((n >> chunkbits) == chunks.size()) {
        chunks.emplace_back();
        chunks.back().reserve(size_t{1} << chunkbits);  // reserved: it never moves
    }
    std::vector<Item> &c = chunks.back();
    c.push_back(it);
    n++;
    return &c.back();
}

size_t ItemStore::indexof(const Item *it) const {
    for (size_t i = 0; i < chunks.size(); i++) {
        const std::vector<Item> &c = chunks[i];
        if (!c.empty() && it >= c.data() && it < c.data() + c.size()) {
            return (i << chunkbits) + static_cast<size_t>(it - c.data());
        }
    }
    return n;
}
