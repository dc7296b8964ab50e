/*
 * Records runftpd as yes or no, then starts or stops the ftpd rc script, so the setting is saved
 * even if the script fails.
 */
#include "service_internal.h"

using namespace kest::sdk::service;

extern "C" int KESTServiceFtpEnable(int on) noexcept {
    if (on != 0 && on != 1) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (KLIBCINFOSetKeyValue("runftpd", on ? "yes" : "no") != 0) return -1;
    return run_rc("S99ftpd.sh", on ? "start" : "stop") < 0 ? -1 : 0;
}
