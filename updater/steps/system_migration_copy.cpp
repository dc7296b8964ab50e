/*
 * Backs up the system patch images, whose names come from the fixed slot list, from an updater
 * directory onto the root partition. copy_images builds one path per name under the directory and
 * mounts the root partition at UPDT_ROOT_MOUNT_POINT. It then logs a space estimate, empties and
 * recreates the destination directory, and copies each file there with cp. UPDTSystemMigrationCopy
 * wraps copy_images, turns an allocation failure into an error code, and unmounts the mount point
 * on every path it takes.
 */
#include <sys/stat.h>
#include <sys/statfs.h>

#include <new>
#include <string>
#include <vector>

#include "steps/analysis_internal.h"
#include "kestdisk.h"
#include "kestrun.hpp"

using namespace kest::updt;

namespace {

// Logs when the listed files will not fit: the copy is tried anyway.
void space_estimate(const std::vector<std::string> &files) {
    struct statfs fs;
    // When the file system cannot be queried, no estimate is made and the copy goes ahead.
    if (::statfs(UPDT_ROOT_MOUNT_POINT, &fs) != 0) {
        KEST_LOG_ERR("failed to statfs %s", UPDT_ROOT_MOUNT_POINT);
        KEST_LOG_ERR("not enough space for backup kest image.");
        return;
    }
    // The free space is the block size times the blocks free to unprivileged users. For example,
    // 4096-byte blocks with 1000 free give 4096000 bytes.
    long long room = static_cast<long long>(fs.f_bsize) * static_cast<long long>(fs.f_bavail);
    for (const std::string &file : files) {
        struct stat st;
        if (::stat(file.c_str(), &st) != 0) {
            KEST_LOG_ERR("can't stat file %s", file.c_str());
            // The first file that cannot be stat'ed ends the tally, so files after it are not
            // counted.
            break;
        }
        // st_blocks counts 512-byte units, so this subtracts the space the file really occupies
        // rather than its length.
        room -= static_cast<long long>(st.st_blocks) * 512;
    }
    if (room < 0) KEST_LOG_ERR("not enough space.");
}

int copy_images(const char *dir) {
    char slots[1024];
    int count = 0;
    // count is set to the number of whole slots that fit in the buffer. Name i starts at i *
    // KEST_SYSTEM_PATCH_FILE_SLOT, so i = 2 reads the third slot.
    if (KESTSystemPatchFileGet(slots, sizeof slots, &count) != 0) {
        KEST_LOG_ERR("fail to get system patch file names");
        return -1;
    }
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i)
        files.push_back(std::string(dir) + "/" + &slots[i * KEST_SYSTEM_PATCH_FILE_SLOT]);

    char device[32] = "";
    // If either step fails, the function returns here, and the wrapper still runs its unmount.
    if (KESTDiskSysDevicePathGet(device, sizeof device) != 0 ||
        UPDTRootPartitionMount(device, UPDT_ROOT_MOUNT_POINT) != 0) {
        KEST_LOG_ERR("fail to mount root partition at %s", UPDT_ROOT_MOUNT_POINT);
        return -1;
    }
    // The patch directory is appended with no separator added between the two parts.
    const std::string dest = std::string(UPDT_ROOT_MOUNT_POINT) + UPDT_SYSTEM_PATCH_DIR;
    space_estimate(files);

    // A failure to clear is only logged, because mkdir -p and cp -f below can still work over
    // leftover files.
    int code = exit_code_of(kest::run(kest::Argv{{"/bin/rm", "-rf", dest}}, quiet_child()));
    if (code != 0)
        KEST_LOG_ERR("fail to clear kest boot folder (%s). WEXITSTATUS()=%d", dest.c_str(), code);
    code = exit_code_of(kest::run(kest::Argv{{"/bin/mkdir", "-p", dest}}, quiet_child()));
    // A non-zero exit is forgiven when the directory exists anyway.
    if (code != 0 && !is_directory(dest.c_str())) {
        KEST_LOG_ERR("fail to create kest boot folder (%s). WEXITSTATUS()=%d", dest.c_str(), code);
        KEST_LOG_ERR("fail to make kest boot folder (%s).", dest.c_str());
        return -1;
    }
    for (const std::string &file : files) {
        // The file's name comes with the patch's directory: only ever an
        // argument.
        code = exit_code_of(kest::run(kest::Argv{{"/bin/cp", "-f", file, dest}}, quiet_child()));
        // The first failed copy stops the loop, and files already copied stay in place.
        if (code != 0) {
            KEST_LOG_ERR("fail to backup image files. file(%s), to path(%s), WEXITSTATUS()=%d", file.c_str(),
                         dest.c_str(), code);
            KEST_LOG_ERR("fail to back up image to %s", dest.c_str());
            return -1;
        }
    }
    KEST_LOG_ERR("successfully backup image for System Migration in path (%s).", dest.c_str());
    return 0;
}

}  // namespace

extern "C" int UPDTSystemMigrationCopy(const char *szUpdaterDir) noexcept {
    int rc = -1;
    if (!szUpdaterDir) {
        KEST_LOG_ERR("bad parameters");
    } else {
        try {
            rc = copy_images(szUpdaterDir);
        } catch (const std::bad_alloc &) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        }
    }
    // This runs even when the parameter was null or the mount never happened.
    UPDTUmount(UPDT_ROOT_MOUNT_POINT);
    return rc;
}
