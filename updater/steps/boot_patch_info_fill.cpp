/*
 * Resets the shared boot-file table to the built-in rows: the part name, the file name and whether
 * the update requires the file. It clears every other field, stores the row count for
 * UPDTBootPatchInfoGet and returns that count.
 */
#include <cstdio>

#include "internal.h"

namespace kest::updt {
extern UPDT_PATCH_INFO g_patch_info[UPDT_BOOT_ROWS];
extern int g_patch_info_count;
}  // namespace kest::updt

namespace {

struct BuiltInRow {
    const char *part;
    const char *file;
    int required;
};

// Table order is the order of the rebuilt checksum list.
constexpr BuiltInRow kRows[UPDT_BOOT_ROWS] = {
    {"zImage", "zImage", 1},
    {"rd.gz", "rd.gz", 1},
    {"vendor", "vender", 0},
    {"grub_cksum.kest", "grub_cksum.kest", 1},
    {"hda1.tgz", "hda1.tgz", 0},
    {"updater", "updater", 0},
    {"VERSION", "VERSION", 0},
    {"checksum.kest", "checksum.kest", 0},
};

}  // namespace

extern "C" int UPDTBootPatchInfoFill(void) noexcept {
    for (int i = 0; i < UPDT_BOOT_ROWS; ++i) {
        UPDT_PATCH_INFO &row = kest::updt::g_patch_info[i];
        // Zeroing drops the fneedupdate and datalen values left by an earlier pass.
        row = UPDT_PATCH_INFO{};
        std::snprintf(row.part, sizeof row.part, "%s", kRows[i].part);
        std::snprintf(row.file, sizeof row.file, "%s", kRows[i].file);
        row.required = kRows[i].required;
    }
    kest::updt::g_patch_info_count = UPDT_BOOT_ROWS;
    return kest::updt::g_patch_info_count;
}
