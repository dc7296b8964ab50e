#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "steps/analysis_internal.h"

namespace {

struct PatchFile {
    const char *name;
    bool directory;
};

// Every name in the patch directory that a later step reads, copies or runs.
constexpr PatchFile kPatchFiles[] = {
    // the boot-file table
    {"zImage", false},
    {"rd.gz", false},
    {"vender", false},
    {"grub_cksum.kest", false},
    {UPDT_ARCHIVE_FILE, false},
    {"updater", false},
    {UPDT_PATCH_VERSION_FILE, false},
    {KEST_CKSUM_LIST_FILE, false},
    // the boot loader, the BIOS and the archive step
    {"uboot_do_upd.sh", false},
    {UPDT_BOOTLOADER_FILE, false},
    {UPDT_EFI_STARTUP_FILE, false},
    {UPDT_BIOS_ROM_FILE, false},
    {UPDT_BIOS_ROM_R2_FILE, false},
    {UPDT_INDEXDB_FILE, false},
    {UPDT_PACKAGES_DIR, true},
};

}  // namespace

namespace kest::updt {

int patch_files_check(const char *dir) {
    const UniqueFd patch(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!patch) {
        KEST_LOG_ERR("the file [%s]", dir);
        return UPDT_ERR_PATCH_VERSION;
    }
    for (const PatchFile &f : kPatchFiles) {
        // The entry itself: a link is refused rather than followed, since
        // its target (or any directory on the way) can change after this.
        struct stat st;
        if (::fstatat(patch.get(), f.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Missing: the step that needs it says so in its own words.
            if (errno == ENOENT) continue;
        } else if (f.directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) {
            continue;
        }
        KEST_LOG_ERR("the file [%s/%s]", dir, f.name);
        return UPDT_ERR_PATCH_VERSION;
    }
    return 0;
}

}  // namespace kest::updt
