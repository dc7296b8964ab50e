#include <sys/stat.h>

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


// One read and rewrite of the table, judged at the rename against the name
// as it was before the read: an administrator's edit made meanwhile is read
// again, never written over.
int update_once() {
    const kest::ReadWitness read(KEST_CRONTAB_FILE);
    std::vector<std::string> kept;
    bool dropped = false;
    {
        kest::UniqueFile in(std::fopen(KEST_CRONTAB_FILE, "re"));
        if (!in) {
            if (errno != ENOENT) KEST_LOG_ERR("Failed to remove vacuumdb from crontab.");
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
    if (!dropped) return 0;
    struct stat st {};
    kest::AtomicFile out;
    if (::stat(KEST_CRONTAB_FILE, &st) != 0 || !out.open(KEST_CRONTAB_FILE).ok()) {
        KEST_LOG_ERR("Failed to remove vacuumdb from crontab.");
        return 0;
    }
    for (const std::string &l : kept) std::fwrite(l.data(), 1, l.size(), out.stream());
    const kest::RewriteStatus done =
        out.commit_if(st.st_uid, st.st_gid, st.st_mode, [&](const struct stat *now) { return read.unchanged(now); });
    if (kest::changed_meanwhile(done)) return kest::kChangedMeanwhile;
    if (!done.ok()) KEST_LOG_ERR("Failed to remove vacuumdb from crontab.");
    return 0;
}

// The crontab is rewritten in place of the job lines' old round trip
// through a fixed name in /tmp: nothing another user could plant is read.
int update_crond_conf() {
    // Held from the read to the rename: another writer's line stays.
    const kest::RootLock lock(kest::kCrontabLock);
    if (!lock.held()) KEST_LOG_ERR("Cannot lock crontab. %m");
    if (kest::rewrite_while_changed(KEST_CRONTAB_FILE, [] { return update_once(); }) == kest::kChangedMeanwhile)
        KEST_LOG_ERR("Failed to remove vacuumdb from crontab.");
    KEST_LOG_ERR("%s", "UpdateCrondConf");
    return 0;
}

}  // namespace

extern "C" int UpdateCrondConf(void) noexcept { return KEST_GUARDED(-1, update_crond_conf()); }
