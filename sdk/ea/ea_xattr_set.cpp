#include <cerrno>
#include <cstring>

#include "ea_fork.h"
#include "kestguard.hpp"
#include "platform/file_attr.h"

using namespace kest::sdk::ea;

namespace {
int fork_set(const char *path, const void *value, int size, int flags) {
    struct stat st;
    if (::stat(path, &st) != 0) {
        KEST_LOG_ERR("Fail to stat(%s). %m", path);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
        return -1;
    }
    const std::string fork = std::string(path) + "/rsrc";
    ForkAccess access(path, st, W_OK);
    if (!access.ok()) return -1;
    off_t len = 0;
    if (kest::platform::rsrc_size(path, &len) != 0) {
        KEST_LOG_ERR("Fail to stat(%s). %m", fork.c_str());
        return -1;
    }
    if (len == 0 && (flags & KEST_EA_XATTR_REPLACE)) {
        errno = ENODATA;
        return -1;
    }
    if (len > 0 && (flags & KEST_EA_XATTR_CREATE)) {
        errno = EEXIST;
        return -1;
    }
    if (kest::platform::rsrc_write(path, value, static_cast<std::size_t>(size)) != 0) {
        KEST_LOG_ERR("Fail to write(%s). %m", fork.c_str());
        return -1;
    }
    ::sync();
    return 0;
}
}  // namespace

extern "C" int KESTEAXattrSet(const char *szPath, const char *szName, const void *pValue, int cbValue,
                              int flags) noexcept {
    KEST_CHECK_PTR(szPath, -1);
    KEST_CHECK_PTR(szName, -1);
    KEST_CHECK_PTR(pValue, -1);
    KEST_CHECK_ARG(cbValue > 0, -1);
    if (std::strcmp(szName, kResourceFork) != 0)
        return kest::platform::xattr_set(szPath, szName, pValue, static_cast<std::size_t>(cbValue), flags);
    return KEST_GUARDED(-1, fork_set(szPath, pValue, cbValue, flags));
}
