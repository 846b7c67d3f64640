// A counting X11 proxy between the window manager and the server: it forwards every byte and
// parses both streams for requests, replies, round trips, errors, events and no-op configures.
// With a delay set it holds every chunk it reads for that long before it passes it on, in both
// directions, as a slow link or a busy board would.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>

#include "bench.h"

namespace {

constexpr size_t maxpending = 1 << 20;  // stop reading a side while this much waits for the other

struct Geo {
    int v[5] = {0, 0, 0, 0, 0};  // x, y, width, height, border width
    unsigned known = 0;          // bit per field of v
};

struct Held {
    ns_t due;
    std::string bytes;
};

struct Stream {
    int from = -1, to = -1;
    std::string in;         // read, not yet parsed
    std::deque<Held> held;  // read, held until their time comes
    size_t heldbytes = 0;
    std::string out;  // due, not yet written on
    bool setup = true;
};

struct Conn {
    Stream up, down;  // client to server, server to client
    bool msb = false;
    uint64_t seq = 0;                  // sequence number of the last request the client sent
    std::array<uint8_t, 65536> ops{};  // opcode of each request, by its 16-bit sequence number
    bool closed = false;
};

}  // namespace

struct Proxy {
    int lfd = -1, wake[2] = {-1, -1};
    int real = -1;
    std::thread th;
    std::mutex mu;
    Counts c;
    std::unordered_map<uint32_t, Geo> geo;
    std::vector<std::unique_ptr<Conn>> conns;
    std::atomic<bool> stop{false};
    std::atomic<ns_t> delay{0};  // one-way delay of every chunk
    Proxy() = default;
    Proxy(const Proxy &) = delete;
    ~Proxy();
};

Counts operator-(const Counts &a, const Counts &b) {
    Counts d;
    d.requests = a.requests - b.requests;
    d.replies = a.replies - b.replies;
    d.roundtrips = a.roundtrips - b.roundtrips;
    d.errors = a.errors - b.errors;
    d.events = a.events - b.events;
    d.noopmove = a.noopmove - b.noopmove;
    d.noopsize = a.noopsize - b.noopsize;
    d.noopborder = a.noopborder - b.noopborder;
    d.bytesout = a.bytesout - b.bytesout;
    for (size_t i = 0; i < d.byop.size(); i++) {
        d.byop[i] = a.byop[i] - b.byop[i];
        d.rtbyop[i] = a.rtbyop[i] - b.rtbyop[i];
    }
    return d;
}

static uint32_t get16(const Conn *c, const uint8_t *b) {
    return c->msb ? uint32_t(b[0] << 8 | b[1]) : uint32_t(b[1] << 8 | b[0]);
}

static uint32_t get32(const Conn *c, const uint8_t *b) {
    return c->msb ? get16(c, b) << 16 | get16(c, b + 2) : get16(c, b + 2) << 16 | get16(c, b);
}

static size_t pad4(size_t n) {
    return (n + 3) & ~size_t(3);
}

static void setgeo(Proxy *p, const Conn *c, uint32_t win, const uint8_t *xywhb) {
    Geo &g = p->geo[win];
    for (int i = 0; i < 5; i++) {
        uint32_t v = get16(c, xywhb + 2 * i);
        g.v[i] = i < 2 ? int(int16_t(v)) : int(v);
    }
    g.known = 0x1f;
}

// A ConfigureWindow that sets only fields to the values they hold already changes nothing.
static void configure(Proxy *p, const Conn *c, const uint8_t *b, size_t size) {
    uint32_t win = get32(c, b + 4);
    unsigned mask = get16(c, b + 8);
    Geo &g = p->geo[win];
    bool same = (mask & 0x1f) != 0 && (mask & 0x60) == 0;
    size_t k = 12;
    for (int bit = 0; bit < 7 && k + 4 <= size; bit++) {
        if (!(mask & (1u << bit))) {
            continue;
        }
        int v = int(get32(c, b + k));
        k += 4;
        if (bit < 5) {
            same = same && (g.known & (1u << bit)) && g.v[bit] == v;
            g.v[bit] = v;
            g.known |= 1u << bit;
        }
    }
    if (!same) {
        return;
    }
    if (mask & 0xc) {
        p->c.noopsize++;
    } else if (mask & 0x3) {
        p->c.noopmove++;
    } else {
        p->c.noopborder++;
    }
}

static void request(Proxy *p, Conn *c, const uint8_t *b, size_t size, bool big) {
    c->seq++;
    c->ops[c->seq & 0xffff] = b[0];
    p->c.requests++;
    p->c.byop[b[0]]++;
    p->c.bytesout += size;
    if (big) {
        return;
    }
    if (b[0] == 1 && size >= 32) {  // CreateWindow
        setgeo(p, c, get32(c, b + 4), b + 12);
    } else if (b[0] == 7 && size >= 16) {  // ReparentWindow: x, y in the new parent
        Geo &g = p->geo[get32(c, b + 4)];
        g.v[0] = int(int16_t(get16(c, b + 12)));
        g.v[1] = int(int16_t(get16(c, b + 14)));
        g.known |= 3;
    } else if (b[0] == 12 && size >= 12) {  // ConfigureWindow
        configure(p, c, b, size);
    }
}

static void parseup(Proxy *p, Conn *c) {
    Stream &s = c->up;
    size_t off = 0;
    for (;;) {
        const uint8_t *b = reinterpret_cast<const uint8_t *>(s.in.data()) + off;
        size_t avail = s.in.size() - off, need;
        if (s.setup) {
            if (avail < 12) {
                break;
            }
            c->msb = b[0] == 'B';
            need = 12 + pad4(get16(c, b + 6)) + pad4(get16(c, b + 8));
            if (avail < need) {
                break;
            }
            s.setup = false;
        } else {
            if (avail < 4) {
                break;
            }
            size_t len = get16(c, b + 2);
            bool big = len == 0;
            if (big) {
                if (avail < 8) {
                    break;
                }
                len = get32(c, b + 4);
            }
            need = std::max<size_t>(len * 4, 4);
            if (avail < need) {
                break;
            }
            request(p, c, b, need, big);
        }
        off += need;
    }
    s.in.erase(0, off);
}

static void serverevent(Proxy *p, const Conn *c, const uint8_t *b) {
    p->c.events++;
    int type = b[0] & 0x7f;
    if (type == CreateNotify) {
        setgeo(p, c, get32(c, b + 8), b + 12);
    } else if (type == DestroyNotify) {
        p->geo.erase(get32(c, b + 8));
    }
}

// A reply to the last request the client has sent means that the client waited for it.
static void fromserver(Proxy *p, const Conn *c, const uint8_t *b) {
    if (b[0] == 0) {
        p->c.errors++;
    } else if (b[0] == 1) {
        p->c.replies++;
        if ((c->seq & 0xffff) == get16(c, b + 2)) {
            p->c.roundtrips++;
            p->c.rtbyop[c->ops[c->seq & 0xffff]]++;
        }
    } else {
        serverevent(p, c, b);
    }
}

static void parsedown(Proxy *p, Conn *c) {
    Stream &s = c->down;
    size_t off = 0;
    for (;;) {
        const uint8_t *b = reinterpret_cast<const uint8_t *>(s.in.data()) + off;
        size_t avail = s.in.size() - off, need;
        if (s.setup) {
            if (avail < 8) {
                break;
            }
            need = 8 + 4 * size_t(get16(c, b + 6));
            if (avail < need) {
                break;
            }
            s.setup = false;
        } else {
            if (avail < 32) {
                break;
            }
            need = 32;
            if (b[0] == 1 || (b[0] & 0x7f) == GenericEvent) {
                need += 4 * size_t(get32(c, b + 4));
            }
            if (avail < need) {
                break;
            }
            fromserver(p, c, b);
        }
        off += need;
    }
    s.in.erase(0, off);
}

static void flush(Conn *c, Stream &s) {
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

static void readside(Proxy *p, Conn *c, Stream &s, bool up) {
    char buf[65536];
    ssize_t n = read(s.from, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        c->closed = true;
        return;
    }
    if (n < 0) {
        return;
    }
    s.in.append(buf, size_t(n));
    ns_t d = p->delay;
    if (d > 0 || !s.held.empty()) {
        s.held.push_back({nowns() + d, std::string(buf, size_t(n))});
        s.heldbytes += size_t(n);
    } else {
        s.out.append(buf, size_t(n));
    }
    {
        std::lock_guard<std::mutex> lock(p->mu);
        if (up) {
            parseup(p, c);
        } else {
            parsedown(p, c);
        }
    }
    flush(c, s);
}

static int connectserver(int display) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "/tmp/.X11-unix/X%d", display);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

static void accepted(Proxy *p) {
    int cfd = accept4(p->lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (cfd < 0) {
        return;
    }
    int sfd = connectserver(p->real);
    if (sfd < 0) {
        close(cfd);
        return;
    }
    fcntl(sfd, F_SETFL, O_NONBLOCK);
    auto c = std::make_unique<Conn>();
    c->up.from = c->down.to = cfd;
    c->up.to = c->down.from = sfd;
    p->conns.push_back(std::move(c));
}

static short wanted(const Stream &in, const Stream &out) {
    bool room = in.out.size() + in.heldbytes < maxpending;
    return short((room ? POLLIN : 0) | (out.out.empty() ? 0 : POLLOUT));
}

// Moves the chunks whose time has come to the output; returns the next chunk's time, or -1.
static ns_t release(Stream &s, ns_t now) {
    while (!s.held.empty() && s.held.front().due <= now) {
        s.out += s.held.front().bytes;
        s.heldbytes -= s.held.front().bytes.size();
        s.held.pop_front();
    }
    return s.held.empty() ? -1 : s.held.front().due;
}

// Releases what is due on every connection and tells how long poll may sleep (nullptr: no
// limit).
static const timespec *due(Proxy *p, timespec *ts) {
    ns_t now = nowns(), next = -1;
    for (const auto &c : p->conns) {
        for (Stream *s : {&c->up, &c->down}) {
            ns_t t = release(*s, now);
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
    ns_t wait = std::max<ns_t>(0, next - now);
    ts->tv_sec = time_t(wait / 1000000000);
    ts->tv_nsec = long(wait % 1000000000);
    return ts;
}

static void serve(Proxy *p, Conn *c, const pollfd &cf, const pollfd &sf) {
    if (cf.revents & POLLOUT) {
        flush(c, c->down);
    }
    if (sf.revents & POLLOUT) {
        flush(c, c->up);
    }
    if (cf.revents & (POLLIN | POLLHUP | POLLERR)) {
        readside(p, c, c->up, true);
    }
    if (!c->closed && (sf.revents & (POLLIN | POLLHUP | POLLERR))) {
        readside(p, c, c->down, false);
    }
}

static void loop(Proxy *p) {
    std::vector<pollfd> fds;
    while (!p->stop) {
        timespec ts{};
        const timespec *limit = due(p, &ts);
        fds.assign({{p->lfd, POLLIN, 0}, {p->wake[0], POLLIN, 0}});
        for (const auto &c : p->conns) {
            fds.push_back({c->up.from, wanted(c->up, c->down), 0});
            fds.push_back({c->down.from, wanted(c->down, c->up), 0});
        }
        if (ppoll(fds.data(), fds.size(), limit, nullptr) < 0) {
            continue;
        }
        for (size_t i = 0; i < p->conns.size(); i++) {
            serve(p, p->conns[i].get(), fds[2 + 2 * i], fds[3 + 2 * i]);
        }
        std::erase_if(p->conns, [](const std::unique_ptr<Conn> &c) {
            if (c->closed) {
                close(c->up.from);
                close(c->down.from);
            }
            return c->closed;
        });
        if (fds[0].revents & POLLIN) {
            accepted(p);
        }
        if (fds[1].revents & POLLIN) {
            char buf[64];
            if (read(p->wake[0], buf, sizeof buf) < 0) {
                // nothing to drain after all
            }
        }
    }
}

// Listens on the abstract socket of the first free display number from 3000 on, which is
// where Xlib and XCB look first for a local display.
static int listenabstract(int *display) {
    for (int d = 3000; d < 4000; d++) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        int len = snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "/tmp/.X11-unix/X%d", d);
        socklen_t alen = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(len));
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), alen) == 0 && listen(fd, 16) == 0) {
            *display = d;
            return fd;
        }
        close(fd);
    }
    return -1;
}

Proxy::~Proxy() {
    stop = true;
    if (th.joinable()) {
        if (write(wake[1], "x", 1) < 0) {
            // the loop has ended already
        }
        th.join();
    }
    for (const auto &conn : conns) {
        close(conn->up.from);
        close(conn->down.from);
    }
    for (int fd : {lfd, wake[0], wake[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

std::shared_ptr<Proxy> startproxy(int realdisplay, int *display) {
    auto p = std::make_shared<Proxy>();
    p->real = realdisplay;
    p->lfd = listenabstract(display);
    if (p->lfd < 0 || pipe2(p->wake, O_CLOEXEC) != 0) {
        return nullptr;
    }
    p->th = std::thread(loop, p.get());
    return p;
}

// Takes effect for the chunks read from now on; those held already keep their time.
void setdelay(Proxy *p, double ms) {
    p->delay = ns_t(ms * 1e6);
    if (write(p->wake[1], "d", 1) < 0) {
        // the loop has ended already
    }
}

Counts proxycounts(Proxy *p) {
    std::lock_guard<std::mutex> lock(p->mu);
    return p->c;
}
