/*
 * Makes *ppData hold at least cbNeed bytes, allocating it when null and growing it when too small;
 * a block is never shrunk.
 */
#include <sys/types.h>

#include <cerrno>

#include "internal.h"

extern "C" int KLIBCCheckAndRealloc(void **ppData, size_t *pcbAlloc, size_t cbNeed) noexcept {
    KEST_CHECK_PTR(ppData, -1);
    KEST_CHECK_PTR(pcbAlloc, -1);
    KEST_CHECK_ARG(0 < cbNeed, -1);
    // A block that is already there must have a recorded size.
    KEST_CHECK_ARG(((void *)0) == *ppData || 0 < *pcbAlloc, -1);

    if (!*ppData) {
        *ppData = kest::core::mem_calloc(1, cbNeed);
        if (!*ppData) {
            int err = errno;
            KEST_LOG_ERR("NULL == *ppData, NULL == malloc(%zd). errno=%d/%m", static_cast<ssize_t>(cbNeed), err);
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *pcbAlloc = cbNeed;
        return 0;
    }
    // A big enough block is left as is: with 64 bytes held and 32 needed, it returns 0 unchanged.
    if (*pcbAlloc < cbNeed) {
        // On failure KLIBCReallocOrFree has already freed the old block.
        void *p = KLIBCReallocOrFree(*ppData, cbNeed);
        if (!p) {
            int err = errno;
            KEST_LOG_ERR("NULL != *ppData, cbNeed=[%zd] > *pcbAlloc=[%zd]. errno=%d/%m",
                         static_cast<ssize_t>(cbNeed), static_cast<ssize_t>(*pcbAlloc), err);
            // The old block is gone: leave nothing dangling behind.
            *ppData = nullptr;
            *pcbAlloc = 0;
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *ppData = p;
        *pcbAlloc = cbNeed;
    }
    return 0;
}
