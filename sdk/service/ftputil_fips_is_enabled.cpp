/*
 * Reports whether ftp_enable_fips is yes in KLIB_INFO_FILE, through key_is_yes: 1 for yes, 0
 * otherwise, -1 when the read fails.
 */
#include "service_internal.h"

using namespace kest::sdk::service;

extern "C" int KESTFtpUtilFipsIsEnabled(void) noexcept {
    bool failed = false;
    const bool on = key_is_yes(KLIB_INFO_FILE, "ftp_enable_fips", &failed);
    if (failed) return -1;
    return on ? 1 : 0;
}
