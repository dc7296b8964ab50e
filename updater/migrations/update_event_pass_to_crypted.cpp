#include <cstring>
#include <vector>

#include "kestcipher.h"
#include "kestguard.hpp"
#include "migrations/migrate_internal.h"

namespace {

using kest::updt::Wiped;

// Moves a plain eventpass from the info file to eventpasscrypted. It scrambles the value with
// KESTStrCrypt, base64-encodes as many scrambled bytes as the plain text had, stores the result
// and only then removes eventpass. An absent eventpass is success.
int event_pass_to_crypted() {
    Wiped plain(4095);
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, "eventpass", plain.bytes.data(), 4095, 0) <= 0) return 0;
    const std::size_t len = std::strlen(plain.bytes.data());
    Wiped scrambled(4095);
    if (KESTStrCrypt(plain.bytes.data(), scrambled.bytes.data(), 4095) != 0) return -1;
    // Every scrambled byte, zero bytes included: the text's length counts.
    Wiped encoded((len + 2) / 3 * 4 + 1);
    KESTEncodingBase64Encode(scrambled.bytes.data(), static_cast<int>(len), encoded.bytes.data(),
                             static_cast<int>(encoded.bytes.size()), 0, 0);
    if (kest::updt::info_key_set("eventpasscrypted", encoded.bytes.data()) != 1) {
        KEST_LOG_ERR("KLIBCFileSetKeyValue failed");
        return -1;
    }
    // Removed only after the scrambled value is stored, so a failed store keeps the plain key for
    // the next run.
    if (kest::updt::info_key_remove("eventpass") <= 0) {
        KEST_LOG_ERR("KLIBCFileRemoveKey failed");
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int UpdateEventPassToCrypted(void) noexcept { return KEST_GUARDED(-1, event_pass_to_crypted()); }
