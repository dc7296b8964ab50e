/*
 * C entry point running set_rebuild for the group database type, under KEST_GUARDED.
 */
#include "kestguard.hpp"
#include "user_internal.h"

extern "C" int KESTGroupDBRebuild(void) noexcept {
    return KEST_GUARDED(-1, kest::sdk::user::set_rebuild<KEST_GROUP_DB>());
}
