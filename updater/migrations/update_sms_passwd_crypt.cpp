/*
 * Re-enciphers the SMS service password stored in its configuration file and writes it back in
 * quoted format. A missing or empty password leaves the file alone and returns 0; a failed
 * re-encipher or write returns -1.
 */
#include "kestguard.hpp"
#include "migrations/migrate_internal.h"

namespace {

int sms_passwd_crypt() {
    std::string stored(4095, '\0');
    if (KLIBCFileGetSectionValue(UPDT_SMS_CONF, "kestsms", "passwd", stored.data(), 4095) != 0 || !stored[0])
        return 0;
    std::string current;
    if (kest::updt::password_reencipher(stored.c_str(), current) != kest::updt::Reencipher::kOk) return -1;
    if (KLIBCFileSetSectionValue(UPDT_SMS_CONF, "kestsms", "passwd", current.c_str(), kest::updt::kQuotedFormat) !=
        0) {
        KEST_LOG_ERR("KLIBCFileSetSectionValue failed");
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int UpdateSmsPasswdCrypt(void) noexcept { return KEST_GUARDED(-1, sms_passwd_crypt()); }
