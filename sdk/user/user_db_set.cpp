// The file sets of the user and group databases: open, staleness, the
// rebuild beside the live set and the rename into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kestbdbopen.hpp"
#include "kestfd.hpp"
#include "kestmem.hpp"
#include "kestrootlock.hpp"
#include "kestshared.hpp"
#include "kestsleep.hpp"
#include "user_internal.h"

namespace kest::sdk::user {

namespace {

const SetKind &kind_of(const KEST_USER_DB *) { return user_kind(); }
const SetKind &kind_of(const KEST_GROUP_DB *) { return group_kind(); }
int build(KEST_USER_DB *db) { return KESTUserDBBuild(db); }
int build(KEST_GROUP_DB *db) { return KESTGroupDBBuild(db); }

bool set_path(const char *prefix, const char *suffix, std::string &out) {
    out = std::string(prefix) + suffix;
    if (out.size() >= kPathMax) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return false;
    }
    return true;
}

template <class DB> void close_handles(DB *db) {
    for (int i = 0; i < kSlots(db); ++i) {
        KLIB_BDB *&h = slot(*db, i);
        if (h) KLIBCBdbClose(h);
        h = nullptr;
    }
}

// A fresh set's stamp: the builder's pid and the time, unique enough that
// two builds never share one.
std::string new_generation() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    char text[64];
    std::snprintf(text, sizeof text, "%d.%lld.%09ld", static_cast<int>(::getpid()), static_cast<long long>(ts.tv_sec),
                  static_cast<long>(ts.tv_nsec));
    return text;
}

// The stamp of one file; "" when it has none (a file of an older system).
std::string generation_of(KLIB_BDB *h) {
    auto v = db_get(h, kGenerationKey, sizeof kGenerationKey);
    return v ? *v : std::string();
}

// Whether every file this process opened carries one stamp. A file of an
// older system has none: for root, which can rebuild, that counts as mixed.
template <class DB> bool whole_set(DB *db, bool root) {
    std::optional<std::string> seen;
    for (int i = 0; i < kSlots(db); ++i) {
        KLIB_BDB *h = slot(*db, i);
        if (!h) continue;
        const std::string g = generation_of(h);
        if (g.empty() && root) return false;
        if (seen && *seen != g) return false;
        seen = g;
    }
    return true;
}

}  // namespace

template <class DB> void set_close(DB *db) {
    if (!db) return;
    close_handles(db);
    kest::core::mem_free(db);
}

template <class DB> int set_open(DB **ppDb, const char *prefix) {
    KEST_CHECK_PTR(ppDb, -1);
    KEST_CHECK_PTR(prefix, -1);
    const SetKind &kind = kind_of(*ppDb);
    auto *db = static_cast<DB *>(kest::core::mem_calloc(1, sizeof(DB)));
    if (!db) {
        const int e = errno;
        KEST_LOG_ERR("errno=%d/%m, malloc failed", e);
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    const bool live = std::strcmp(prefix, kind.live) == 0;
    const bool reader = ::geteuid() != 0;
    int result = 0;
    bool failed = false;
    for (const SetFile &f : kind.files) {
        std::string path;
        if (!set_path(prefix, f.suffix, path)) {
            failed = true;
            break;
        }
        KLIB_BDB *h = kestcore_bdb_open_owned(path.c_str(), reader ? O_RDONLY : O_RDWR, f.duplicates, f.mode);
        if (!h && live) {
            // A file this process may not read is no reason to rebuild: its
            // look-ups fail with 0x0300.
            if (!(reader && KLIBCErrorGet() == KLIB_ERR_ACCESS_DENIED)) result = 1;
        } else if (!h) {
            if (KLIBCErrorGet() == KLIB_ERR_NO_SUCH_FILE)
                h = kestcore_bdb_open_owned(path.c_str(), O_RDWR | O_CREAT, f.duplicates, f.mode);
            if (!h) {
                KEST_LOG_ERR("KLIBCBdbOpen [%s] failed. kesterr=0x%04X", path.c_str(),
                             static_cast<unsigned>(KLIBCErrorGet()));
                failed = true;
                break;
            }
            if (KLIBCBdbDeprecatedSet(h, 0) != 0) {
                KLIBCBdbClose(h);
                failed = true;
                break;
            }
            result = 1;
        }
        slot(*db, f.slot) = h;
    }
    if (!failed && live && result == 0 && !whole_set(db, !reader)) {
        // Killed between its renames, or being renamed now: files of two
        // builds. Read like a missing file, so that it is built again.
        KEST_LOG_ERR("%s db files are of different builds, so rebuild db.", kind.what);
        close_handles(db);
        result = 1;
    }
    set_close(*ppDb);
    if (failed) {
        set_close(db);
        *ppDb = nullptr;
        return -1;
    }
    *ppDb = db;
    return result;
}

template <class DB> int set_open_file(DB **ppDb, const char *prefix) {
    KEST_CHECK_PTR(ppDb, -1);
    KEST_CHECK_PTR(prefix, -1);
    const SetKind &kind = kind_of(*ppDb);
    DB *fresh = nullptr;
    const int opened = set_open(&fresh, prefix);
    if (opened < 0) return -1;
    if (opened == 1) {
        if (build(fresh) != 0) {
            set_close(fresh);
            return -1;
        }
        // One stamp in every file: an open tells a whole set from a mixed one.
        const std::string generation = new_generation();
        for (int i = 0; i < kSlots(fresh); ++i) {
            if (KLIBCBdbSet(slot(*fresh, i), kGenerationKey, sizeof kGenerationKey, generation.c_str(),
                            generation.size() + 1) != 0) {
                set_close(fresh);
                return -1;
            }
        }
        // Closed and opened again, so that everything written is on disk
        // before anyone renames these files into place.
        close_handles(fresh);
        for (const SetFile &f : kind.files) {
            std::string path;
            KLIB_BDB *h = nullptr;
            if (set_path(prefix, f.suffix, path))
                h = kestcore_bdb_open_owned(path.c_str(), O_RDWR, f.duplicates, f.mode);
            if (!h) {
                KEST_LOG_ERR("KLIBCBdbOpen [%s] failed. kesterr=0x%04X", path.c_str(),
                             static_cast<unsigned>(KLIBCErrorGet()));
                set_close(fresh);
                return -1;
            }
            slot(*fresh, f.slot) = h;
        }
    }
    set_close(*ppDb);
    *ppDb = fresh;
    return opened;
}

template <class DB> int set_rebuild() {
    const SetKind &kind = kind_of(static_cast<DB *>(nullptr));
    if (!may_rebuild(kind.user)) {
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return -1;
    }
    std::optional<RootScope> root;
    if (kind.user) root.emplace(KEST_SRC, __LINE__);
    // One builder at a time: renames of two builds never interleave.
    const RootLock lock(kind.lock);
    if (!lock.held()) {
        const int e = errno;
        KEST_LOG_ERR("%s lock failed. errno=%d/%s", kind.what, e, std::strerror(e));
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return -1;
    }
    // Built in a directory of its own that only root can enter: nothing at
    // a name in /tmp stops the build, and what builders killed before
    // their renames left goes.
    RootTmpDir::sweep(kind.tmp);
    RootTmpDir dir;
    if (!dir.make(kind.tmp)) {
        const int e = errno;
        KEST_LOG_ERR("mkdtemp(%s) failed. errno=%d/%s", kind.tmp, e, std::strerror(e));
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    const std::string prefix = dir.file(std::strrchr(kind.live, '/') + 1);
    if (prefix.size() >= kPathMax) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    DB *fresh = nullptr;
    if (set_open_file(&fresh, prefix.c_str()) < 0) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    // Closed before the renames: the library's last look at a file is by
    // the name it was built under.
    set_close(fresh);
    int rc = 0;
    for (const SetFile &f : kind.files) {
        std::string from, to;
        set_path(prefix.c_str(), f.suffix, from);
        set_path(kind.live, f.suffix, to);
        if (!kest::shared_file_publish(from.c_str(), to.c_str())) {
            const int e = errno;
            KEST_LOG_ERR("rename(%s, %s) = (%d)/%m", from.c_str(), to.c_str(), e);
            KEST_SET_ERROR(e == EACCES ? KLIB_ERR_ACCESS_DENIED : KLIB_ERR_RENAME_FAILED);
            rc = -1;
            break;
        }
    }
    return rc;
}

template <class DB> int set_check_and_rebuild(DB **ppDb) {
    KEST_CHECK_PTR(ppDb, -1);
    KEST_CHECK_PTR(*ppDb, -1);
    const SetKind &kind = kind_of(*ppDb);
    DB *db = *ppDb;
    enum { None, Reopen, Rebuild } decision = None;
    for (const SetFile &f : kind.files) {
        std::string path;
        set_path(kind.live, f.suffix, path);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            const int e = errno;
            KEST_LOG_ERR("stat(%s) failed, so rebuild db. (errno=%s)", path.c_str(), std::strerror(e));
            decision = Rebuild;
            break;
        }
        if (!root_owned_file(st)) {
            KEST_LOG_ERR("[%s] is not a file of root's alone, so rebuild db.", path.c_str());
            decision = Rebuild;
            break;
        }
        if (st.st_size < kMinDbFileSize) {
            KEST_LOG_ERR("st_size(%s)=%lld, so rebuild db.", path.c_str(), static_cast<long long>(st.st_size));
            decision = Rebuild;
            break;
        }
        KLIB_BDB *h = slot(*db, f.slot);
        if (!h) {
            // Missing when this set was opened, there now: another process
            // built it. Unreadable to this process: nothing to learn.
            if (::geteuid() == 0) {
                decision = Reopen;
                break;
            }
            continue;
        }
        // Renamed over by another builder: the handle reads the old file.
        dev_t dev = 0;
        ino_t ino = 0;
        if (kestcore_bdb_identity(h, &dev, &ino) != 0) return -1;
        if (dev != st.st_dev || ino != st.st_ino) {
            decision = Reopen;
            break;
        }
        const int deprecated = KLIBCBdbDeprecatedGet(h);
        if (deprecated < 0) return -1;
        if (deprecated == 1) {
            decision = Reopen;
            break;
        }
    }
    if (decision == None) {
        for (const SetSource &s : kind.compared) {
            struct stat st {};
            if (::stat(s.path, &st) != 0) {
                switch (errno) {
                case EACCES: KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED); break;
                case ENOMEM: KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY); break;
                case ENOENT: KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE); break;
                default: KEST_SET_ERROR(KLIB_ERR_STAT_FAILED); break;
                }
                return -1;
            }
            KLIB_BDB *h = slot(*db, s.slot);
            if (!h) continue;
            const int need = KLIBCBdbIsNeedToRebuild(h, static_cast<int32_t>(st.st_mtime));
            if (need < 0) return -1;
            if (need == 1) {
                decision = Rebuild;
                break;
            }
        }
    }
    if (decision == None) return 0;
    if (decision == Rebuild) {
        // A process that may not replace the set reads the one there.
        if (!may_rebuild(kind.user)) return 0;
        if (set_rebuild<DB>() != 0) {
            KEST_LOG_ERR("%s failed, kesterr=0x%04X", kind.rebuild_name, static_cast<unsigned>(KLIBCErrorGet()));
            return -1;
        }
        for (int i = 0; i < kSlots(db); ++i) {
            KLIB_BDB *h = slot(*db, i);
            if (h && KLIBCBdbDeprecatedSet(h, 1) != 0) return -1;
        }
    }
    DB *fresh = nullptr;
    if (open_live(&fresh) != 0) {
        KEST_LOG_ERR("%s() Error, KLIBError=(0x%04X)", kind.open_file_name, static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    set_close(*ppDb);
    *ppDb = fresh;
    return 1;
}

template <class DB> int open_live(DB **ppDb) {
    const SetKind &kind = kind_of(static_cast<DB *>(nullptr));
    DB *db = nullptr;
    int opened = set_open(&db, kind.live);
    // A process that may not build waits a moment for a builder's renames.
    const bool builder = may_rebuild(kind.user);
    for (int tries = 0; opened == 1 && tries < (builder ? 1 : 20); ++tries) {
        set_close(db);
        db = nullptr;
        if (builder)
            set_rebuild<DB>();
        else
            kest::sleep_ms(10);
        opened = set_open(&db, kind.live);
    }
    if (opened != 0) {
        set_close(db);
        if (opened == 1) KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    set_close(*ppDb);
    *ppDb = db;
    return 0;
}

template <class DB> DB *set_open_current() {
    const SetKind &kind = kind_of(static_cast<DB *>(nullptr));
    DB *db = nullptr;
    if (open_live(&db) != 0) {
        KEST_LOG_ERR("%s db is still not ready after rebuild", kind.what);
        return nullptr;
    }
    set_check_and_rebuild(&db);
    return db;
}

#define KEST_USER_SET_INSTANCES(DB)                     \
    template void set_close<DB>(DB *);                  \
    template int set_open<DB>(DB **, const char *);     \
    template int set_open_file<DB>(DB **, const char *); \
    template int set_rebuild<DB>();                     \
    template int set_check_and_rebuild<DB>(DB **);      \
    template int open_live<DB>(DB **);                  \
    template DB *set_open_current<DB>();
KEST_USER_SET_INSTANCES(KEST_USER_DB)
KEST_USER_SET_INSTANCES(KEST_GROUP_DB)

}  // namespace kest::sdk::user
