/*
 * Keeps copies of four mail-server configuration files in the package's OldConf directory. It
 * first creates that directory, then copies each file there unless a file of that name is already
 * present. Failures are only logged, and update_mail_package_old_conf itself returns 0 in every
 * case.
 */
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kestrun.hpp"
#include "migrations/migrate_internal.h"
#include "kestguard.hpp"

namespace {

int update_mail_package_old_conf() {
    static const char kDest[] = "/usr/kest/etc/packages/CourierHaven/OldConf/";
    struct Item {
        const char *source;
        const char *name;
    };
    static const Item kItems[] = {
        {"/usr/kest/letterhaven/etc/aliases", "aliases"},
        {"/usr/kest/letterhaven/etc/main.cf", "main.cf"},
        {"/usr/kest/letterhaven/etc/master.cf", "master.cf"},
        {"/usr/kest/letterhaven/etc/dovecot.conf", "dovecot.conf"},
    };
    // mkdir -p succeeds when the directory already exists, and its output is discarded.
    if (!kest::run(kest::Shell{"/bin/mkdir -p /usr/kest/etc/packages/CourierHaven/OldConf > /dev/null 2>&1"}, kest::updt::quiet_child())
             .ok(kest::Policy::AnyNonZeroFails))
        KEST_LOG_ERR("backup aliases failed.");
    for (const Item &item : kItems) {
        // The copy keeps the configuration from before the first update; a
        // later run must not put the new one in its place.
        char kept[128];
        // The longest result, the directory plus dovecot.conf, is 56 characters, well inside the
        // buffer.
        std::snprintf(kept, sizeof kept, "%s%s", kDest, item.name);
        if (::access(kept, F_OK) == 0) continue;
        // Copying into the directory keeps the source's file name, which matches item.name, so the
        // access check above finds it next time.
        if (KLIBCProcExec("/bin/cp", item.source, kDest, nullptr, nullptr) < 0)
            KEST_LOG_ERR("backup %s failed.", item.name);
    }
    return 0;
}

}  // namespace

extern "C" int UpdateMailPackageOldConf(void) noexcept { return KEST_GUARDED(-1, update_mail_package_old_conf()); }
