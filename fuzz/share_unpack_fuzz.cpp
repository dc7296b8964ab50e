// The checked unpack of a stored share value: whatever the bytes, nothing
// is read outside them, and what unpacks packs back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.hpp"
#include "kestmem.hpp"
#include "share/share_internal.h"

using kest::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-sized copy, so the sanitizer sees any read past it.
    void *value = kest::core::mem_alloc(size ? size : 1);
    if (size) std::memcpy(value, data, size);
    KESTSHARE *share = nullptr;
    if (kest::sdk::share::unpack_checked(value, size, &share) == 0) {
        const char *begin = reinterpret_cast<const char *>(share) + sizeof(KESTSHARE);
        const char *end = begin + (share->cbAlloc - KEST_SHARE_HEADER_SIZE);
        for (const char *s : {share->szName, share->szComment, share->szPath, share->szInvalidUsers,
                              share->szWriteList, share->szReadList}) {
            check(s >= begin && s < end);
            check(std::memchr(s, '\0', static_cast<std::size_t>(end - s)) != nullptr);
        }
        void *again = KESTShareDBPack(share);
        check(again != nullptr);
        check(static_cast<std::size_t>(share->cbAlloc) + 4 == size);
        check(std::memcmp(static_cast<char *>(again) + 4, data + 4, size - 4) == 0);
        KLIBCBdbFree(again);
        // Into the block it already has: kept, equal strings.
        KESTSHARE *before = share;
        check(kest::sdk::share::unpack_checked(value, size, &share) == 0 && share == before);
    } else {
        check(KLIBCErrorGet() == 0x4000 || KLIBCErrorGet() == 0x0D00);
    }
    KESTShareFree(share);
    kest::core::mem_free(value);
    return 0;
}
