// The allocation seam: every allocation of the libraries goes through these
// so that tests can make one fail. They behave as malloc, calloc, realloc
// and free. They exist once per process (kestonce.hpp), so that the
// modules' shared library allocates what the core frees, through the same
// seam.
#pragma once

#include <cstddef>
#include <memory>

#include "kestonce.hpp"

extern "C" {
KEST_ONCE_API void *kest_mem_alloc(std::size_t size);
KEST_ONCE_API void *kest_mem_calloc(std::size_t count, std::size_t size);
KEST_ONCE_API void *kest_mem_realloc(void *ptr, std::size_t size);
KEST_ONCE_API void kest_mem_free(void *ptr);
}

namespace kest::core {

inline void *mem_alloc(std::size_t size) { return kest_mem_alloc(size); }
inline void *mem_calloc(std::size_t count, std::size_t size) { return kest_mem_calloc(count, size); }
inline void *mem_realloc(void *ptr, std::size_t size) { return kest_mem_realloc(ptr, size); }
inline void mem_free(void *ptr) { kest_mem_free(ptr); }

// Frees through the seam at scope end.
struct MemFree {
    void operator()(void *p) const { kest_mem_free(p); }
};

namespace test {
// Lets `successes` more allocations succeed, then fails every later one until
// reset with -1 (the static libraries only: the shared ones keep it hidden).
void fail_allocations_after(long successes);
}  // namespace test

}  // namespace kest::core
