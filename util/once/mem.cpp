/*
 * Wraps malloc, calloc and realloc so that a test can make them return null after a set number of
 * successes; free is never made to fail.
 */
#include <cstdlib>

#include "kestmem.hpp"

namespace kest::core {
namespace {
long g_allowed = -1;  // allocations left before injected failures; -1: no limit

// Example: after fail_allocations_after(2), the first two allocations succeed and every later one
// fails until a negative limit is set again.
bool injected_failure() {
    if (g_allowed < 0) return false;
    if (g_allowed == 0) return true;
    --g_allowed;
    return false;
}
}  // namespace

void test::fail_allocations_after(long successes) { g_allowed = successes; }
}  // namespace kest::core

using kest::core::injected_failure;

extern "C" {
void *kest_mem_alloc(std::size_t size) { return injected_failure() ? nullptr : std::malloc(size); }

void *kest_mem_calloc(std::size_t count, std::size_t size) {
    return injected_failure() ? nullptr : std::calloc(count, size);
}

void *kest_mem_realloc(void *ptr, std::size_t size) {
    return injected_failure() ? nullptr : std::realloc(ptr, size);
}

void kest_mem_free(void *ptr) { std::free(ptr); }
}
