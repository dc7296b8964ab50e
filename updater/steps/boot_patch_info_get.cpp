#include "internal.h"

namespace kest::updt {

// The working copy of the boot-file table and its row count.
UPDT_PATCH_INFO g_patch_info[UPDT_BOOT_ROWS];
int g_patch_info_count = 0;

}  // namespace kest::updt

extern "C" UPDT_PATCH_INFO *UPDTBootPatchInfoGet(int *pCount) noexcept {
    if (pCount) *pCount = kest::updt::g_patch_info_count;
    return kest::updt::g_patch_info;
}
