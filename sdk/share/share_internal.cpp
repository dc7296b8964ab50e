#include "share_internal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "kestbdbopen.hpp"
#include "kesterrorkeep.hpp"
#include "kestservicectl.h"
#include "kestfd.hpp"
#include "kestmem.hpp"
#include "kestshared.hpp"

namespace kest::sdk::share {

std::optional<std::string> share_key(const char *name) {
    if (!name || !*name) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return std::nullopt;
    }
    char key[kKeyBuf];
    const int n = KLIBCUnicodeUTF8StrUpper(name, key, sizeof key);
    if (n < 0) return std::nullopt;
    if (n > kKeyMax) {
        // Longer than any key may be: refused before it is used as one.
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return std::nullopt;
    }
    return std::string(key, static_cast<std::size_t>(n));
}

bool root_owned_file(const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 && (st.st_mode & 022) == 0;
}

KLIB_BDB *open_db(const char *path, bool create) {
    const int flags = create ? (O_RDWR | O_CREAT) : (::geteuid() == 0 ? O_RDWR : O_RDONLY);
    return kestcore_bdb_open_owned(path, flags, 0, kDbMode);
}

namespace {

constexpr char kStampKey[] = "#KEST@SYNC@STAMP";

struct Stamp {
    std::uint64_t dev, ino, size, sec, nsec;
};

Stamp stamp_of(const struct stat &st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_mtim.tv_sec),
            static_cast<std::uint64_t>(st.st_mtim.tv_nsec)};
}

// The private copies this process has made, by handle, each in a directory
// of its own that only root can enter.
struct Copy {
    kest::RootTmpDir dir;
    std::string path;
};
std::mutex copies_mutex;
std::map<const KLIB_BDB *, Copy> &copies() {
    static std::map<const KLIB_BDB *, Copy> m;
    return m;
}

}  // namespace

bool conf_stamp_set(KLIB_BDB *db, const struct stat &conf) {
    const Stamp st = stamp_of(conf);
    return KLIBCBdbSet(db, kStampKey, sizeof kStampKey, &st, sizeof st) == 0;
}

bool conf_stamp_clear(KLIB_BDB *db) {
    return KLIBCBdbDelete(db, kStampKey, sizeof kStampKey) == 0 || KLIBCErrorGet() == KLIB_ERR_NOT_FOUND;
}

int conf_stamp_current(KLIB_BDB *db, const struct stat &conf) {
    void *value = nullptr;
    std::size_t len = 0;
    if (KLIBCBdbGet(db, kStampKey, sizeof kStampKey, &value, &len) != 0) {
        KLIBCBdbFree(value);
        return KLIBCErrorGet() == KLIB_ERR_NOT_FOUND ? 0 : -1;
    }
    const Stamp want = stamp_of(conf);
    const bool same = len == sizeof want && std::memcmp(value, &want, sizeof want) == 0;
    KLIBCBdbFree(value);
    return same ? 1 : 0;
}

bool conf_stamp_saved(KLIB_BDB *db, std::string &saved) {
    saved.clear();
    void *value = nullptr;
    std::size_t len = 0;
    if (KLIBCBdbGet(db, kStampKey, sizeof kStampKey, &value, &len) != 0) {
        KLIBCBdbFree(value);
        return KLIBCErrorGet() == KLIB_ERR_NOT_FOUND;
    }
    saved.assign(static_cast<const char *>(value), len);
    KLIBCBdbFree(value);
    return true;
}

bool conf_stamp_matches(const std::string &saved, const struct stat &conf) {
    const Stamp want = stamp_of(conf);
    return saved.size() == sizeof want && std::memcmp(saved.data(), &want, sizeof want) == 0;
}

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

bool same_stamp(const Stamp &a, const Stamp &b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.sec == b.sec && a.nsec == b.nsec;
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
        return static_cast<std::int32_t>(conf.st_mtime) == syncTime_ && same_stamp(stamp_of(conf), stamp_) ? db_
                                                                                                            : nullptr;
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
        std::size_t len = 0;
        const bool stamped = KLIBCBdbGet(db->pDb, kStampKey, sizeof kStampKey, &value, &len) == 0 &&
                             len == sizeof(Stamp);
        Stamp stamp {};
        if (stamped) std::memcpy(&stamp, value, sizeof stamp);
        KLIBCBdbFree(value);
        if (!stamped) return false;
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
    Stamp stamp_ {};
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

bool writer_copy_held(const KEST_SHARE_DB *db) {
    std::lock_guard<std::mutex> g(copies_mutex);
    return copies().count(db->pDb) != 0;
}

bool writer_copy(KEST_SHARE_DB *db) {
    if (writer_copy_held(db)) return true;
    dev_t dev = 0;
    ino_t ino = 0;
    struct stat live {};
    if (kestcore_bdb_identity(db->pDb, &dev, &ino) != 0) return false;
    if (::lstat(KEST_SHARE_DB_PATH, &live) != 0 || live.st_dev != dev || live.st_ino != ino) return true;
    if (::geteuid() != 0) {
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return false;
    }
    // This handle has written nothing (its changes go to copies), so the
    // file holds everything it reads.
    struct stat st {};
    UniqueFd in = kest::shared_file_open(KEST_SHARE_DB_PATH, &st);
    if (!in || st.st_dev != dev || st.st_ino != ino) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return false;
    }
    // Copies whose writer is gone (killed before its publish or close):
    // under the exclusive share lock no other writer's copy is in use.
    kest::RootTmpDir::sweep(KEST_SHARE_DB_TMP_PREFIX);
    Copy made;
    if (!made.dir.make(KEST_SHARE_DB_TMP_PREFIX)) {
        KEST_LOG_ERR("Failed to make a directory for [%s]. errno=%m", KEST_SHARE_DB_TMP_PREFIX);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return false;
    }
    made.path = made.dir.file("w");
    const char *path = made.path.c_str();
    bool ok;
    {
        UniqueFd out(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kDbMode));
        // A failed copy leaves errno as the call that failed set it.
        ok = out && ::fchmod(out.get(), kDbMode) == 0 && kest::copy_fd(in.get(), out.get()).ok();
        if (!out) {
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            return false;
        }
        if (!ok) KEST_SET_ERROR(errno == ENOSPC ? KLIB_ERR_NO_SPACE : KLIB_ERR_WRITE_FAILED);
    }
    KLIB_BDB *copy = ok ? open_db(path, false) : nullptr;
    if (!copy) {
        KEST_LOG_ERR("Failed to copy [%s] to [%s]. kesterr=0x%04X", KEST_SHARE_DB_PATH, path,
                     static_cast<unsigned>(KLIBCErrorGet()));
        return false;
    }
    KLIBCBdbClose(db->pDb);
    db->pDb = copy;
    std::lock_guard<std::mutex> g(copies_mutex);
    copies()[copy] = std::move(made);
    return true;
}

int writer_publish(KEST_SHARE_DB *db) {
    Copy copy;
    {
        std::lock_guard<std::mutex> g(copies_mutex);
        const auto it = copies().find(db->pDb);
        if (it == copies().end()) return 0;
        copy = std::move(it->second);
        copies().erase(it);
    }
    const char *path = copy.path.c_str();
    // Closed before the rename: the library syncs a file it wrote once more
    // at its close, opening it again by name, and that name must still be
    // this copy's in this directory, never one in /tmp that anybody may
    // have made since. The published file is then opened as the live one.
    const bool synced = kestcore_bdb_sync(db->pDb) == 0;
    if (!synced) {
        KEST_LOG_ERR("Failed to sync [%s]. kesterr=0x%04X", path, static_cast<unsigned>(KLIBCErrorGet()));
    }
    bool closed;
    {
        // A close that fails (its last write-back) leaves the copy unfit to
        // publish; its code is then this call's.
        kest::diag::ErrorStateKeep keep;
        KLIBCErrorSet(0);
        KLIBCBdbClose(db->pDb);
        closed = KLIBCErrorGet() == 0;
        if (!closed && synced) keep.drop();
    }
    db->pDb = nullptr;
    bool renamed = false;
    if (synced && closed) {
        renamed = kest::shared_file_publish(path, KEST_SHARE_DB_PATH);
        if (!renamed) {
            const int e = errno;
            KEST_LOG_ERR("rename [%s] failed. errno=%s", path, std::strerror(e));
            KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
        }
    }
    // The handle reads the live file again (without this change when it
    // failed), so that it stays usable.
    std::optional<kest::diag::ErrorStateKeep> keep;
    if (!renamed) keep.emplace();
    db->pDb = open_db(KEST_SHARE_DB_PATH, false);
    if (!db->pDb) {
        KEST_LOG_ERR("KLIBCBdbOpen [%s] failed. kesterr=0x%04X", KEST_SHARE_DB_PATH,
                     static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    return renamed ? 0 : -1;
}

void close_handle(KLIB_BDB *db) {
    if (!db) return;
    Copy copy;
    {
        std::lock_guard<std::mutex> g(copies_mutex);
        const auto it = copies().find(db);
        if (it != copies().end()) {
            copy = std::move(it->second);
            copies().erase(it);
        }
    }
    // Closed first: the copy's directory goes after the library's last
    // look at its file.
    KLIBCBdbClose(db);
}

int open_private(KEST_SHARE_DB **ppDb) {
    // A directory of this process's own, so nobody can plant or read the
    // file; it is unlinked once open and goes with the handle.
    char dir[] = "/tmp/.kestshare.XXXXXX";
    if (!::mkdtemp(dir)) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    const std::string path = std::string(dir) + "/db";
    auto *db = static_cast<KEST_SHARE_DB *>(kest::core::mem_calloc(1, sizeof(KEST_SHARE_DB)));
    int rc = -1;
    if (!db) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
    } else if (!(db->pDb = kestcore_bdb_open_owned(path.c_str(), O_RDWR | O_CREAT, 0, 0600))) {
        KEST_LOG_ERR("KLIBCBdbOpen [%s] failed. kesterr=0x%04X", path.c_str(), static_cast<unsigned>(KLIBCErrorGet()));
    } else if (KLIBCBdbDeprecatedSet(db->pDb, 0) == 0) {
        UniqueFile conf(std::fopen(KEST_SHARE_SMB_CONF, "re"));
        if (!conf)
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        else if (KESTShareDBBuild(conf.get(), db) == 0)
            rc = 1;
    }
    ::unlink(path.c_str());
    ::rmdir(dir);
    if (rc != 1) {
        if (db) KESTShareDBClose(db);
        return -1;
    }
    if (*ppDb) KESTShareDBClose(*ppDb);
    *ppDb = db;
    return 1;
}

ShareLock::ShareLock(unsigned mode) { held_ = KLIBCFileLock(mode, 5) == 0; }

ShareLock::~ShareLock() {
    if (held_) KLIBCFileUnlock(KLIB_LOCK_SMB);
}

bool ShareLock::release() {
    if (!held_) return true;
    held_ = false;
    if (KLIBCFileUnlock(KLIB_LOCK_SMB) != 0) {
        KEST_SET_ERROR(KLIB_ERR_UNLOCK_FAILED);
        return false;
    }
    return true;
}

bool support_key_yes(const char *key) {
    char value[8] = "";
    return KLIBCFileGetKeyValue(KLIB_INFO_DEFAULTS_FILE, key, value, sizeof value, 0) > 0 &&
           ::strcasecmp(value, "yes") == 0;
}

bool support_flag(const char *key) {
    static const char *const kKeys[] = {"supportweb",   "supportmediaservice", "supportitunes",
                                        "supportphoto", "netbkp",              "supportsurveillance"};
    static int cached[6] = {-1, -1, -1, -1, -1, -1};
    for (int i = 0; i < 6; ++i) {
        if (std::strcmp(kKeys[i], key) != 0) continue;
        if (cached[i] < 0) cached[i] = support_key_yes(key) ? 1 : 0;
        return cached[i] == 1;
    }
    return false;
}

int store(KEST_SHARE_DB *db, const std::string &key, const KESTSHARE *share) {
    void *packed = KESTShareDBPack(share);
    const int rc = packed && KLIBCBdbSet(db->pDb, key.c_str(), key.size() + 1, packed,
                                         static_cast<std::size_t>(share->cbAlloc) + 4) == 0
                       ? 0
                       : -1;
    KLIBCBdbFree(packed);
    return rc;
}

int store_new(KEST_SHARE_DB *db, const std::string &key, const KESTSHARE *share) {
    void *value = nullptr;
    std::size_t len = 0;
    int rc = -1;
    if (KLIBCBdbGet(db->pDb, key.c_str(), key.size() + 1, &value, &len) == 0)
        KEST_SET_ERROR(KLIB_ERR_SHARE_INVALID);
    else if (KLIBCErrorGet() == KLIB_ERR_NOT_FOUND)
        rc = 0;
    KLIBCBdbFree(value);
    return rc == 0 ? store(db, key, share) : rc;
}

uint32_t default_attr(const char *name, bool usb_volume) {
    uint32_t attr = usb_volume ? KEST_SHARE_ATTR_EDIT_ACL : 0;
    if (!name) return attr;
    if (KESTServiceIdGet(name) >= 1) attr |= KEST_SHARE_ATTR_SERVICE;
    for (const char *media : {"photo", "video", "music", "homes"})
        if (::strcasecmp(name, media) == 0) attr |= KEST_SHARE_ATTR_MEDIAINDEX;
    return attr;
}

}  // namespace kest::sdk::share
