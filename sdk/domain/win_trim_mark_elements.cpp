#include <string>

#include "domain_internal.h"
#include "kestguard.hpp"

namespace {

int trim_mark_elements(KLIB_SZ_HASH *hash) {
    KEST_CHECK_PTR(hash, -1);
    for (int i = 0; i < hash->nBuckets; ++i) {
        const char *key = hash->slots[i].key;
        if (!key || (key[0] != '#' && key[0] != ';')) continue;
        // The slot becomes a tombstone in place: later slots stay where they are.
        const std::string name(key);
        KLIBCSzHashRemoveKey(hash, name.c_str());
    }
    return 0;
}

}  // namespace

extern "C" int KESTWinTrimMarkElements(KLIB_SZ_HASH *pHash) noexcept {
    return KEST_GUARDED(-1, trim_mark_elements(pHash));
}
