/*
 * Points a service's link at a target. The service's setting is read for its link path, and the
 * links folder is made sure to be a real directory owned by root with mode 0755. The old link is
 * removed and a new symlink is made.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kestfd.hpp"
#include "service_setting_internal.h"

namespace {

// The links' folder: root's, 0755, so nobody else can point a service's
// link (which root follows to move and remove data) somewhere else.
bool links_dir_ready() {
    using namespace kest::sdk::service;
    // Anything at the folder's path that is not a real directory is removed and replaced by a
    // fresh one.
    if (!is_real_dir(KEST_SERVICE_LINK_DIR)) {
        remove_tree("-rf", KEST_SERVICE_LINK_DIR);
        if (::mkdir(KEST_SERVICE_LINK_DIR, 0755) != 0) {
            KEST_SET_ERROR(errno == ENOSPC ? KLIB_ERR_NO_SPACE : KLIB_ERR_MKDIR_FAILED);
            KEST_LOG_BARE(LOG_ERR, KEST_FN_FMT "Failed to mkdir : %s", KEST_FN_ARGS(KEST_SRC), KEST_SERVICE_LINK_DIR);
            return false;
        }
    }
    // O_NOFOLLOW keeps the owner and mode fixes off anything a link there points to, and the fixes
    // go through the descriptor. Their results are discarded.
    kest::UniqueFd dir(::open(KEST_SERVICE_LINK_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir && ::fstat(dir.get(), &st) == 0) {
        if (st.st_uid != 0 || st.st_gid != 0) (void)!::fchown(dir.get(), 0, 0);
        if ((st.st_mode & 07777) != 0755) (void)!::fchmod(dir.get(), 0755);
    }
    return true;
}

int link_set(int id, const char *target) {
    KEST_SERVICE_SETTING s{};
    if (KESTServiceSettingGet(id, &s) < 0) {
        KEST_LOG_BARE(LOG_ERR, KEST_FN_FMT "[%X] Failed to get service info : id = %d", KEST_FN_ARGS(KEST_SRC),
                      static_cast<unsigned>(KLIBCErrorGet()), id);
        return -1;
    }
    if (!links_dir_ready()) return -1;
    ::unlink(s.link);
    // symlink refuses a path that exists, hence the unlink just before; that unlink's own failure
    // is ignored and would surface here.
    if (::symlink(target, s.link) != 0) {
        KEST_LOG_BARE(LOG_ERR, KEST_FN_FMT "Failed to create link of %s for share=%s", KEST_FN_ARGS(KEST_SRC), s.link, s.name);
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTServiceLinkSet(int id, const char *szTarget) noexcept {
    // A null or empty target is refused before the setting is read.
    if (!szTarget || !*szTarget) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, link_set(id, szTarget));
}
