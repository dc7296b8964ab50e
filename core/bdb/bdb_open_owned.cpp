#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bdb/bdb_internal.h"
#include "kestbdbopen.hpp"

using namespace kest::core;

namespace {

bool owned_by_root(const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 && (st.st_mode & 022) == 0;
}

}  // namespace

extern "C" KLIB_BDB *kestcore_bdb_open_owned(const char *szPath, int flags, int duplicates, mode_t mode) {
    KEST_CHECK_PTR(szPath, nullptr);
    KEST_CHECK_ARG('\0' != szPath[0], nullptr);
    const bool create = (flags & O_CREAT) != 0;
    struct stat before {};
    if (create) {
        // Made here, exclusively: O_EXCL also refuses a link of any kind
        // under the name, so the library only ever creates a new file.
        flags |= O_EXCL;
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
    KLIB_BDB *pDb = bdb_open_with(szPath, flags, duplicates, mode, false);
    if (!pDb) return nullptr;
    const int fd = pDb->db->fd(pDb->db);
    struct stat now {};
    bool ok = fd >= 0 && ::fstat(fd, &now) == 0;
    if (ok && create) {
        // The library's open applied the umask; the mode is the file's own.
        ok = (now.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
    } else if (ok) {
        ok = owned_by_root(now) && now.st_dev == before.st_dev && now.st_ino == before.st_ino;
    }
    if (!ok) {
        pDb->db->close(pDb->db);
        mem_free(pDb);
        KEST_SET_ERROR(KLIB_ERR_DB_FORMAT);
        return nullptr;
    }
    return pDb;
}
