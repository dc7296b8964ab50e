/*
 * Writes a hash to a stream as an optional "[section]" header followed by one formatted line per
 * live slot, in slot order, with each line's format given the key and then the value. A null hash
 * writes only the header.
 */
#include <cstdio>

#include "hash/sz_hash_internal.h"

using namespace kest::core;

extern "C" int KLIBCSzHash2File(FILE *stream, const char *section, const KLIB_SZ_HASH *hash,
                                const char *format) noexcept {
    KEST_CHECK_PTR(stream, -1);
    if (!KLIBCFileCheckFormat(format)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!format) format = "%s=%s\n";
    if (section && std::fprintf(stream, "[%s]\n", section) < 0) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    if (!hash) return 0;
    for (int i = 0; i < hash->nBuckets; ++i) {
        const KLIB_SZ_HASH_SLOT &s = hash->slots[i];
        // Removed keys leave tombstones with a null key, which are skipped.
        if (!s.key) continue;
        if (std::fprintf(stream, format, s.key, s.value) < 0) {
            KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
            return -1;
        }
    }
    return 0;
}
