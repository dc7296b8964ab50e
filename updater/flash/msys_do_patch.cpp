/*
 * Writes the patch images into the flash partitions. If any row's balance is negative, every row
 * must first have an image or a backup. The table is then resized, the partition table is
 * rewritten, and every row is written afresh. Otherwise only rows marked fneedupdate are written,
 * and the boot image is skipped when its padded checksum matches the device. Each row adds 5 to
 * progress stage 'P', whether it is written or skipped.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flash/flash_internal.h"
#include "kestfd.hpp"
#include "kestguard.hpp"
#include "kestrun.hpp"
#include "kestshell.hpp"

namespace {

using namespace kest::updt::flash;

// The image a row is written from: the patch's, else its backup.
std::string source_of(const UPDT_FLASH_TABLE &t, int i, const char *dir) {
    const std::string image = std::string(dir) + "/" + t.rows[i].file;
    std::uint32_t len = 0;
    // The backup path is returned without checking it; callers test it with file_size.
    return file_size(image, len) ? image : backup_of(dir, t.rows[i]);
}

// The new boot loader padded with 0xFF to the partition's size has the
// checksum of what the partition holds: nothing to write. The padded copy
// goes to a temporary of this process's own, never a fixed name in /tmp.
bool boot_loader_unchanged(const std::string &image, std::uint32_t partition_size) {
    char tmp[] = "/tmp/imgbuff.XXXXXX";
    kest::UniqueFd fd(::mkostemp(tmp, O_CLOEXEC));
    if (!fd) return false;
    struct Remove {
        const char *path;
        // Unlinks the temporary on every return path, including after a failed copy.
        ~Remove() { ::unlink(path); }
    } remove{tmp};
    const std::string copy = "/bin/dd if=" + kest::shell_quote(image) + " of=" + kest::shell_quote(tmp) +
                             " bs=16384 2>/dev/null";
    const kest::Result r = kest::run(kest::Shell{copy}, kest::updt::quiet_child());
    if (!r.ok(kest::Policy::AnyNonZeroFails)) {
        KEST_LOG_ERR("fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", image.c_str(), r.exit_code());
        return false;
    }
    std::uint32_t len = 0;
    if (!file_size(tmp, len)) return false;
    // An image at or above the partition size is not padded, so a larger image never matches on
    // size.
    if (len < partition_size) {
        const std::vector<char> pad(partition_size - len, static_cast<char>(0xFF));
        // dd wrote through its own descriptor, so this one is still at offset 0; seeking to the
        // end appends the padding after the copied image.
        if (::lseek(fd.get(), 0, SEEK_END) < 0 || !kest::write_whole(fd.get(), pad.data(), pad.size()))
            return false;
    }
    unsigned long crc_new = 0, size_new = 0, crc_old = 0, size_old = 0;
    if (UPDTFileChecksumGet(tmp, &crc_new, &size_new) != 0 || UPDTFileChecksumGet("/dev/mtd0", &crc_old, &size_old) != 0)
        return false;
    return crc_new == crc_old && size_new == size_old;
}

int do_patch(UPDT_FLASH_TABLE &t, const char *dir) {
    bool repartition = false;
    // One negative balance, meaning an image needs more blocks than its partition has, forces
    // repartitioning of the whole table.
    for (int i = 0; i < t.count; ++i) repartition = repartition || t.rows[i].balance < 0;
    if (repartition) {
        KEST_LOG_FN_COLON(LOG_ERR, "UPDTMSysDoPatch", "NEED RE-PARTITION!!");
        // Every source is checked before anything is formatted, so a missing image fails while the
        // old layout is still intact.
        for (int i = 0; i < t.count; ++i) {
            std::uint32_t len = 0;
            const std::string src = source_of(t, i, dir);
            if (!file_size(src, len)) {
                KEST_LOG_FN_COLON(LOG_ERR, "UPDTMSysDoPatch", "failed to update. [%s] does not exist", src.c_str());
                return -1;
            }
        }
        uint32_t blocks[UPDT_FLASH_PARTS] = {};
        bool ok = ErrUPDTAdjustPartitionSize(&t) == 0;
        // Block counts come from the sizes that ErrUPDTAdjustPartitionSize leaves in the rows;
        // unused slots stay 0.
        for (int i = 0; ok && i < t.count; ++i) blocks[i] = blocks_of(t.rows[i].size, t.erasesize);
        if (!ok || UPDTMSysFormat(blocks, UPDT_FLASH_PARTS) != 0) {
            KEST_LOG_FN_COLON(LOG_ERR, "UPDTMSysDoPatch", "fail to resize");
            return -1;
        }
    }
    int progress = 0;
    for (int i = 0; i < t.count; ++i) {
        UPDT_PATCH_INFO &r = t.rows[i];
        progress += 5;
        // After repartitioning, every row is rewritten, from its backup when it has no new image.
        if (!repartition && !r.fneedupdate) {
            KEST_LOG_BARE(LOG_ERR, "%s: skip updating [%s]", "UPDTMSysDoPatch", r.file);
            UPDTProgressSet('P', progress);
            continue;
        }
        const std::string src = source_of(t, i, dir);
        // The checksum shortcut applies only when the layout was not changed.
        if (std::strcmp(r.file, UPDT_FLASH_BOOT_IMAGE) == 0 && !repartition && boot_loader_unchanged(src, r.size)) {
            KEST_LOG_BARE(LOG_ERR, "Skipping %s due to the checksum matches", r.file);
            UPDTProgressSet('P', progress);
            continue;
        }
        const std::string line = "/bin/dd if=" + kest::shell_quote(src) + " of=" + kest::shell_quote(device_of(i)) +
                                 " bs=16384";
        if (!shell(line)) return -1;
        KEST_LOG_BARE(LOG_ERR, "%s: Finish updating [%s]", "UPDTMSysDoPatch", r.file);
        UPDTProgressSet('P', progress);
    }
    return 0;
}

}  // namespace

extern "C" int UPDTMSysDoPatch(UPDT_FLASH_TABLE *pTable, const char *szDir) noexcept {
    if (!pTable || !szDir || pTable->count < 0 || pTable->count > UPDT_FLASH_PARTS) return -1;
    return KEST_GUARDED(-1, do_patch(*pTable, szDir));
}
