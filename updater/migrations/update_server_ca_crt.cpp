/*
 * Moves the server CA certificate from the Apache configuration directory into the SSL
 * intermediate-certificate directory, creating that directory first. A missing source is success;
 * a failed mkdir or copy logs and returns -1.
 */
#include <cerrno>

#include "kestrun.hpp"
#include "migrations/migrate_internal.h"
#include "kestguard.hpp"

namespace {

int update_server_ca_crt() {
    if (!KLIBCFileExist("/usr/kest/apache/conf/server-ca.crt")) return 0;
    for (const char *cmd : {"/bin/mkdir -p /usr/kest/etc/ssl/ssl.intercrt",
                            "/bin/cp /usr/kest/apache/conf/server-ca.crt "
                            "'/usr/kest/etc/ssl/ssl.intercrt/server-ca.crt'"}) {
        if (!kest::run(kest::Shell{cmd}, kest::updt::quiet_child()).ok(kest::Policy::AnyNonZeroFails)) {
            KEST_LOG_ERR("%s failed.(errno:%d/%m)", cmd, errno);
            return -1;
        }
    }
    (void)kest::run(kest::Shell{"/bin/rm /usr/kest/apache/conf/server-ca.crt"}, kest::updt::quiet_child());
    return 0;
}

}  // namespace

extern "C" int UpdateServerCaCrt(void) noexcept { return KEST_GUARDED(-1, update_server_ca_crt()); }
