// The updater program: check mode (-d), migration mode (-c) and update mode.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"
#include "kestdisk.h"
#include "kestrun.hpp"
#include "steps/boot_backup_record.h"
#include "update_lock.hpp"

namespace {

constexpr int kBadUsage = 255;

// Error numbers that the program itself sets (the steps' own are in their
// headers).
constexpr int kErrOpenStartDir = 1;
constexpr int kErrReturnStartDir = 2;
constexpr int kErrUpdaterDir = 3;
constexpr int kErrBackup = 15;
constexpr int kErrInstall = 16;
constexpr int kErrBootLoader = 19;
constexpr int kErrBootPartition = 21;
constexpr int kErrArchive = 26;
constexpr int kErrUpdateLock = 27;  // another update holds the update lock, or it cannot be had

constexpr const char *kUsage[] = {
    "updater [-h] [[-g][-v vol][-x]] [[-c before_network_start|before_service_start][-p version file]] [-d vol]",
    " -g: for group update",
    " -c: Do configuration upgrade",
    " -p: version file path for '-c' option ",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to KestUpgrade.tar, default to mv hda1.tgz to KestUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
};

constexpr char kBootLoaderScript[] = "uboot_do_upd.sh";

struct Settings {
    char volume[32] = "/volume1";
    char updater_dir[256] = "";
    char version_file[128] = "";
    char event[64] = "";
    bool group = false;
    bool boot_only = false;
    bool decompress = false;
    bool check = false;
    bool migrate = false;
    bool network_install = false;
    bool boot_partitions = false;
};

// Options are kept as the system keeps them: cut at their buffer's size.
template <std::size_t N>
void set(char (&dst)[N], const char *src) {
    std::snprintf(dst, N, "%s", src);
}

void print_usage(FILE *out) {
    for (const char *line : kUsage) std::fprintf(out, "%s\n", line);
}

// The stage letter of the last progress line goes with the final one.
class Progress {
public:
    void set(char stage, int value) {
        stage_ = stage;
        UPDTProgressSet(stage, value);
    }
    char stage() const { return stage_; }

private:
    char stage_ = 'A';
};

// Parses the options into s. -1 to go on, else the exit status.
int parse_options(int argc, char **argv, Settings &s) {
    int ch;
    while ((ch = ::getopt(argc, argv, "hgxv:r:c:p:d:")) != -1) {
        switch (ch) {
        case 'h':
            std::printf("updater: installs a KOS update patch and carries settings forward\n");
            print_usage(stdout);
            return 0;
        case 'g':
            s.group = true;
            break;
        case 'x':
            s.decompress = true;
            break;
        case 'v':
            set(s.volume, optarg);
            break;
        case 'r':
            s.boot_only = true;
            set(s.volume, optarg);
            break;
        case 'c':
            s.migrate = true;
            set(s.event, optarg);
            break;
        case 'p':
            set(s.version_file, optarg);
            break;
        case 'd':
            s.check = true;
            set(s.volume, optarg);
            break;
        default:
            KEST_LOG_ERR("updater: invalid option [%c]", ch);
            print_usage(stderr);
            return kBadUsage;
        }
    }
    return -1;
}

// Compares the patch in the -d directory with the system on the disks.
int check_mode(const Settings &s) {
    if (!s.network_install) {
        KEST_LOG_ERR("Bad parameters: is network install: %d", 0);
        return kBadUsage;
    }
    int err = 0;
    char device[32] = "";
    if (KESTDiskSysDevicePathGet(device, sizeof device) != 0 ||
        UPDTRootPartitionMount(device, UPDT_ROOT_MOUNT_POINT) != 0) {
        KEST_LOG_ERR("fail to mount root partition at %s", UPDT_ROOT_MOUNT_POINT);
        err = UPDT_ERR_ROOT_MOUNT;
    } else {
        UPDT_SYSTEM_VERSION system{};
        UPDT_PATCH_VERSION patch{};
        // Disks without a readable system take any patch.
        if (UPDTSystemVersionGet(UPDT_ROOT_MOUNT_POINT, &system, &err) != 0) {
            err = 0;
        } else if (UPDTPatchVersionGet(s.volume, &patch, &err) == 0) {
            if (UPDTVersionCheck(&system, &patch, 1, 1, &err) == 0) err = 0;
        }
    }
    UPDTUmount(UPDT_ROOT_MOUNT_POINT);
    return err;
}

// What follows a step of the update.
enum class Then {
    End,       // straight to the end: the backup stays
    Rollback,  // restore the boot partition, then clean up
    CleanUp,
};

struct Outcome {
    int err;
    Then then;
};

// The patch's own boot-loader script. Its exit status is its business; only
// a shell that cannot run counts.
int boot_loader_script() {
    if (::access(kBootLoaderScript, F_OK) != 0) {
        KEST_LOG_ERR(KEST_FN_FMT ":No %s, skip bootloader update", KEST_FN_ARGS("KESTRedBootUpdCheckAndApply"),
                     kBootLoaderScript);
        return 0;
    }
    if (!kest::run(kest::Shell{"/bin/sh uboot_do_upd.sh"}, kest::updt::quiet_child()).ok(kest::Policy::OnlyShellStartFails)) {
        KEST_LOG_ERR(KEST_FN_FMT ":Execute %s Error", KEST_FN_ARGS("KESTRedBootUpdCheckAndApply"),
                     kBootLoaderScript);
        return -1;
    }
    return 0;
}

// Steps 3 to 9 of an update, run in the start directory.
Outcome update_steps(Settings &s, Progress &p, const char *argv0) {
    const char *slash = std::strrchr(argv0, '/');
    char dir[256];
    // A directory cut to fit would be some other directory, and its patch
    // would be installed: one that does not fit is not entered.
    bool fits = true;
    if (!slash)
        std::snprintf(dir, sizeof dir, "%s/upd@te", s.volume);
    else if (slash == argv0)
        set(dir, "/");  // a program at the root
    else if (static_cast<std::size_t>(slash - argv0) < sizeof dir)
        std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - argv0), argv0);
    else
        fits = false;
    // The steps name the patch's files by the absolute updater directory.
    if (!fits || ::chdir(dir) != 0 || !::getcwd(s.updater_dir, sizeof s.updater_dir)) {
        const int e = fits ? errno : ENAMETOOLONG;
        KEST_LOG_ERR("fail to chdir, errno = %d, %s", e, std::strerror(e));
        return {kErrUpdaterDir, Then::End};
    }
    p.set('A', 10);

    UPDT_PATCH_VERSION patch{};
    if (!s.group && !s.boot_only) {
        const int err = CheckPackageSize(s.network_install, &patch);
        if (err != 0) {
            const int e = errno;
            KEST_LOG_ERR("fail to analyze, error = %d, %s", err, std::strerror(e));
            return {err, Then::End};
        }
    }
    p.set('A', 100);

    p.set('P', 0);
    if (boot_loader_script() != 0) {
        KEST_LOG_ERR("fail to check if the uboot update is needed");
        return {kErrBootLoader, Then::End};
    }

    if (s.boot_partitions) {
        if (KESTBootPartitionUnlock() != 0) {
            KEST_LOG_ERR("fail to unlock boot partition");
            return {kErrBootPartition, Then::End};
        }
        p.set('P', 10);
        if (KESTBootInitPatch() != 0) {
            KEST_LOG_ERR("fail to initialize patch info");
            KESTBootPartitionLock();
            return {kErrBootLoader, Then::End};
        }
        p.set('P', 30);
        if (!s.group && UPDTBootImageBackup() != 0) {
            KEST_LOG_ERR("failed to backup images");
            KESTBootPartitionLock();
            return {kErrBackup, Then::End};
        }
        p.set('P', 40);
        if (UPDTBootImageInstall(s.boot_only) != 0) {
            KEST_LOG_ERR("failed to install images");
            UPDTBootImageRestore();
            KESTBootPartitionLock();
            return {kErrInstall, Then::End};
        }
        p.set('P', 60);
        if (!s.boot_only && !s.group && KESTBootVerifyPatch() != 0) {
            KEST_LOG_ERR("failed to verify images");
            KESTBootPartitionLock();
            return {kErrBootPartition, Then::Rollback};
        }
        p.set('P', 70);
        KESTBootPartitionLock();
        p.set('P', 80);
        if (UPDTBootLoaderUpdate() > 0) KEST_LOG(LOG_INFO, "Factory Partition is updated");
        const int bios = UPDTBiosUpgrade();
        if (bios == -1) {
            KEST_LOG_ERR("fail to upgrade BIOS");
            return {kErrBootPartition, Then::Rollback};
        }
        if (bios == 1) {
            p.set('P', 90);
            ::sleep(5);
        }
        p.set('P', 100);
    }

    p.set('C', 0);
    if (!s.boot_only && !s.group) {
        if (UPDTPatchMoveOrExtract(s.updater_dir, s.volume, &patch, s.decompress) != 0) {
            KEST_LOG_ERR("Fail to move/extract hda1 and packages!!");
            return {kErrArchive, Then::Rollback};
        }
        UPDTSystemMigrationCopy(s.updater_dir);
    }
    if (!s.network_install) UPDTConfigUpgrade(UPDT_SYSTEM_VERSION_FILE, "all", 0);

    p.set('C', 100);
    p.set('R', 0);
    KEST_LOG_ERR("Congratulation!! The update has been completed!!");
    UPDTLogWrite("Congratulation!! The update has been completed!!");
    return {0, Then::CleanUp};
}

// Puts the old boot files back. false when the boot partition cannot be
// mounted or a file could not be restored, which also skips the clean-up:
// the backup is then the only copy of what the partition held, and the
// next update restores from it.
bool roll_back() {
    if (KESTBootPartitionUnlock() != 0) {
        KEST_LOG_ERR("fail to rollback flash (mount)");
        return false;
    }
    UPDTBiosRollback();
    const bool restored = UPDTBootImageRestore() == 0;
    if (!restored) KEST_LOG_ERR("fail to rollback flash (restore)");
    if (KESTBootPartitionLock() != 0) KEST_LOG_ERR("fail to rollback flash (unmount)");
    return restored;
}

void clean_up(const Settings &s) {
    char backup[64];
    std::snprintf(backup, sizeof backup, "%s/%s", s.volume, UPDT_BOOT_BACKUP_DIR);
    // The record goes first: a clean-up cut short must not leave a backup
    // that claims to be whole.
    const std::string record = std::string(backup) + "/" + kest::updt::kBootBackupRecord;
    if (::unlink(record.c_str()) != 0 && errno != ENOENT) {
        const int e = errno;
        KEST_LOG_ERR("fail to remove %s [%d]", record.c_str(), e);
    }
    const int rc = KLIBCProcExec("/bin/rm", "-rf", backup, nullptr, nullptr);
    if (rc != 0) KEST_LOG_ERR("fail to remove %s [%d]", backup, rc);
}

// The last progress and history lines.
int finish(Progress &p, int err) {
    if (err != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Failed to accomplish the update! (errno = %d)", err);
        KEST_LOG_ERR("%s", text);
        UPDTLogWrite(text);
        p.set(p.stage(), -err);
    } else {
        p.set(p.stage(), 0);
    }
    return err;
}

int update_mode(Settings &s, Progress &p, const char *argv0) {
    // Held to the last line of the run: a second update would share the one
    // backup directory, and its clean-up or restore would undo this one.
    kest::updt::UpdateLock lock;
    if (lock.take() != kest::updt::UpdateLock::Result::kTaken) return finish(p, kErrUpdateLock);
    if (s.boot_partitions) {
        UPDTBootPatchInfoFill();
        KEST_LOG_ERR("The KestBoot partitions exist.");
    }
    KEST_LOG_ERR("This is X86 platform");
    const int start = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start < 0) {
        const int e = errno;
        KEST_LOG_ERR("fail to open current directory. errno=%d, %s", e, std::strerror(e));
        return finish(p, kErrOpenStartDir);
    }
    Outcome o = update_steps(s, p, argv0);
    if (o.then == Then::Rollback && s.group) o.then = Then::CleanUp;
    if (o.then == Then::Rollback && roll_back()) o.then = Then::CleanUp;
    if (o.then == Then::CleanUp) clean_up(s);
    if (::fchdir(start) != 0) o.err = kErrReturnStartDir;
    ::close(start);
    return finish(p, o.err);
}

int run(int argc, char **argv) {
    Progress p;
    KEST_LOG_ERR("Start of the updater...");
    p.set('A', 0);
    UPDTLogTrim();
    UPDTLogWrite("Start of the update...");

    Settings s;
    const int parsed = parse_options(argc, argv, s);
    if (parsed >= 0) return parsed;
    struct stat st;
    s.network_install = ::stat("/initrd", &st) != 0;
    s.boot_partitions = KESTBootPartitionExist() != 0;
    UPDTBootVolumeSet(s.volume);
    UPDTBootGroupUpdateSet(s.group);

    if (s.check) return check_mode(s);
    if (s.migrate) return UPDTConfigUpgrade(s.version_file, s.event, 1) == 0 ? 0 : kBadUsage;
    return update_mode(s, p, argc > 0 && argv[0] ? argv[0] : "");
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (...) {
        return kBadUsage;
    }
}
