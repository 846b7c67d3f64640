// A counting X11 proxy between the window manager and the server: it forwards every byte and
// parses both streams for requests, replies, round trips, errors, events and no-op configures.
// With a delay set it holds every chunk it reads for that long before it passes it on, in both
// directions, as a slow link or a busy board would.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "bench.h"
#include "relay.h"

namespace {

struct Geo {
    int v[5] = {0, 0, 0, 0, 0};  // x, y, width, height, border width
    unsigned known = 0;          // bit per field of v
};

// What the parse of one side of a connection keeps between chunks.
struct Side {
    std::string in;  // read, not yet parsed
    bool setup = true;
};

struct Conn {
    Side up, down;  // client to server, server to client
    bool msb = false;
    uint64_t seq = 0;                  // sequence number of the last request the client sent
    std::array<uint8_t, 65536> ops{};  // opcode of each request, by its 16-bit sequence number
};

}  // namespace

struct Proxy {
    std::mutex mu;  // the relay's thread parses, the benchmark reads the counts
    Counts c;
    std::unordered_map<uint32_t, Geo> geo;
    std::unordered_map<size_t, std::unique_ptr<Conn>> conns;
    std::atomic<ns_t> delay{0};    // one-way delay of every chunk
    std::shared_ptr<Relay> relay;  // last: its thread ends before the rest goes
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
        d.errbyop[i] = a.errbyop[i] - b.errbyop[i];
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
    Side &s = c->up;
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
        p->c.errbyop[b[10]]++;  // the major opcode of the request the server refused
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
    Side &s = c->down;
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

// Parses every chunk the relay reads and tells it when the chunk may go on.
static ns_t chunk(Proxy *p, size_t conn, bool up, const char *bytes, size_t n) {
    {
        std::lock_guard<std::mutex> lock(p->mu);
        std::unique_ptr<Conn> &c = p->conns[conn];
        if (!c) {
            c = std::make_unique<Conn>();
        }
        (up ? c->up : c->down).in.append(bytes, n);
        if (up) {
            parseup(p, c.get());
        } else {
            parsedown(p, c.get());
        }
    }
    ns_t d = p->delay;
    return d > 0 ? nowns() + d : RelayHooks::now;
}

std::shared_ptr<Proxy> startproxy(int realdisplay, int *display) {
    auto p = std::make_shared<Proxy>();
    RelayHooks hooks;
    Proxy *raw = p.get();
    hooks.chunk = [raw](size_t conn, bool up, const char *bytes, size_t n) {
        return chunk(raw, conn, up, bytes, n);
    };
    hooks.closed = [raw](size_t conn) {
        std::lock_guard<std::mutex> lock(raw->mu);
        raw->conns.erase(conn);
    };
    // The first free display number from 3000 on.
    p->relay = startrelay(realdisplay, 3000, 1000, 0, std::move(hooks), display);
    return p->relay ? p : nullptr;
}

// Takes effect for the chunks read from now on; those held already keep their time.
void setdelay(Proxy *p, double ms) {
    p->delay = ns_t(ms * 1e6);
}

Counts proxycounts(Proxy *p) {
    std::lock_guard<std::mutex> lock(p->mu);
    return p->c;
}
