#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace kest::core {
namespace {
long g_allowed = -1;  // allocations left before injected failures; -1: no limit

bool injected_failure() {
    if (g_allowed < 0) return false;
    if (g_allowed == 0) return true;
    --g_allowed;
    return false;
}
}  // namespace

UniqueStr mem_strdup(const char *str) {
    const std::size_t len = std::strlen(str);
    UniqueStr copy(static_cast<char *>(mem_alloc(len + 1)), mem_free);
    if (!copy) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return copy;
    }
    std::memcpy(copy.get(), str, len + 1);
    return copy;
}

void test::fail_allocations_after(long successes) { g_allowed = successes; }
}  // namespace kest::core

using kest::core::injected_failure;

extern "C" {
void *kestcore_mem_alloc(std::size_t size) { return injected_failure() ? nullptr : std::malloc(size); }

void *kestcore_mem_calloc(std::size_t count, std::size_t size) {
    return injected_failure() ? nullptr : std::calloc(count, size);
}

void *kestcore_mem_realloc(void *ptr, std::size_t size) {
    return injected_failure() ? nullptr : std::realloc(ptr, size);
}

void kestcore_mem_free(void *ptr) { std::free(ptr); }
}
