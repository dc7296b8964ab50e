/*
 * Re-enciphers the stored eventpasscrypted value and writes the result back under the same key. An
 * absent key is success, and a failed re-encipher or write returns -1.
 */
#include "kestguard.hpp"
#include "migrations/migrate_internal.h"

namespace {

int event_pass_crypt() {
    std::string stored(4096, '\0');
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, "eventpasscrypted", stored.data(), 4096, 0) <= 0) return 0;
    std::string current;
    if (kest::updt::password_reencipher(stored.c_str(), current) != kest::updt::Reencipher::kOk) return -1;
    if (kest::updt::info_key_set("eventpasscrypted", current.c_str()) != 1) {
        KEST_LOG_ERR("KLIBCFileSetKeyValue failed");
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int UpdateEventPassCrypt(void) noexcept { return KEST_GUARDED(-1, event_pass_crypt()); }
