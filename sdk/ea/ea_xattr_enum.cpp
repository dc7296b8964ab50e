/*
 * Lists a path's native extended attribute names into a KLIB_SZ_LIST. A list of 512 is allocated
 * when the caller passes none, and an existing list is appended to.
 */
#include <cerrno>
#include <string>

#include "ea_internal.h"
#include "kestguard.hpp"
#include "platform/file_attr.h"

namespace {
// One sizing and one read of the same list; a list that grew in between is
// sized again.
int xattr_enum(const char *path, KLIB_SZ_LIST **list) {
    std::string names;
    for (;;) {
        const ssize_t need = kest::platform::xattr_list(path, nullptr, 0);
        // A size of 0 fails just as an error does, so a file with no attributes answers -1.
        if (need <= 0) {
            KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
            return -1;
        }
        names.assign(static_cast<std::size_t>(need), '\0');
        const ssize_t got = kest::platform::xattr_list(path, names.data(), names.size());
        if (got > 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        // ERANGE means the names outgrew the size just measured, so the loop sizes again. A read
        // of 0 bytes, or any other error, fails.
        if (got < 0 && errno == ERANGE) continue;
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    if (!*list && !(*list = KLIBCSzListAlloc(512))) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    // Each name in the buffer ends with a zero byte, and at steps past it. For example, "ab\0c\0"
    // yields "ab" at 0 and "c" at 3. A failed push leaves the earlier names in the list.
    for (std::size_t at = 0; at < names.size();) {
        const char *n = names.c_str() + at;
        at += std::char_traits<char>::length(n) + 1;
        if (KLIBCSzListPush(list, n) < 0) {
            KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
            return -1;
        }
    }
    return 0;
}
}  // namespace

extern "C" int KESTEAXattrEnum(const char *szPath, KLIB_SZ_LIST **pList) noexcept {
    if (!szPath || !pList) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, xattr_enum(szPath, pList));
}
