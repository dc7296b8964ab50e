// Exclusive, mounted access to one boot partition at /tmp/bootmnt.
#include <fcntl.h>
#include <sys/mount.h>

#include <cerrno>

#include "internal.h"

namespace kest::updt {

BootHold g_boot_hold;

namespace {

void sem_give_back() {
    if (!g_boot_hold.sem_held) return;
    if (!KESTBootSemPost()) KEST_LOG_BARE(LOG_ERR, "Signal fail");
    g_boot_hold.sem_held = false;
}

// Writes "1" or "0" to the install flag; false (logged) when it cannot.
bool install_flag_write(bool raise) {
    UniqueFd fd(::open(KEST_INSTALL_FLAG_FILE, O_RDWR | O_CLOEXEC));
    if (!fd) {
        KEST_LOG_FN_COLON(LOG_ERR, KEST_SRC, "failed to open %s", KEST_INSTALL_FLAG_FILE);
        return false;
    }
    if (::write(fd.get(), raise ? "1" : "0", 1) != 1) {
        if (raise) {
            KEST_LOG_FN_COLON(LOG_ERR, KEST_SRC, "failed to inc refcnt on %s", KEST_INSTALL_FLAG_FILE);
        } else {
            KEST_LOG_FN_COLON(LOG_ERR, KEST_SRC, "failed to dec refcnt on %s", KEST_INSTALL_FLAG_FILE);
        }
        return false;
    }
    return true;
}

// /tmp is world-writable: mount only on a real directory of our own, never
// through a link planted in its place, and never let a squatter stop it.
bool make_mount_point() {
    return static_cast<bool>(tmp_name_claim(KEST_BOOT_MOUNT_POINT, TmpKind::kDirectory, 0777));
}

int unlock(const char *device) {
    // Without the root lock nothing excludes another installation: the
    // semaphore alone can be lost to whoever re-makes its key.
    if (!g_boot_hold.root_lock) g_boot_hold.root_lock.emplace(kBootRootLock);
    if (!g_boot_hold.root_lock->held()) {
        KEST_LOG_FN_COLON(LOG_ERR, KEST_SRC, "failed to take the boot lock (errno:%d)", errno);
        g_boot_hold.root_lock.reset();
        return -1;
    }
    if (boot_sem_change(-1)) {
        g_boot_hold.sem_held = true;
    } else {
        KEST_LOG_BARE(LOG_ERR, "Wait fail");  // the root lock still keeps the others out
    }

    if (KESTBootPartitionExist()) {
        if (install_flag_write(true)) {
            g_boot_hold.flag_raised = true;
        } else {
            sem_give_back();
        }
    }

    int err = 0;
    if (!make_mount_point()) {
        err = errno;
        KEST_LOG_FN_COLON(LOG_ERR, KEST_SRC, "failed to mkdir.");
    } else {
        if (::mount(device, KEST_BOOT_MOUNT_POINT, "ext2", MS_SILENT, nullptr) == 0) return 0;
        err = errno;
        if (err != EBUSY) {
            if (::mount(device, KEST_BOOT_MOUNT_POINT, "vfat", MS_SILENT, nullptr) == 0) return 0;
            err = errno;
        }
    }

    if (err != EBUSY)
        KEST_LOG_FN_COLON(LOG_ERR, KEST_SRC, "failed to mount boot device %s %s (errno:%d)", device,
                          KEST_BOOT_MOUNT_POINT, err);
    boot_hold_release();
    return -1;
}

}  // namespace

bool boot_hold_release() {
    bool ok = true;
    if (g_boot_hold.flag_raised && KESTBootPartitionExist()) ok = install_flag_write(false);
    g_boot_hold.flag_raised = false;
    sem_give_back();
    g_boot_hold.root_lock.reset();
    return ok;
}

}  // namespace kest::updt

extern "C" int KESTBootILock(const char *szDevice, int blUnlock) noexcept {
    const char *device = szDevice ? szDevice : KEST_BOOT_DEVICE;
    if (blUnlock) return kest::updt::unlock(device);
    ::umount(KEST_BOOT_MOUNT_POINT);
    kest::updt::boot_hold_release();
    return 0;
}
