// The relay's thread: one poll loop over the listener, a wake-up pipe and both sides of every
// connection, with non-blocking sockets and the held chunks released when their time comes.
#include "relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

// Relays bytes between X clients and a server on one thread, delaying chunks as a hook asks. Each
// turn of the loop first releases the chunks that are due, which also sets how long to sleep, then
// polls, serves the ready sockets, drops ended connections and accepts a new client. A chunk goes
// from readside through the hook, into held if it must wait, then into out and through flush to
// the other socket. The connections belong to that thread and have no lock; other threads get its
// attention through the wake-up pipe.
constexpr size_t maxpending = 1 << 20;  // stop reading a side while this much waits for the other

int64_t nowns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Held {
    // A steady-clock time in ns, 0 for at once, or RelayHooks::held, which no clock reading
    // reaches.
    int64_t due;
    std::string bytes;
};

// One direction of a connection.
struct Stream {
    int from = -1, to = -1;
    std::deque<Held> held;  // read, held until their time comes
    // The sum of the sizes in held, kept in step by readside and release so that wanted need not
    // walk the queue.
    size_t heldbytes = 0;
    std::string out;  // due, not yet written on
};

struct Conn {
    size_t id = 0;
    Stream up, down;  // client to server, server to client
    // Only a mark: the sockets stay open and the Conn stays in place until endclosed, so the poll
    // entries of this turn still match conns.
    bool closed = false;
};

// A Unix socket address in the abstract namespace, or at the path, of display n.
socklen_t address(int n, bool abstract, sockaddr_un *a) {
    *a = {};
    a->sun_family = AF_UNIX;
    char *at = a->sun_path + (abstract ? 1 : 0);
    int len = snprintf(at, sizeof a->sun_path - 1, "/tmp/.X11-unix/X%d", n);
    // An abstract name starts with a zero byte and has no terminator; a path has a terminator and
    // no leading byte. For display 5 the text is 17 bytes long, and either form adds one byte to
    // it.
    return socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + size_t(len) +
                     (abstract ? 0 : 1));
}

int listendisplay(int first, int span, int start, int *display) {
    for (int k = 0; k < span; k++) {
        // With first 100, span 50 and start 48 the numbers tried are 148, 149, 100, 101 and so on.
        int n = first + (start + k) % span;
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a;
        socklen_t len = address(n, true, &a);
        // A bind fails when another socket already has the name, and the search moves to the next
        // number.
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0 && listen(fd, 16) == 0) {
            *display = n;
            return fd;
        }
        close(fd);
    }
    return -1;
}

int connectdisplay(int n) {
    for (bool abstract : {true, false}) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a;
        socklen_t len = address(n, abstract, &a);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), len) == 0) {
            return fd;
        }
        close(fd);
    }
    return -1;
}

}  // namespace

struct Relay {
    int lfd = -1, wake[2] = {-1, -1};
    int server = -1;
    RelayHooks hooks;
    std::thread th;
    std::vector<std::unique_ptr<Conn>> conns;
    size_t accepted = 0;
    std::atomic<bool> stop{false};
    Relay() = default;
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;
    ~Relay();
};

namespace {

// Writes what the socket takes and keeps the rest in out. A full socket (EAGAIN) is no error:
// wanted then asks poll for POLLOUT and serve calls this again.
void flush(Conn *c, Stream &s) {
    while (!s.out.empty()) {
        ssize_t n = write(s.to, s.out.data(), s.out.size());
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                c->closed = true;
            }
            return;
        }
        s.out.erase(0, size_t(n));
    }
}

void readside(Relay *r, Conn *c, Stream &s, bool up) {
    char buf[65536];
    ssize_t n = read(s.from, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        c->closed = true;
        return;
    }
    if (n < 0) {
        return;
    }
    int64_t due = r->hooks.chunk ? r->hooks.chunk(c->id, up, buf, size_t(n)) : RelayHooks::now;
    // A chunk that may go now still queues behind held ones, or it would overtake them: after a
    // chunk due in 10 ms, one marked now waits those 10 ms too.
    if (due > nowns() || !s.held.empty()) {
        s.held.push_back({due, std::string(buf, size_t(n))});
        s.heldbytes += size_t(n);
    } else {
        s.out.append(buf, size_t(n));
    }
    flush(c, s);
}

void accept1(Relay *r) {
    int cfd = accept4(r->lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (cfd < 0) {
        return;
    }
    int sfd = connectdisplay(r->server);
    if (sfd < 0) {
        close(cfd);
        return;
    }
    // Non-blocking only from here on, so that the connect above has succeeded or failed by the
    // time it returns.
    fcntl(sfd, F_SETFL, O_NONBLOCK);
    auto c = std::make_unique<Conn>();
    // Counted only once both sockets exist, so a client that could not reach the server uses up no
    // number.
    c->id = r->accepted++;
    c->up.from = c->down.to = cfd;
    c->up.to = c->down.from = sfd;
    r->conns.push_back(std::move(c));
}

// The poll events for one socket: in is the stream read from it, out the one written to it.
// Reading pauses while in has 1 MiB waiting, which makes the sender wait in turn. The limit is
// checked before a read, so a last chunk of up to 64 KiB can go past it.
short wanted(const Stream &in, const Stream &out) {
    bool room = in.out.size() + in.heldbytes < maxpending;
    return short((room ? POLLIN : 0) | (out.out.empty() ? 0 : POLLOUT));
}

// Moves the chunks whose time has come to the output; the next chunk's time, or -1 for none
// (or none with a time).
int64_t release(Stream &s, int64_t now) {
    // Stops at the first chunk that is not due, even if later ones are, which keeps the bytes in
    // order.
    while (!s.held.empty() && s.held.front().due <= now) {
        s.out += s.held.front().bytes;
        s.heldbytes -= s.held.front().bytes.size();
        s.held.pop_front();
    }
    return s.held.empty() || s.held.front().due == RelayHooks::held ? -1 : s.held.front().due;
}

// Releases what is due on every connection and tells how long poll may sleep (nullptr: no
// limit).
const timespec *due(Relay *r, timespec *ts) {
    int64_t now = nowns(), next = -1;
    for (const auto &c : r->conns) {
        for (Stream *s : {&c->up, &c->down}) {
            int64_t t = release(*s, now);
            if (t >= 0 && (next < 0 || t < next)) {
                next = t;
            }
            if (!s->out.empty()) {
                flush(c.get(), *s);
            }
        }
    }
    if (next < 0) {
        return nullptr;
    }
    // The chunk's time may have passed already, and ppoll rejects a negative timeout. A wait of
    // 2500000000 ns becomes 2 s and 500000000 ns.
    int64_t wait = std::max<int64_t>(0, next - now);
    ts->tv_sec = time_t(wait / 1000000000);
    ts->tv_nsec = long(wait % 1000000000);
    return ts;
}

void serve(Relay *r, Conn *c, const pollfd &cf, const pollfd &sf) {
    if (cf.revents & POLLOUT) {
        flush(c, c->down);
    }
    if (sf.revents & POLLOUT) {
        flush(c, c->up);
    }
    if (cf.revents & (POLLIN | POLLHUP | POLLERR)) {
        readside(r, c, c->up, true);
    }
    // The steps above may have marked the connection as closed; its server side is then not read
    // and the chunk hook not called for it.
    if (!c->closed && (sf.revents & (POLLIN | POLLHUP | POLLERR))) {
        readside(r, c, c->down, false);
    }
}

void endclosed(Relay *r) {
    std::erase_if(r->conns, [r](const std::unique_ptr<Conn> &c) {
        if (c->closed) {
            close(c->up.from);
            close(c->down.from);
            if (r->hooks.closed) {
                r->hooks.closed(c->id);
            }
        }
        return c->closed;
    });
}

void loop(Relay *r) {
    std::vector<pollfd> fds;
    while (!r->stop) {
        timespec ts{};
        const timespec *limit = due(r, &ts);
        // Entry 0 is the listener, 1 the pipe, and connection i has its client at 2 + 2i and its
        // server at 3 + 2i: connection 1 sits at 4 and 5.
        fds.assign({{r->lfd, POLLIN, 0}, {r->wake[0], POLLIN, 0}});
        for (const auto &c : r->conns) {
            fds.push_back({c->up.from, wanted(c->up, c->down), 0});
            fds.push_back({c->down.from, wanted(c->down, c->up), 0});
        }
        if (ppoll(fds.data(), fds.size(), limit, nullptr) < 0) {
            // After a failure, such as an interruption by a signal, there are no results to act
            // on, so the turn starts over.
            continue;
        }
        for (size_t i = 0; i < r->conns.size(); i++) {
            serve(r, r->conns[i].get(), fds[2 + 2 * i], fds[3 + 2 * i]);
        }
        // Only after the serving loop, because erasing shifts the indexes that tie conns to fds.
        // accept1 comes later still, as a new connection has no entries in fds yet.
        endclosed(r);
        if (fds[0].revents & POLLIN) {
            accept1(r);
        }
        if (fds[1].revents & POLLIN) {
            char buf[64];
            ssize_t n = read(r->wake[0], buf, sizeof buf);
            (void)n;  // only to empty the pipe
        }
    }
}

}  // namespace

Relay::~Relay() {
    // Set before the wake-up, so that the loop finds it when ppoll returns. The sockets are closed
    // after the join, when the thread no longer uses them.
    stop = true;
    if (th.joinable()) {
        wakerelay(this);
        th.join();
    }
    for (const auto &c : conns) {
        close(c->up.from);
        close(c->down.from);
    }
    for (int fd : {lfd, wake[0], wake[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

std::shared_ptr<Relay> startrelay(int server, int first, int span, int start, RelayHooks hooks,
                                  int *display) {
    auto r = std::make_shared<Relay>();
    r->server = server;
    r->hooks = std::move(hooks);
    r->lfd = listendisplay(first, span, start, display);
    if (r->lfd < 0 || pipe2(r->wake, O_CLOEXEC) != 0) {
        // The destructor closes whatever was opened; no thread has started, so there is none to
        // join.
        return nullptr;
    }
    // The thread gets a plain pointer, not a share: a share would keep the relay alive and its
    // destructor, which stops the thread, from running.
    r->th = std::thread(loop, r.get());
    return r;
}

void releaseheld(Relay *r, size_t conn, bool up) {
    for (const auto &c : r->conns) {
        if (c->id == conn) {
            for (Held &h : (up ? c->up : c->down).held) {
                // Time 0 has passed by any clock reading, so the next call of due moves the chunk
                // on. The loop makes that call before it sleeps again, so a hook need not call
                // wakerelay for this.
                h.due = 0;
            }
        }
    }
}

void wakerelay(Relay *r) {
    // The byte's value does not matter: its arrival ends the ppoll, and the next turn looks at the
    // held chunks again.
    ssize_t n = write(r->wake[1], "w", 1);
    (void)n;  // the loop has ended already
}
