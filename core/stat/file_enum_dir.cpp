/*
 * Appends to an existing list the names in a directory that pass the optional pattern and are
 * directories or regular files, as flags ask; it returns the list's new item count.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "internal.h"

namespace {

// Whether the entry is of a kind that flags ask for; a link counts by its
// target, and an entry that cannot be examined by none.
bool kind_wanted(DIR *dir, const char *name, int flags) {
    struct stat st;
    // Flags of 0 follow a link, and the name is looked up relative to the open directory, not by
    // its path again.
    if (::fstatat(::dirfd(dir), name, &st, 0) != 0) return false;
    if (S_ISDIR(st.st_mode)) return flags & KLIB_ENUM_DIR;
    if (S_ISREG(st.st_mode)) return flags & KLIB_ENUM_FILE;
    return false;
}

}  // namespace

extern "C" int KLIBCFileEnumDir(const char *szDirPath, const char *szPattern, KLIB_SZ_LIST **pList,
                                int flags) noexcept {
    KEST_CHECK_PTR(szDirPath, -1);
    // *pList must already be an allocated list, since its nItem is read at the end.
    KEST_CHECK_ARG(((void *)0) != pList && ((void *)0) != *pList, -1);
    KEST_CHECK_ARG(0 <= flags, -1);

    kest::UniqueDir dir(::opendir(szDirPath));
    if (!dir) {
        KEST_LOG_ERR("opendir(%s) failed, errno=%m", szDirPath);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    // When flags name neither kind, both kinds are listed: flags 0 give KLIB_ENUM_DIR |
    // KLIB_ENUM_FILE.
    const int kinds = (flags & (KLIB_ENUM_DIR | KLIB_ENUM_FILE)) ? flags : KLIB_ENUM_DIR | KLIB_ENUM_FILE;
    while (struct dirent *e = ::readdir(dir.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (szPattern && !KLIBCFileLineMatch(e->d_name, szPattern, flags)) continue;
        if (!kind_wanted(dir.get(), e->d_name, kinds)) continue;
        // On a failed push the names already appended stay in the list.
        if (KLIBCSzListPush(pList, e->d_name) < 0) return -1;
    }
    // Counts items the list held before the call as well.
    return (*pList)->nItem;
}
