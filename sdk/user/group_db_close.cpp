/*
 * C entry point that passes the group record to set_close, with no guard.
 */
#include "user_internal.h"

extern "C" void KESTGroupDBClose(KEST_GROUP_DB *pDb) noexcept { kest::sdk::user::set_close(pDb); }
