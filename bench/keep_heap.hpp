// A heap that keeps what is freed, for timing loops that free and make
// again what they measure. By default glibc gives a large free top of the
// heap back to the system and serves blocks above its mmap threshold with
// fresh mappings, so a loop that frees one big block faults every page of
// it in again each round, while a loop of many small blocks reuses them:
// a first-touch cost of the machine, not of either side's code, and one
// that grows many times over when the machine is loaded. Call once, before
// anything is timed; both sides of every ratio then run on the same heap.
#pragma once

#include <malloc.h>

namespace kest::bench {

inline void keep_freed_heap() {
    // Blocks up to 32 MB (glibc's ceiling for the threshold) from the heap;
    // setting it also stops glibc moving the threshold by itself.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    ::mallopt(M_TOP_PAD, 16 << 20);
}

}  // namespace kest::bench
