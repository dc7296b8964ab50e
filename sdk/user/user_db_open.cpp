/*
 * Exported C entry that opens the current user set, returning null on failure.
 */
#include "kestguard.hpp"
#include "user_internal.h"

extern "C" KEST_USER_DB *KESTUserDBOpen(void) noexcept {
    return KEST_GUARDED(nullptr, kest::sdk::user::set_open_current<KEST_USER_DB>());
}
