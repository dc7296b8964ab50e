/*
 * Exported C check for an uppercased user name, with KLIB_ERR_NO_SUCH_USER as its not-found error.
 */
#include "kestguard.hpp"
#include "user_internal.h"

extern "C" int KESTUserDBCheckExists(KEST_USER_DB *pDb, const char *szUpperName, int cbName, char *szOut,
                                     int cbOut) noexcept {
    return KEST_GUARDED(0, kest::sdk::user::check_exists(pDb, szUpperName, cbName, szOut, cbOut, KLIB_ERR_NO_SUCH_USER));
}
