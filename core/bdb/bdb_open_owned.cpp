#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bdb/bdb_internal.h"
#include "kestbdbopen.hpp"
#include "kestshared.hpp"

using namespace kest::core;

namespace {

bool owned_by_root(const struct stat &st) { return kest::root_only_single_file(st); }

}  // namespace

extern "C" KLIB_BDB *kestcore_bdb_open_owned(const char *szPath, int flags, int duplicates, mode_t mode) {
    KEST_CHECK_PTR(szPath, nullptr);
    KEST_CHECK_ARG('\0' != szPath[0], nullptr);
    const bool create = (flags & O_CREAT) != 0;
    struct stat before {};
    if (create) {
        // Made here, exclusively and empty, since the library takes an
        // existing file for O_EXCL's new one: O_EXCL also refuses a link of
        // any kind under the name. The library then fills what was made.
        UniqueFd made(::open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!made || ::fchmod(made.get(), mode) != 0 || ::fstat(made.get(), &before) != 0) {
            const int e = errno;
            if (made) ::unlink(szPath);
            KEST_SET_ERROR(e == EACCES ? KLIB_ERR_ACCESS_DENIED : KLIB_ERR_OPEN_FAILED);
            return nullptr;
        }
    } else {
        if (::lstat(szPath, &before) != 0) {
            KEST_SET_ERROR(errno == EACCES ? KLIB_ERR_ACCESS_DENIED : KLIB_ERR_NO_SUCH_FILE);
            return nullptr;
        }
        if (!owned_by_root(before)) {
            KEST_SET_ERROR(KLIB_ERR_DB_FORMAT);
            return nullptr;
        }
    }
    // O_TRUNC on the empty file just made: the library then sets it up as
    // new rather than reading a meta page that is not there (and saying so
    // on the caller's standard error).
    KLIB_BDB *pDb = bdb_open_with(szPath, create ? flags | O_TRUNC : flags, duplicates, mode, false);
    if (!pDb) return nullptr;
    const int fd = pDb->db->fd(pDb->db);
    struct stat now {};
    bool ok = fd >= 0 && ::fstat(fd, &now) == 0;
    ok = ok && now.st_dev == before.st_dev && now.st_ino == before.st_ino;
    if (ok && !create) ok = owned_by_root(now);
    if (!ok) {
        bdb_db_close(pDb->db);
        mem_free(pDb);
        KEST_SET_ERROR(KLIB_ERR_DB_FORMAT);
        return nullptr;
    }
    return pDb;
}

extern "C" int kestcore_bdb_identity(KLIB_BDB *pDb, dev_t *pDev, ino_t *pIno) {
    KEST_CHECK_PTR(pDb, -1);
    struct stat st {};
    const int fd = pDb->db->fd(pDb->db);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
        return -1;
    }
    *pDev = st.st_dev;
    *pIno = st.st_ino;
    return 0;
}

extern "C" int kestcore_bdb_sync(KLIB_BDB *pDb) {
    KEST_CHECK_PTR(pDb, -1);
    const int fd = pDb->db->fd(pDb->db);
    if (pDb->db->sync(pDb->db, 0) != 0 || fd < 0 || ::fsync(fd) != 0) {
        KEST_SET_ERROR(bdb_error_code(errno, KLIB_ERR_WRITE_FAILED, kBdbMapNoSpace));
        return -1;
    }
    return 0;
}
