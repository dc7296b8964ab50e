#include <unistd.h>

#include <cstdio>
#include <string>

#include "kestcrontab.h"
#include "kestguard.hpp"
#include "kestzone.h"
#include "migrations/migrate_internal.h"

namespace {

constexpr char kPool[] = "/etc/ntp.conf.pool";

// True when a line of ntp.conf holds the text (also one too long to read).
bool has_line(const char *text) {
    char probe[1024];
    const int r = KLIBCFileGetLine(KEST_NTP_CONF_FILE, text, probe, sizeof probe, 0);
    // A line too long for the probe still counts as present, so the loop below removes long server
    // lines too.
    return r > 0 || (r < 0 && KLIBCErrorGet() == KLIB_ERR_BUF_TOO_SMALL);
}

int update_ntp_conf() {
    if (KESTCrontabUpdate("/usr/sbin/ntpdate", nullptr, 0) != 0)
        KEST_LOG_ERR("Failed to remove ntpdate in /etc/crontab." KEST_ERR_FMT, KEST_ERR_ARGS);
    if (::access(KEST_NTP_CONF_FILE, F_OK) != 0) return 0;

    if (KESTTimeConfUpdate("logfile", nullptr) != 0)
        KEST_LOG_ERR("Failed to remove logfile in /etc/ntp.conf." KEST_ERR_FMT, KEST_ERR_ARGS);
    if (KESTTimeConfUpdate("fudge", nullptr) != 0)
        KEST_LOG_ERR("Failed to remove fudge in /etc/ntp.conf." KEST_ERR_FMT, KEST_ERR_ARGS);
    if (KESTTimeConfUpdate("driftfile", nullptr) != 0)
        KEST_LOG_ERR("Failed to remove driftfile in /etc/ntp.conf." KEST_ERR_FMT, KEST_ERR_ARGS);

    char prefer[128] = "";
    const int found = KLIBCFileGetLine(KEST_NTP_CONF_FILE, "prefer", prefer, sizeof prefer, 0);
    if (found < 0) {
        KEST_LOG_ERR("Failed to get prefer line in /etc/ntp.conf." KEST_ERR_FMT, KEST_ERR_ARGS);
        // After a failed read the prefer text is left empty.
        prefer[0] = '\0';
    } else if (found == 0) {
        char server[128] = "";
        const int r = KLIBCFileGetLine(KEST_NTP_CONF_FILE, "server", server, sizeof server, 0);
        if (r < 0) {
            KEST_LOG_ERR("Failed to get server line in /etc/ntp.conf." KEST_ERR_FMT, KEST_ERR_ARGS);
            prefer[0] = '\0';
        } else if (r > 0) {
            // "server time.example" becomes "server time.example prefer"; it is built before the
            // server lines are removed below.
            const std::string line = std::string(server) + " prefer";
            std::snprintf(prefer, sizeof prefer, "%s", line.c_str());
        } else {
            std::snprintf(prefer, sizeof prefer, "%s", "server 127.127.1.0 prefer");
        }
    }

    // Each call removes one server line; a failed removal breaks out so the loop cannot spin on
    // it.
    while (has_line("server")) {
        if (KESTTimeConfUpdate("server", nullptr) != 0) {
            KEST_LOG_ERR("Failed to remove server line in /etc/ntp.conf." KEST_ERR_FMT, KEST_ERR_ARGS);
            break;
        }
    }
    if (KESTTimeConfUpdate("prefer", prefer) != 0)
        KEST_LOG_ERR("Failed to insert prefer server in /etc/ntp.conf." KEST_ERR_FMT, KEST_ERR_ARGS);

    // The pool file is unlinked only after the include is gone, so ntp.conf never names a missing
    // file.
    if (KESTTimeConfUpdate("includefile /etc/ntp.conf.pool", nullptr) != 0) {
        KEST_LOG_ERR("Failed to remove includefile /etc/ntp.conf.pool");
        return 0;
    }
    ::unlink(kPool);
    return 0;
}

}  // namespace

extern "C" int UpdateNtpConf(void) noexcept { return KEST_GUARDED(0, update_ntp_conf()); }
