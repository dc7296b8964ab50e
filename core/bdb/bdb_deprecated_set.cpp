/*
 * Stores a 32-bit deprecation flag under its marker key, NUL included.
 */
#include "bdb/bdb_internal.h"

using namespace kest::core;

extern "C" int KLIBCBdbDeprecatedSet(KLIB_BDB *pDb, int32_t value) noexcept {
    KEST_CHECK_PTR(pDb, -1);
    return KLIBCBdbSet(pDb, kBdbKeyDeprecated, kBdbKeyDeprecatedLen, &value, sizeof value);
}
