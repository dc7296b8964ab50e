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

KLIB_BDB *bdb_open_with(const char *szPath, int flags, int duplicates, mode_t mode, bool worldMode,
                        const char *shown) {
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
        switch (err) {
        case EACCES: KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED); break;
        case ENOENT: KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE); break;
        case ENOSPC: KEST_SET_ERROR(KLIB_ERR_NO_SPACE); break;
        case EINVAL:
            if (!unusable && is_database(szPath)) {
                KEST_LOG_ERR("[%s] refused open flags 0x%x, duplicates %d", shown, static_cast<unsigned>(flags),
                             duplicates);
                KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
                break;
            }
            KEST_LOG_ERR("[%s] format error, remove it.", shown);
            ::remove(szPath);
            KEST_SET_ERROR(KLIB_ERR_DB_FORMAT);
            break;
        default:
            errno = err;
            KEST_LOG(LOG_NOTICE, "errno=%d/%m, dbopen failed.", err);
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            break;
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

void set_open_error(int err) {
    switch (err) {
    case EACCES: KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED); break;
    case ENOENT: KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE); break;
    case ENOSPC: KEST_SET_ERROR(KLIB_ERR_NO_SPACE); break;
    default: KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED); break;
    }
}

}  // namespace

namespace kest::core {

void bdb_hold_dir(const KLIB_BDB *db, int dir) {
    std::lock_guard<std::mutex> lock(g_heldMutex);
    g_held[db] = dir;
}

void bdb_release_dir(const KLIB_BDB *db) {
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
    kest::tree::Named n = kest::tree::resolve_named(szPath);
    if (!n.dir) {
        set_open_error(errno);
        return nullptr;
    }
    if (n.trusted) return bdb_open_with(szPath, flags, duplicates, 0666, true);
    // Others write the folder: the library, which takes only a path, is
    // given the name in the folder as held here, and its file is checked
    // before and after; the chmod goes to what it opened.
    struct stat dirSt, st;
    UniqueFd fd;
    if (::fstat(n.dir.get(), &dirSt) == 0)
        fd.reset(kest::tree::open_name(n.dir.get(), dirSt, n.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    const bool made = !fd && errno == ENOENT && (flags & O_CREAT);
    if (!made && (!fd || ::fstat(fd.get(), &st) != 0)) {
        set_open_error(errno);
        return nullptr;
    }
    if (fd && (!S_ISREG(st.st_mode) || kest::tree::second_name_of_another(n.dir.get(), st))) {
        KEST_LOG_ERR("[%s] is no file of its folder's own: not opened", szPath);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return nullptr;
    }
    // The folder as held stays open while the handle lives: the library
    // reaches the file by that name again as it closes.
    const std::string held = kest::tree::named_path(n, szPath);
    KLIB_BDB *db = bdb_open_with(held.c_str(), flags, duplicates, 0666, false, szPath);
    if (!db) return nullptr;
    // What the library opened is the file checked (or the one it made), no
    // link put there meanwhile.
    struct stat got, now;
    const int lfd = db->db->fd(db->db);
    const bool same = lfd >= 0 && ::fstat(lfd, &got) == 0 &&
                      ::fstatat(n.dir.get(), n.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                      kest::tree::same_file(got, now) && (!fd || kest::tree::same_file(got, st)) &&
                      !kest::tree::second_name_of_another(n.dir.get(), got);
    if (!same) {
        KEST_LOG_ERR("[%s] changed while it was opened: not opened", szPath);
        (void)KLIBCBdbClose(db);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return nullptr;
    }
    if (::geteuid() == 0 && ::fchmod(lfd, 0666) != 0) {
        const int e = errno;
        KEST_LOG_ERR("errno=%d/%m, chmod failed.", e);
    }
    bdb_hold_dir(db, n.dir.release());
    return db;
}
