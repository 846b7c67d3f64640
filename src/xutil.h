// Small RAII holders for what Xlib allocates, the scoped server grab, and the order of serials.
#pragma once

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>

struct XFreeDeleter {
    void operator()(void *p) const {
        if (p) {
            XFree(p);
        }
    }
};

// Owns memory that Xlib returned and that XFree releases.
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// Grabs the server with every X error ignored; on scope exit syncs, puts the normal error
// handler back and releases the server, in that order. One made inside another adds nothing.
class ServerGrab {
public:
    ServerGrab();
    ~ServerGrab();
    ServerGrab(const ServerGrab &) = delete;
    ServerGrab &operator=(const ServerGrab &) = delete;
};

// Whether request serial `serial` comes after `than`, across the wrap of the counter. Every
// event bears the serial of the last request of this connection that the server had carried
// out when it made the event.
inline bool serialafter(unsigned long serial, unsigned long than) {
    return static_cast<long>(serial - than) > 0;
}

// The protocol carries positions as signed 16-bit and sizes as unsigned 16-bit values.
inline int clampcoord(long long v) {
    return static_cast<int>(std::clamp<long long>(v, INT16_MIN, INT16_MAX));
}

inline int clampsize(long long v) {
    return static_cast<int>(std::clamp<long long>(v, 1, UINT16_MAX));
}
