// Small RAII holders for what Xlib allocates, and the scoped server grab.
#pragma once

#include <X11/Xlib.h>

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
// handler back and releases the server, in that order.
class ServerGrab {
public:
    ServerGrab();
    ~ServerGrab();
    ServerGrab(const ServerGrab &) = delete;
    ServerGrab &operator=(const ServerGrab &) = delete;
};
