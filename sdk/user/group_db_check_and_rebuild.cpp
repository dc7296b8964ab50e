/*
 * Exposes set_check_and_rebuild for group databases as a C function through KEST_GUARDED.
 */
#include "kestguard.hpp"
#include "user_internal.h"

extern "C" int KESTGroupDBCheckAndRebuild(KEST_GROUP_DB **ppDb) noexcept {
    return KEST_GUARDED(-1, kest::sdk::user::set_check_and_rebuild(ppDb));
}
