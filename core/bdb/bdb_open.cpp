#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "bdb/bdb_internal.h"
#include "kesttree.hpp"
#include "kesttree_root.hpp"

using namespace kest::core;

namespace {

constexpr std::uint32_t kBtreeMagic = 0x053162;

std::uint32_t load32(const unsigned char *p, bool swapped) {
    return swapped ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                   : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
}

// The library trusts a B-tree meta page's page size and minimum key count:
// it divides by them and loops on them, so a file that holds impossible ones
// would crash or hang the process instead of failing to open. Such a file is
// no database.
bool meta_page_unusable(const char *path) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    unsigned char meta[80];
    if (!fd || ::pread(fd.get(), meta, sizeof meta, 0) != static_cast<ssize_t>(sizeof meta)) return false;
    bool swapped;
    if (load32(meta + 12, false) == kBtreeMagic)
        swapped = false;
    else if (load32(meta + 12, true) == kBtreeMagic)
        swapped = true;
    else
        return false;  // not a B-tree file at all: the library says so itself
    const std::uint32_t pageSize = load32(meta + 20, swapped);
    const std::uint32_t minKey = load32(meta + 76, swapped);
    const bool pageOk = pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0;
    return !pageOk || minKey == 0 || minKey > INT32_MAX;
}

// EINVAL also answers flags the library refuses and duplicates asked of a
// database made without them; only a file that cannot be opened even plainly
// for reading is not a database.
bool is_database(const char *path) {
    DB *db = dbopen(path, O_RDONLY, 0, DB_BTREE, nullptr);
    if (!db) return false;
    db->close(db);
    return true;
}

// The library's own cache holds a quarter of a megabyte unless told: a
// look-up in a larger file reads its pages from the file again on every
// call, and so costs more the more the file holds. Such a file is opened
// with room for all of it, up to a bound (the room is taken as pages are
// read).
constexpr off_t kLibraryCacheBytes = off_t{256} << 10;
constexpr off_t kMaxCacheBytes = off_t{64} << 20;

// 0: the library's own size.
std::uint32_t cache_bytes(const char *path) {
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    // Room for what the library keeps beside each page.
    const off_t want = st.st_size + st.st_size / 4;
    if (want <= kLibraryCacheBytes) return 0;
    return static_cast<std::uint32_t>(want < kMaxCacheBytes ? want : kMaxCacheBytes);
}

}  // namespace

namespace kest::core {

int bdb_open_code(int err) {
    switch (err) {
    case EACCES: return KLIB_ERR_ACCESS_DENIED;
    case ENOENT: return KLIB_ERR_NO_SUCH_FILE;
    case ENOSPC: return KLIB_ERR_NO_SPACE;
    default: return KLIB_ERR_OPEN_FAILED;
    }
}

KLIB_BDB *bdb_open_with(const char *szPath, int flags, int duplicates, mode_t mode, bool worldMode,
                        const char *shown, const BdbHeldName *at) {
    if (!shown) shown = szPath;
    auto *pDb = static_cast<KLIB_BDB *>(mem_calloc(1, sizeof(KLIB_BDB)));
    if (!pDb) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    BTREEINFO info{};
    info.flags = duplicates == 1 ? R_DUP : 0;
    DB *db = nullptr;
    int err = EINVAL;
    const bool unusable = meta_page_unusable(szPath);
    if (!unusable) {
        info.cachesize = cache_bytes(szPath);
        const bool withInfo = duplicates == 1 || info.cachesize != 0;
        db = dbopen(szPath, flags, static_cast<int>(mode), DB_BTREE, withInfo ? &info : nullptr);
        err = errno;
    }
    if (!db) {
        mem_free(pDb);
        if (err != EINVAL) {
            const int code = bdb_open_code(err);
            if (code == KLIB_ERR_OPEN_FAILED) {
                errno = err;
                KEST_LOG(LOG_NOTICE, "errno=%d/%m, dbopen failed.", err);
            }
            KEST_SET_ERROR(code);
        } else if (!unusable && is_database(szPath)) {
            KEST_LOG_ERR("[%s] refused open flags 0x%x, duplicates %d", shown, static_cast<unsigned>(flags),
                         duplicates);
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        } else {
            KEST_LOG_ERR("[%s] format error, remove it.", shown);
            // A name in a folder others write goes only while it still
            // names the file the library was given.
            if (at) (void)kest::tree::remove_same(at->dir, at->name, at->st);
            else ::remove(szPath);
            KEST_SET_ERROR(KLIB_ERR_DB_FORMAT);
        }
        return nullptr;
    }
    if (worldMode && ::geteuid() == 0 && ::chmod(szPath, 0666) != 0) {
        const int e = errno;
        KEST_LOG_ERR("errno=%d/%m, chmod failed.", e);
    }
    // Whatever the library reports from now on goes to the log.
    bdb_errors_to_log(db->internal, shown);
    pDb->db = db;
    pDb->cursorType = KLIB_BDB_CURSOR_NEXT;
    return pDb;
}

}  // namespace kest::core

namespace {

std::mutex g_heldMutex;
std::map<const KLIB_BDB *, int> g_held;

}  // namespace

namespace kest::core {

void bdb_hold_file(const KLIB_BDB *db, int fd) {
    std::lock_guard<std::mutex> lock(g_heldMutex);
    g_held[db] = fd;
}

void bdb_release_file(const KLIB_BDB *db) {
    std::lock_guard<std::mutex> lock(g_heldMutex);
    const auto it = g_held.find(db);
    if (it == g_held.end()) return;
    ::close(it->second);
    g_held.erase(it);
}

}  // namespace kest::core

extern "C" KLIB_BDB *KLIBCBdbOpen(const char *szPath, int flags, int duplicates) noexcept {
    KEST_CHECK_PTR(szPath, nullptr);
    KEST_CHECK_ARG('\0' != szPath[0], nullptr);
    const kest::tree::Named n = kest::tree::resolve_named(szPath);
    if (!n.dir) {
        KEST_SET_ERROR(bdb_open_code(errno));
        return nullptr;
    }
    if (n.trusted) return bdb_open_with(szPath, flags, duplicates, 0666, true);
    // Others write the folder: the file is opened (or made) and checked
    // here, and the library, which takes only a path, is given that
    // descriptor's, so nothing put at the name meanwhile is what it opens.
    CallerFile f = open_caller_file(n, szPath, O_RDONLY | kOpenNoWait | (flags & O_CREAT));
    if (!f.fd) {
        const int err = errno;
        if (err == EINVAL || err == EISDIR || err == EPERM)
            KEST_LOG_ERR("[%s] is no file of its folder's own: not opened", szPath);
        KEST_SET_ERROR(bdb_open_code(err));
        return nullptr;
    }
    // The file made just now is empty: O_TRUNC has the library set it up
    // as new rather than read a meta page that is not there (and say so on
    // the caller's standard error).
    const int libFlags = f.made ? (flags & ~O_EXCL) | O_TRUNC : flags;
    const BdbHeldName at{n.dir.get(), n.name.c_str(), f.st};
    const std::string held = kest::tree::fd_path(f.fd.get());
    KLIB_BDB *db = bdb_open_with(held.c_str(), libFlags, duplicates, 0666, false, szPath, &at);
    if (!db) {
        // Nothing made here stays behind a failure.
        if (f.made) (void)kest::tree::remove_same(n.dir.get(), n.name.c_str(), f.st);
        return nullptr;
    }
    if (::geteuid() == 0 && ::fchmod(f.fd.get(), 0666) != 0) {
        const int e = errno;
        KEST_LOG_ERR("errno=%d/%m, chmod failed.", e);
    }
    // The library reaches the file by that name again as it closes.
    bdb_hold_file(db, f.fd.release());
    return db;
}
