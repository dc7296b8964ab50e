/*
 * Puts a copied file's metadata in place and maps failures for the file and directory copier. Each
 * metadata helper works on an open descriptor and only logs what fails, so a failing step never
 * stops the copy or the steps after it. File-system lookup failures become error-state codes, and
 * report passes that state to the caller's onError. identity_of turns an extended status into a
 * kernel-style status record for same-file checks.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "copy_internal.h"
#include "kestacl.hpp"
#include "kestfs.h"
#include "kestplatform/file_stat.hpp"
#include "kesttree.hpp"
#include "platform/file_attr.h"

namespace kest::sdk::copy {

int fs_type_logged(const char *path) {
    // Cleared so that the errno logged and mapped below is the one this lookup left, not one from
    // an earlier call.
    errno = 0;
    const int type = KESTGetFSType(path, 0);
    if (type >= 0) return type;
    const int err = errno;
    KEST_LOG_ERR("failed to statfs %s, reason=[(%d)%m]", path, err);
    // Any other errno is logged but leaves the error state as it was.
    if (err == EIO || err == ENOENT || err == ENOTDIR) KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
    else if (err == EACCES) KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
    return -1;
}

// Bits are only ever set, never cleared; an absent bit leaves the file's own bit as it is, and one
// failing bit does not skip the others.
void dos_bits_apply(int fd, std::uint32_t attr, const char *path) {
    if ((attr & platform::kFileAttrArchive) && platform::file_archive_set(fd) != 0)
        KEST_LOG(LOG_DEBUG, "F_SETSMB_ARCHIVE(%s): (errno:%d %m)", path, errno);
    if ((attr & platform::kFileAttrHidden) && platform::file_hidden_set(fd) != 0)
        KEST_LOG(LOG_DEBUG, "F_SETSMB_HIDDEN(%s): (errno:%d %m)", path, errno);
    if ((attr & platform::kFileAttrSystem) && platform::file_system_set(fd) != 0)
        KEST_LOG(LOG_DEBUG, "F_SETSMB_SYSTEM(%s): (errno:%d %m)", path, errno);
}

void times_apply(int fd, const KEST_STAT &st, const char *path) {
    // futimens reads only the first two entries (access, modification); the creation time is
    // passed on its own below.
    const struct timespec t[3] = {
        {st.st_atime_sec, static_cast<long>(st.st_atime_nsec)},
        {st.st_mtime_sec, static_cast<long>(st.st_mtime_nsec)},
        {st.st_crtime_sec, static_cast<long>(st.st_crtime_nsec)},
    };
    // When futimens fails, the creation time is not attempted; either failure gives the same
    // single log line.
    if (::futimens(fd, t) != 0 || kest::platform::set_crtime_fd(fd, &t[2]) != 0)
        KEST_LOG_ERR("KLIBCFileUTime(%s) (errno:%d %m)", path, errno);
}

bool tool_ran(const kest::Result &r) {
    // A lost status counts as a run only with ECHILD; any other lost or unstarted result counts as
    // not run.
    return r.exited() || r.exec_failed() || (r.lost() && r.error() == ECHILD);
}

struct stat identity_of(const KEST_STAT &st) {
    struct stat id {};
    // The 32-bit kernel's encoding: minor's low byte, major, minor's rest.
    const auto major = static_cast<unsigned>((st.st_dev >> 8) & 0xfff);
    // Worked example: st_dev 0x0803 gives major (0x08) & 0xfff = 8 and minor 0x03 | 0 = 3.
    const auto minor = static_cast<unsigned>((st.st_dev & 0xff) | ((st.st_dev >> 12) & 0xfff00));
    id.st_dev = makedev(major, minor);
    id.st_ino = static_cast<ino_t>(st.st_ino);
    id.st_mode = st.st_mode;
    id.st_nlink = st.st_nlink;
    id.st_uid = st.st_uid;
    id.st_gid = st.st_gid;
    return id;
}

// The tool is handed the two files held, never their names: a name a
// share's user re-points after this point leads the tool nowhere else.
void acl_copy(const char *src, const char *dst, int srcFd, int dstFd) {
    if (!tool_ran(kest::acl_tool("-copy", {srcFd, dstFd})))
        KEST_LOG_ERR("Failed to copy ACL from [%s] to [%s]", src, dst);
}

// Owner first, then the full mode: the copy never carries set-id bits
// while it still belongs to whoever created it.
void owner_and_mode(const KEST_COPY_OPTIONS &o, int fd, int dstType, const KEST_STAT &st, bool share) {
    // vfat keeps no owner, so no chown is tried there; the mode is still applied below.
    if (dstType != KEST_FS_VFAT) {
        bool change = true;
        unsigned uid = st.st_uid, gid = st.st_gid;
        // With keepOwner 1 the source's owner is always set; otherwise only root changes
        // ownership, keeping the source's ids or taking the defaults.
        if (o.keepOwner != 1 && keeps_owner(st.st_mode, st.st_nlink, st.st_uid, share)) {
            change = ::geteuid() == 0;
        } else if (o.keepOwner != 1) {
            change = ::geteuid() == 0;
            uid = default_uid(o);
            gid = default_gid(o);
        }
        // A failed fchown is logged and the mode is still applied.
        if (change && ::fchown(fd, uid, gid) != 0)
            KEST_LOG_ERR("failed to fchown destination to uid=%u, gid=%u, errno=%d/%m", uid, gid, errno);
    }
    (void)::fchmod(fd, static_cast<mode_t>(st.st_mode & 07777));
}

void report(const KEST_COPY_OPTIONS &o, const char *path) {
    if (o.onError) o.onError(path, KLIBCErrorGet());
}

}  // namespace kest::sdk::copy
