// The fatal exit and the allocator that never fails.
#include "util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Ends the process with status 1 after a message on stderr; a format ending in ':' also gets the
// errno text, as with ecalloc's failure.
void die(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);

    size_t len = strlen(fmt);
    if (len > 0 && fmt[len - 1] == ':') {
        fputc(' ', stderr);
        perror(nullptr);
    } else {
        fputc('\n', stderr);
    }
    exit(1);
}

// The memory is zeroed, and callers need no null check.
void *ecalloc(size_t nmemb, size_t size) {
    void *p = calloc(nmemb, size);
    if (!p) {
        die("calloc:");
    }
    return p;
}
