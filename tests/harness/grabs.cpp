// The server-grab seam: the link wraps XGrabServer, which only kiv calls, to count the grabs.
#include "harness.h"  // first: GoogleTest before Xlib

int servergrabs;

extern "C" {
int __real_XGrabServer(Display *d);

int __wrap_XGrabServer(Display *d) {
    servergrabs++;
    return __real_XGrabServer(d);
}
}
