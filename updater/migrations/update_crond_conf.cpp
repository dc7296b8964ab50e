#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "kestcrontab.h"
#include "kestfd.hpp"
#include "kestguard.hpp"
#include "kestrewrite.hpp"
#include "kestrootlock.hpp"
#include "migrations/migrate_internal.h"

namespace {

// Jobs of older releases, dropped wherever the text stands on a line.
constexpr const char *kObsolete[] = {"vacuumdb", "/bin/rm -f /var/log/*.html"};

bool obsolete(const std::string &line) {
    for (const char *text : kObsolete)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// The crontab is rewritten in place of the job lines' old round trip
// through a fixed name in /tmp: nothing another user could plant is read.
int update_crond_conf() {
    // Held from the read to the rename: another writer's line stays.
    const kest::RootLock lock(kest::kCrontabLock);
    if (!lock.held()) KEST_LOG_ERR("Cannot lock crontab. %m");
    std::vector<std::string> kept;
    bool dropped = false;
    {
        kest::UniqueFile in(std::fopen(KEST_CRONTAB_FILE, "re"));
        if (!in) {
            if (errno != ENOENT) KEST_LOG_ERR("Failed to remove vacuumdb from crontab.");
            KEST_LOG_ERR("%s", "UpdateCrondConf");
            return 0;
        }
        std::string line;
        auto take = [&] {
            if (obsolete(line))
                dropped = true;
            else
                kept.push_back(line);
            line.clear();
        };
        for (int c; (c = std::getc(in.get())) != EOF;) {
            line.push_back(static_cast<char>(c));
            if (c == '\n') take();
        }
        if (!line.empty()) take();
    }
    if (dropped) {
        const kest::RewriteStatus st =
            kest::atomic_rewrite(KEST_CRONTAB_FILE, kest::RewriteOwner::keep_target(), [&](FILE *out) {
                for (const std::string &l : kept) std::fwrite(l.data(), 1, l.size(), out);
                return true;
            });
        if (!st.ok()) KEST_LOG_ERR("Failed to remove vacuumdb from crontab.");
    }
    KEST_LOG_ERR("%s", "UpdateCrondConf");
    return 0;
}

}  // namespace

extern "C" int UpdateCrondConf(void) noexcept { return KEST_GUARDED(-1, update_crond_conf()); }
