// Builds a share record back from its copy in the share-rights map.
#include <sys/stat.h>
#include <syslog.h>

#include <cstring>
#include <string>

#include "kestcoreptr.hpp"
#include "kestguard.hpp"
#include "share_internal.h"

namespace {

using kest::sdk::share::kShareMapFile;

// hops: how many "guid" pointers may still be followed (one: a pointer to a
// pointer is no entry, so a cycle ends).
int map_get(const char *key, KESTSHARE **ppShare, int hops) {
    kest::HashPtr section(KLIBCSzHashAlloc(0));
    if (!section) return -1;
    const int count = KLIBCFileGetSection(kShareMapFile, key, kest::inout(section));
    if (count < 0) {
        KEST_LOG_ERR("Failed to get %s from /usr/kest/etc/share_right.map, errno=0x%04X", key,
                     static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    // No section under this key gives 0, and *ppShare is left untouched.
    if (count == 0) return 0;
    // A section holding guid is only a pointer: the record lives under the section named by its
    // value. With no hops left, or an empty value, the search ends with 0.
    if (const char *guid = KLIBCSzHashGetValue(section.get(), "guid")) {
        if (hops == 0 || guid[0] == '\0') return 0;
        const std::string next(guid);
        return map_get(next.c_str(), ppShare, hops - 1);
    }
    const char *name = KLIBCSzHashGetValue(section.get(), "display name");
    if (name == nullptr || name[0] == '\0') return 0;
    // 1 means a fresh record. 2 means a share of that display name already exists: the error is
    // set, but the record is still handed back.
    int result = 1;
    KESTSHARE *existing = nullptr;
    if (KESTShareGet(name, &existing) == 0 && existing != nullptr) result = 2;
    KESTShareFree(existing);
    KESTSHARE *share = ShareAllocFromConf(name, section.get());
    if (share == nullptr) {
        KEST_LOG_ERR("Failed to ShareAllocFromConf(%s), kesterr=0x%04X", name, static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    if (result == 2) KEST_SET_ERROR(KLIB_ERR_SHARE_INVALID);
    *ppShare = share;
    return result;
}

int share_map_get(const char *szKey, KESTSHARE **ppShare) {
    if (szKey == nullptr || szKey[0] == '\0' || ppShare == nullptr) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    struct stat st {};
    // With no map file, nothing is stored, so the result is 0.
    if (::stat(kShareMapFile, &st) != 0) return 0;
    // One hop: a name's section may point at a guid section, and no further.
    return map_get(szKey, ppShare, 1);
}

}  // namespace

extern "C" KLIB_API int KESTShareMapGet(const char *szKey, KESTSHARE **ppShare) noexcept {
    return KEST_GUARDED(-1, share_map_get(szKey, ppShare));
}
