// The number an external disk keeps each time it comes back, by guid.
#include <syslog.h>

#include <cstdlib>

#include "ext_vol_internal.h"
#include "kestcoreptr.hpp"
#include "kestextvol.h"
#include "kestguard.hpp"

namespace {

// The map's keys are numbers and its values guids, so the search runs from value to key.
int guid_get_postfix_number(const char *szGuid, int *pNumber, int type) {
    KEST_CHECK_PTR(szGuid, -1);
    KEST_CHECK_PTR(pNumber, -1);
    *pNumber = -1;
    const char *map = type == 2 ? "/usr/kest/etc/esatano_guid.map" : type == 4 ? "/usr/kest/etc/usbno_guid.map" : nullptr;
    if (map == nullptr) {
        KEST_LOG_ERR("DISK_PORT_TYPE unsupported %d", type);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Fills a hash from the map file's pairs, then walks its keys in enumeration order.
    kest::HashPtr pairs(KLIBCSzHashAlloc(0));
    if (!pairs) return -1;
    const int got = KLIBCFileGetPair(map, kest::inout(pairs));
    if (got < 0) return -1;
    // An existing map with no pairs is a normal miss, not a read failure.
    if (got == 0) {
        // A map of no numbers: the guid is not in it.
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    kest::ListPtr keys(KLIBCSzListAlloc(0));
    if (!keys) return -1;
    const int n = KLIBCSzHashEnumKey(pairs.get(), kest::inout(keys));
    for (int i = 0; i < n; ++i) {
        const char *key = KLIBCSzListGet(keys.get(), i);
        const char *value = KLIBCSzHashGetValue(pairs.get(), key);
        // If a guid appears under two numbers, the first key in enumeration order wins.
        if (value == nullptr || std::strcmp(value, szGuid) != 0) continue;
        char *end = nullptr;
        const long number = std::strtol(key, &end, 10);
        // Keys must be whole decimal numbers from 0 to INT32_MAX: "3" gives 3, while "3a", "" and
        // "-1" are skipped.
        if (end == key || *end != '\0' || number < 0 || number > INT32_MAX) continue;
        *pNumber = static_cast<int>(number);
        return 0;
    }
    KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
    return -1;
}

}  // namespace

extern "C" KLIB_API int KESTDiskGuidGetPostfixNumber(const char *szGuid, int *pNumber, int type) noexcept {
    return KEST_GUARDED(-1, guid_get_postfix_number(szGuid, pNumber, type));
}
