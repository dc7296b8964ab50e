#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "kestbdbopen.hpp"
#include "kesterrorkeep.hpp"
#include "kestfd.hpp"
#include "kestshared.hpp"
#include "share_internal.h"

namespace kest::sdk::share {

namespace {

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
}  // namespace kest::sdk::share
