#include <sys/file.h>

#include <string_view>

#include "kestrewrite.hpp"
#include "migrations/migrate_internal.h"

namespace kest::updt {

namespace {

// f under the kestinfo lock: its result, or -1 when the lock or the
// unlock failed.
template <class F>
int under_info_lock(F f) {
    if (KLIBCFileLock(KLIB_LOCK_KESTINFO | LOCK_EX | LOCK_NB, 5) < 0) {
        KEST_LOG_ERR("Failed to lock kestinfo " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    // What killed rewrites left: every writer of the file holds this lock.
    kest::remove_stale_temporaries("/etc", [](std::string_view target) { return target == "kestinfo.conf"; });
    const int ret = f();
    if (KLIBCFileUnlock(KLIB_LOCK_KESTINFO) < 0) return -1;
    return ret;
}

}  // namespace

int info_key_set(const char *key, const char *value) {
    return under_info_lock([&] { return KLIBCFileSetKeyValue(KLIB_INFO_FILE, key, value, kQuotedFormat); });
}

int info_key_remove(const char *key) {
    return under_info_lock([&] { return KLIBCFileRemoveKey(KLIB_INFO_FILE, key); });
}

}  // namespace kest::updt
