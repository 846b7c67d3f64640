// Process-wide helpers: the fatal exit and the allocator that never fails.
#pragma once

#include <cstddef>

[[noreturn]] void die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void *ecalloc(size_t nmemb, size_t size);
