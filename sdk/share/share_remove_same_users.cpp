/*
 * Removes duplicate names from a comma-separated list in place. Each name becomes a key of a
 * string hash, then the keys are written back over the buffer joined by commas, in the order the
 * hash enumerates them. Empty names between commas are dropped. The result is 1 after a rewrite, 0
 * for an empty list, and -1 for NULL or a failed hash or list step.
 */
#include <cstring>
#include <string>

#include "kestguard.hpp"
#include "share_internal.h"

namespace {

int remove_same_users(char *list) {
    if (!list) {
        KEST_LOG_ERR("szUserList is NULL!!\n");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!*list) return 0;
    KLIB_SZ_HASH *hash = KLIBCSzHashAlloc(1024);
    if (!hash) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    std::string text(list);
    std::size_t at = 0;
    int rc = 1;
    // The <= lets the text after the last comma be read: for "a,b", at goes 0, 2, then 4 and the
    // loop ends.
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        const std::string name = text.substr(at, comma - at);
        if (!name.empty() && KLIBCSzHashSetValue(&hash, name.c_str(), "") < 0) {
            rc = -1;
            break;
        }
        at = comma + 1;
    }
    // The key list is only allocated when every name was hashed.
    KLIB_SZ_LIST *keys = rc == 1 ? KLIBCSzListAlloc(1024) : nullptr;
    if (rc == 1 && (!keys || KLIBCSzHashEnumKey(hash, &keys) < 0)) rc = -1;
    if (rc == 1) {
        // Never longer than what it replaces.
        char *out = list;
        for (int i = 0; i < keys->nItem; ++i) {
            const char *k = KLIBCSzListGet(keys, i);
            const std::size_t n = std::strlen(k);
            if (out != list) *out++ = ',';
            std::memmove(out, k, n);
            out += n;
        }
        *out = '\0';
    } else {
        // Every failed hash or list step is reported as out of memory.
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
    }
    KLIBCSzListFree(keys);
    KLIBCSzHashFree(hash);
    return rc;
}

}  // namespace

extern "C" int RemoveSameUsers(char *szUserList) noexcept { return KEST_GUARDED(-1, remove_same_users(szUserList)); }
