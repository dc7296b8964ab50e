/*
 * Resizes a block and frees it whenever the result is null, including for size 0.
 */
#include "internal.h"

extern "C" void *KLIBCReallocOrFree(void *ptr, size_t size) noexcept {
    if (size == 0) {
        kest::core::mem_free(ptr);
        return nullptr;
    }
    void *p = ptr ? kest::core::mem_realloc(ptr, size) : kest::core::mem_alloc(size);
    if (!p) kest::core::mem_free(ptr);
    return p;
}
