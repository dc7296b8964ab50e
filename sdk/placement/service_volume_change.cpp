/*
 * Moves a service's data folder from the volume in its setting to a new volume. Share-type
 * services are left alone. Folder services use "@<name>" at the volume root, and database services
 * use "<name>" under "@database". After a free-space check the data goes one of four ways. With no
 * old data, an empty target is created. External USB or SATA targets are copied with
 * KESTCopyDirToExternal. Other folder services are moved with KESTShareMove. Databases are copied
 * into a staging folder and renamed into place. Returns 0 or -1.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kestcopy.h"
#include "kestfs.h"
#include "kestnoroom.hpp"
#include "kestplacement.h"
#include "kestrun.hpp"
#include "kestshare.h"
#include "kestshareops.h"
#include "kesttree.hpp"
#include "kesttree_root.hpp"
#include "kestvolume.h"
#include "service_setting_internal.h"

namespace {

// "/a/b" gives "b", a path without a slash comes back whole, and "/a/" gives "".
std::string base_name(const std::string &path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A database folder is copied beside its target and renamed into place, so
// the server never finds a half-copied one. The staging folder is root's
// alone, and cp and the rename reach it through the descriptor held: on a
// volume whose root others write, its name could be re-pointed meanwhile.
int move_database(const std::string &source, const std::string &target) {
    using namespace kest::sdk::service;
    KEST_VOL_ROOT root{};
    // The staging folder sits on the root of the target's own volume, so the final rename stays
    // within one filesystem.
    if (KESTVolumeFullPathParse(target.c_str(), &root) != 0) return -1;
    const std::string tmpDir = std::string(root.szPath) + "/@tmp";
    const kest::UniqueFd volume = kest::tree::open_dir(AT_FDCWD, root.szPath);
    const kest::UniqueFd area = volume ? kest::tree::staging_dir(volume.get(), "@tmp") : kest::UniqueFd();
    if (!area) {
        // errno from the failed open or creation decides between a no-space error and a mkdir
        // error.
        KEST_SET_ERROR(kest::no_room(errno) ? KLIB_ERR_NO_SPACE : KLIB_ERR_MKDIR_FAILED);
        KEST_LOG_ERR("mkdir tmp dir failed [%s], %m", tmpDir.c_str());
        return -1;
    }
    const std::string name = base_name(target);
    const std::string tmp = tmpDir + "/" + name;
    // Removes any leftover copy of this name in the staging folder, without following a symlink.
    // An absent entry counts as cleared.
    const auto clear_copy = [&] {
        struct stat st;
        if (::fstatat(area.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        return kest::tree::remove_all(area.get(), name.c_str(), st) == 0;
    };
    kest::Options cpOptions;
    // The cp child inherits the staging descriptor, so the path built from it by fd_path resolves
    // in the child.
    cpOptions.inherit_fds = {area.get()};
    // The target's parent is opened before the copy, and the rename goes through that descriptor.
    const kest::tree::At to = kest::tree::open_parent(AT_FDCWD, target);
    int rc = -1;
    // Each step runs only if the previous one succeeded. The source is removed only after the
    // rename has put the copy in place.
    if (!clear_copy()) {
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        KEST_LOG_ERR("Execute [rm -rf %s] failed, %m" KEST_ERR_FMT, tmp.c_str(), KEST_ERR_ARGS);
    } else if (!kest::run(kest::Argv({"/bin/cp", "-a", source, kest::tree::fd_path(area.get()) + "/" + name}),
                          cpOptions)
                    .ok(kest::Policy::AnyNonZeroFails)) {
        KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
        KEST_LOG_ERR("Execute [cp -a %s %s] failed, %m" KEST_ERR_FMT, source.c_str(), tmp.c_str(), KEST_ERR_ARGS);
    } else if (!to || ::renameat(area.get(), name.c_str(), to.dir.get(), to.name.c_str()) != 0) {
        KEST_SET_ERROR(KLIB_ERR_MOVE_FAILED);
        KEST_LOG_ERR("Rename from %s to %s failed, %m", tmp.c_str(), target.c_str());
    } else if (kest::tree::remove_path(source.c_str()) != 0) {
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        KEST_LOG_ERR("Execute [rm -rf %s] failed, %m" KEST_ERR_FMT, source.c_str(), KEST_ERR_ARGS);
    } else {
        rc = 0;
    }
    (void)clear_copy();
    return rc;
}

int volume_change(const KEST_SERVICE_SETTING &s, const char *newVol) {
    using namespace kest::sdk::service;
    if (s.share_type == KEST_SERVICE_SHARE_TYPE_SHARE) return 0;
    const bool database = s.share_type == KEST_SERVICE_SHARE_TYPE_DATABASE;
    // A folder service "web" uses "@web", and a database service "mysql" uses "mysql".
    const std::string folder = database ? std::string(s.name) : std::string("@") + s.name;
    const char *sub = database ? "@database" : nullptr;
    if (database) {
        const std::string dir = std::string(newVol) + "/@database";
        if (KESTFSMkdirP(dir.c_str(), nullptr, 1, 1024, 100, 0755) != 0) {
            KEST_LOG_ERR("Failed to prepare dir [%s] " KEST_ERR_FMT, dir.c_str(), KEST_ERR_ARGS);
            return -1;
        }
    }
    // The old volume comes from the link: act on it only where this
    // service's data belongs.
    const bool hasOld = s.volume[0] != '\0';
    if (hasOld && !target_is_trusted(s)) return -1;
    // Free space is checked only when there is an old volume to move from.
    if (hasOld && CheckTargetFolderSize(folder.c_str(), sub, s.volume, newVol) != 0) {
        KEST_LOG_ERR("Failed to get check free space. [Volume %s] ", newVol);
        KEST_SET_ERROR(KEST_SERVICE_ERR_NO_ROOM);
        return -1;
    }
    // With s.volume "/volume1" and newVol "/volume2", a folder service "web" gives source
    // "/volume1/@web" and target "/volume2/@web".
    const std::string tail = (database ? "/@database/" : "/") + folder;
    const std::string source = hasOld ? std::string(s.volume) + tail : std::string();
    const std::string target = std::string(newVol) + tail;
    KEST_VOL_PATH parsed{};
    if (KESTVolumePathParse(newVol, &parsed) != 1) {
        // A path on no volume is an answer of the parse, not a failure of it.
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Failed to check volume type: newpath = %s " KEST_ERR_FMT, newVol, KEST_ERR_ARGS);
        return -1;
    }
    // With no old data there is nothing to move. Success needs KESTFSMkdirP to return 0 and report
    // stop equal to the target's full length.
    if (!hasOld || !is_real_dir(source.c_str())) {
        int stop = 0;
        return KESTFSMkdirP(target.c_str(), &stop, 0, -1, -1, -1) == 0 &&
                       stop == static_cast<int>(target.size())
                   ? 0
                   : -1;
    }
    // Volumes typed USB or SATA take the external copy path.
    if (parsed.type & (KEST_VOL_TYPE_USB | KEST_VOL_TYPE_SATA))
        return KESTCopyDirToExternal(source.c_str(), target.c_str(), 0, nullptr);
    if (!database) return KESTShareMove(source.c_str(), target.c_str(), 3, nullptr);
    if (move_database(source, target) != 0) {
        KEST_LOG_ERR("change database volume from %s to %s failed.", s.volume, newVol);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTServiceVolumeChange(const KEST_SERVICE_SETTING *pSetting, const char *szNewVolume) noexcept {
    // A null or empty new volume is rejected before any work.
    if (!pSetting || !szNewVolume || !*szNewVolume) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, volume_change(*pSetting, szNewVolume));
}
