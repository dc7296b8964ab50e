/*
 * Removes the symbolic link recorded in a service's setting; a link that is already gone counts as
 * success.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "service_setting_internal.h"

extern "C" int KESTServiceLinkRemove(int id) noexcept {
    KEST_SERVICE_SETTING s{};
    if (KESTServiceSettingGet(id, &s) < 0) {
        KEST_LOG_BARE(LOG_ERR, KEST_FN_FMT "[%X] Failed to get service info : id = %d", KEST_FN_ARGS(KEST_SRC),
                      static_cast<unsigned>(KLIBCErrorGet()), id);
        return -1;
    }
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone is still removed.
    if (::lstat(s.link, &st) != 0) return 0;
    if (::unlink(s.link) != 0) {
        // ENOENT here means the link vanished between the lstat and the unlink.
        KEST_SET_ERROR(errno == ENOENT ? KLIB_ERR_NO_SUCH_FILE : KLIB_ERR_SYSCALL);
        KEST_LOG_BARE(LOG_ERR, KEST_FN_FMT "[%X] unlink : %s", KEST_FN_ARGS(KEST_SRC), static_cast<unsigned>(KLIBCErrorGet()),
                      s.link);
        return -1;
    }
    return 0;
}
