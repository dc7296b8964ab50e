#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "kestcoreptr.hpp"
#include "kestguard.hpp"
#include "kestlog1_internal.h"
#include "kestspace.h"

namespace {

using namespace kest::sdk::kestlog1;

// The smallest ring that holds one record.
constexpr long kSmallest = KEST_LOG_FIRST + kFixed + kMarker;

// The class's size limit, and the file cut to it where the configuration
// says so. -1 when the configuration cannot be made.
long size_limit(int cls, const LogClass &c) {
    if (::access(KEST_LOG_CONF, F_OK) != 0) {
        if (KESTLogConfDefaultWrite() != 0) return -1;
        KESTLogChangeSize(c.limit, cls);
        return c.limit;
    }
    if (cls >= 3) KEST_LOG_BARE(LOG_INFO, "KEST : log file %s opened", class_path(cls).c_str());
    char value[11] = "";
    if (KLIBCFileGetKeyValue(KEST_LOG_CONF, c.size_key, value, sizeof value, 0) <= 1) return c.limit;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(value, &end, 10);
    // A value no ring can live in is taken for no value.
    if (errno || end == value || *end || v < kSmallest || v > INT32_MAX) return c.limit;
    KESTLogChangeSize(static_cast<int>(v), cls);
    return static_cast<long>(v);
}

// The event to the high-availability peer or its database, by this node's
// role. 1 when remote syslog is left out.
int ha_mirror(int cls, int level, std::uint32_t code, const char *s1, const char *s2, const char *s3,
              const char *s4) {
    kest::StrPtr text(KESTLogEventTextGet(code, "enu", s1, s2, s3, s4));
    const char *user = KESTLogUserNameGet();
    if (!text || !*user) {
        KEST_LOG_ERR("Failed to handle HA syslog.");
        // A missing text has set its code; a missing name has none.
        if (text) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_USER);
        return -1;
    }
    void *const vcls = reinterpret_cast<void *>(static_cast<std::intptr_t>(cls));
    void *const vlevel = reinterpret_cast<void *>(static_cast<std::intptr_t>(level));
    void *const vuser = const_cast<char *>(user);
    const int role = KESTHADlNodeRoleGet();
    if (role == 1 || role == 3) {
        if (KESTHADlLogMessageWrite(vcls, vlevel, text.get(), vuser) != 0)
            KEST_LOG_ERR("Failed to write syslog to database.");
    }
    if (role == 2 || role == 3) {
        if (KESTHADlLogMessageSend(vcls, vlevel, text.get(), vuser) != 0) {
            KEST_LOG_ERR("Failed to send syslog to remote node.");
            // The library's answer carries no code.
            KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
            return -1;
        }
    }
    return role == 2 ? 1 : 0;
}

int log_set1(int cls, int level, std::uint32_t code, const char *s1, const char *s2, const char *s3,
             const char *s4) {
    const LogClass *c = log_class(cls);
    if (!c) {
        KEST_LOG_BARE(LOG_ERR, "logclass error!");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    KEST_CHECK_ARG(cls != KEST_LOG_CLASS_CURRENT_CONNECTION, -1);
    const long limit = size_limit(cls, *c);
    if (limit < 0) return -1;
    const std::string path = class_path(cls);
    if (KESTLogAppend(path.c_str(), static_cast<std::uint32_t>(limit), level, code, s1, s2, s3, s4) != 0) return -1;

    if (KESTHAIsRunning()) {
        const int r = ha_mirror(cls, level, code, s1, s2, s3, s4);
        if (r != 0) return r < 0 ? -1 : 0;
    }
    if (KLIBCFileCheckKeyValue(KEST_SYSLOG_CONF, "server_enable", "yes", 0) == 1) {
        kest::StrPtr text(KESTLogEventTextGet(code, "enu", s1, s2, s3, s4));
        if (!text) {
            KEST_LOG_ERR("Fail to convert event key.");
            return -1;
        }
        if (KESTLogSyslogSend(cls, level, text.get()) != 0) {
            KEST_LOG_ERR("Fail to send syslog to remote server.");
            return -1;
        }
    }
    return 0;
}

}  // namespace

extern "C" int KESTLogSet1(int logClass, int level, uint32_t code, const char *s1, const char *s2, const char *s3,
                           const char *s4) noexcept {
    return KEST_GUARDED(-1, log_set1(logClass, level, code, s1, s2, s3, s4));
}
