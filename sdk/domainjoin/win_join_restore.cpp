#include <unistd.h>

#include <cerrno>
#include <string>

#include "domain_internal.h"
#include "kestdomainjoin.h"
#include "kestguard.hpp"

namespace {

// The copy goes back over the file; without one the file did not exist
// before the join (or removing it is what undoes the join's list).
int put_back(const std::string &path, bool remove_without_copy) {
    const std::string bak = path + ".bak";
    if (::access(bak.c_str(), F_OK) == 0) {
        if (::rename(bak.c_str(), path.c_str()) == 0) return 0;
        KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
        return -1;
    }
    if (remove_without_copy && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        return -1;
    }
    return 0;
}

int join_restore() {
    int result = put_back(KEST_SMB_CONF_FILE, false);
    for (const char *name : {"workgroup", "domain_user", "domain_group"})
        if (put_back(std::string(KEST_DOMAIN_PRIVATE_DIR) + "/" + name, true) != 0) result = -1;
    return result;
}

}  // namespace

extern "C" int KESTWinJoinRestore(void) noexcept { return KEST_GUARDED(-1, join_restore()); }
