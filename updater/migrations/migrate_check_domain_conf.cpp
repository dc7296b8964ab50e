/*
 * Takes a system out of a Windows domain on a model whose defaults do not mark domain support as
 * "yes". It rejoins the workgroup "WorkGroup" without a restart, clears the joined flag and sets
 * enableduserhome to no. The domain state is queried only when support is absent.
 */
#include "kestdomain.h"
#include "migrations/migrate_internal.h"

namespace {

// Only a result of exactly 1 counts as supported; any other result, failures included, counts as
// unsupported.
int domain_supported() { return KLIBCFileCheckKeyValue(KLIB_INFO_DEFAULTS_FILE, "supportdomain", "yes", 0) == 1; }

int domain_enabled() {
    char name[1024] = "";
    int is_domain = 0;
    // A failed query counts as not joined, so the migration skips and returns 0.
    if (WINIQuery1(name, sizeof name, &is_domain, nullptr) != 0) {
        KEST_LOG_ERR("Failed to WINIQuery1." KEST_ERR_FMT, KEST_ERR_ARGS);
        return 0;
    }
    return is_domain;
}

}  // namespace

extern "C" int MigrateCheckDomainConf(void) noexcept {
    const int supported = domain_supported();
    const int enabled = supported ? 0 : domain_enabled();
    if (supported || !enabled) {
        KEST_LOG_ERR("[%s] Skip removing domain config (is_support: %d, is_enabled: %d)", __func__, supported,
                     enabled);
        return 0;
    }
    char workgroup[] = "WorkGroup";
    char empty[] = "";
    static KEST_WIN_JOIN_INFO info;  // 8 KB: not on the stack
    // The static struct is reset on each call, so no field from an earlier call carries over.
    info = KEST_WIN_JOIN_INFO{};
    info.join = 0;
    info.no_restart = 1;
    info.domain = workgroup;
    info.user = empty;
    info.password = empty;
    int rc = 0;
    if (KESTWinJoin1(&info) != 0) {
        KEST_LOG_ERR("Failed to clear domain info, errno=" KEST_ERR_FMT, KEST_ERR_ARGS);
        rc = -1;
    } else {
        // Failing to clear the joined flag is only logged, rc stays 0, and the result of
        // info_key_set is not checked.
        if (KESTWinDomainJoinedSet(0) != 0) KEST_LOG_ERR("set domain config fail, errno=" KEST_ERR_FMT, KEST_ERR_ARGS);
        kest::updt::info_key_set("enableduserhome", "no");
    }
    KEST_LOG_ERR("[%s] %s to removing config of domain", __func__, rc == 0 ? "Success" : "Failed");
    return rc;
}
