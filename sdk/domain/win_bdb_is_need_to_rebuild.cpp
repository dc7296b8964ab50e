/*
 * Decides whether an account name database needs a rebuild from the age of its expire-time record.
 */
#include <cstring>

#include "domain_list_internal.h"

extern "C" int KESTWinBdbIsNeedToRebuild(KLIB_BDB *pNameDb) noexcept {
    KEST_CHECK_PTR(pNameDb, 0);
    void *value = nullptr;
    // Only a missing record means a rebuild; every other read failure answers 0.
    if (KESTWinBdbExpireTimeGet(pNameDb, &value) != 0) return KLIBCErrorGet() == KLIB_ERR_NOT_FOUND ? 1 : 0;
    int32_t stamp = 0;
    // The record's first four bytes hold a 32-bit seconds stamp in host byte order. With stamp
    // 1000 and a clock of 1301 the age is 301, above 300, so the result is 1.
    std::memcpy(&stamp, value, sizeof stamp);
    KLIBCBdbFree(value);
    const long long age = static_cast<long long>(kest::sdk::domain::domain_clock()) - stamp;
    return age > KEST_DOMAIN_UG_EXPIRE_SECONDS ? 1 : 0;
}
