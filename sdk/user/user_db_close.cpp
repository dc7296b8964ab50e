/*
 * Exported C entry that closes a user set's handles and frees it.
 */
#include "user_internal.h"

extern "C" void KESTUserDBClose(KEST_USER_DB *pDb) noexcept { kest::sdk::user::set_close(pDb); }
