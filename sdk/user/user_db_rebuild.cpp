/*
 * Exported C entry that rebuilds the user set, returning -1 on failure.
 */
#include "kestguard.hpp"
#include "user_internal.h"

extern "C" int KESTUserDBRebuild(void) noexcept {
    return KEST_GUARDED(-1, kest::sdk::user::set_rebuild<KEST_USER_DB>());
}
