/*
 * C entry point opening the current group database through set_open_current, under KEST_GUARDED.
 */
#include "kestguard.hpp"
#include "user_internal.h"

extern "C" KEST_GROUP_DB *KESTGroupDBOpen(void) noexcept {
    return KEST_GUARDED(nullptr, kest::sdk::user::set_open_current<KEST_GROUP_DB>());
}
