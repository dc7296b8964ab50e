/*
 * C entry point passing the record pointer and prefix to set_open_file, under KEST_GUARDED.
 */
#include "kestguard.hpp"
#include "user_internal.h"

extern "C" int KESTGroupDBOpenFile(KEST_GROUP_DB **ppDb, const char *szPrefix) noexcept {
    return KEST_GUARDED(-1, kest::sdk::user::set_open_file(ppDb, szPrefix));
}
