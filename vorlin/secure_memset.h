#ifndef VORLIN_SECURE_MEMSET_H
#define VORLIN_SECURE_MEMSET_H

#include <cstddef>

// Fills n bytes at p with c; the call is never removed as a dead store.  Returns p.
void* secure_memset(void* p, int c, size_t n);

#endif
