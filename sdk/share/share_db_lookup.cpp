#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kestbdbopen.hpp"
#include "kesterrorkeep.hpp"
#include "share_internal.h"

namespace kest::sdk::share {

namespace {

bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mode == b.st_mode &&
           a.st_uid == b.st_uid && a.st_nlink == b.st_nlink && same_time(a.st_mtim, b.st_mtim) &&
           same_time(a.st_ctim, b.st_ctim);
}

bool earlier(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The shared database as this thread's look-ups last opened it. The library
// caches the pages it has read, so the handle is only as good as the file
// being the very one, unwritten since: every change to it is either a rename
// over it or an in-place write, which moves its times.
class LookupDb {
public:
    LookupDb() = default;
    LookupDb(const LookupDb &) = delete;
    LookupDb &operator=(const LookupDb &) = delete;
    ~LookupDb() { drop(); }

    KEST_SHARE_DB *current() {
        if (!db_) return nullptr;
        // A child that closed its descriptors (kest::run's calls do) may
        // have the number on another file since: never read or closed.
        dev_t dev = 0;
        ino_t ino = 0;
        kest::diag::ErrorStateKeep keep;
        if (kestcore_bdb_identity(db_->pDb, &dev, &ino) != 0 || dev != file_.st_dev || ino != file_.st_ino) {
            abandoned().push_back(db_);
            db_ = nullptr;
            return nullptr;
        }
        struct stat st {}, conf {};
        if (::lstat(KEST_SHARE_DB_PATH, &st) != 0 || !same_file(st, file_)) return nullptr;
        if (::stat(KEST_SHARE_SMB_CONF, &conf) != 0) return nullptr;
        return static_cast<std::int32_t>(conf.st_mtime) == syncTime_ && conf_stamp_matches(stamp_, conf) ? db_ : nullptr;
    }

    void drop() {
        if (db_) KESTShareDBClose(db_);
        db_ = nullptr;
    }

    // Takes the handle when it reads the shared file as `seen` showed it
    // before the open began, at `began` on the clock the file times come
    // from. A file last changed within that tick could be written again with
    // the same times: it is not kept.
    bool adopt(KEST_SHARE_DB *db, const struct stat &seen, const struct timespec &began) {
        if (!db->pDb || writer_copy_held(db) || !earlier(seen.st_mtim, began) || !earlier(seen.st_ctim, began))
            return false;
        struct stat now {};
        if (::lstat(KEST_SHARE_DB_PATH, &now) != 0 || !same_file(now, seen) || !root_owned_file(now) ||
            now.st_size < kMinDbFileSize)
            return false;
        dev_t dev = 0;
        ino_t ino = 0;
        if (kestcore_bdb_identity(db->pDb, &dev, &ino) != 0 || dev != now.st_dev || ino != now.st_ino) return false;
        if (KLIBCBdbDeprecatedGet(db->pDb) != 0) return false;
        void *value = nullptr;
        if (KLIBCBdbConfSyncTimeGet(db->pDb, &value) != 0) {
            KLIBCBdbFree(value);
            return false;
        }
        std::int32_t syncTime = 0;
        std::memcpy(&syncTime, value, sizeof syncTime);
        KLIBCBdbFree(value);
        std::string stamp;
        if (!conf_stamp_saved(db->pDb, stamp) || stamp.empty()) return false;
        drop();
        db_ = db;
        file_ = now;
        syncTime_ = syncTime;
        stamp_ = stamp;
        return true;
    }

private:
    static std::vector<KEST_SHARE_DB *> &abandoned() {
        static thread_local std::vector<KEST_SHARE_DB *> v;
        return v;
    }

    KEST_SHARE_DB *db_ = nullptr;
    struct stat file_ {};
    std::int32_t syncTime_ = 0;
    std::string stamp_;  // smb.conf as the database was built from it
};

// One per thread: the library's handles are not shared between threads,
// and a child forked from any thread finds only its own thread's, whole.
thread_local LookupDb lookup_db;

}  // namespace

int lookup_db_run(const std::function<int(KEST_SHARE_DB *)> &fn) {
    if (KEST_SHARE_DB *db = lookup_db.current()) return fn(db);
    lookup_db.drop();
    struct timespec began {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &began);
    struct stat seen {};
    const bool seenOk = ::lstat(KEST_SHARE_DB_PATH, &seen) == 0;
    KEST_SHARE_DB *db = KESTShareDBOpen();
    if (!db) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    const int rc = fn(db);
    bool kept;
    {
        kest::diag::ErrorStateKeep keep;
        kept = seenOk && lookup_db.adopt(db, seen, began);
    }
    if (!kept) KESTShareDBClose(db);
    return rc;
}
}  // namespace kest::sdk::share
