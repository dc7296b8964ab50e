#include <algorithm>
#include <cstring>

#include "internal.h"

namespace {

// The list in its stored form: fixed slots, each NUL-padded.
constexpr char kSlots[KEST_SYSTEM_PATCH_FILE_COUNT][KEST_SYSTEM_PATCH_FILE_SLOT] = {
    "zImage", "rd.gz", "grub_cksum.kest", "updater", "VERSION", "bios.ROM"};
static_assert(sizeof kSlots == 384);

}  // namespace

extern "C" int KESTSystemPatchFileGet(char *szBuf, int cbBuf, int *pCount) noexcept {
    if (!szBuf || !pCount || cbBuf <= 0) {
        KEST_LOG_ERR("parameter cannot be NULL");
        return -1;
    }
    const std::size_t n = std::min(sizeof kSlots, static_cast<std::size_t>(cbBuf));
    std::memcpy(szBuf, kSlots, n);
    // A cut slot may lack its NUL: only whole slots are handed out.
    *pCount = static_cast<int>(n / KEST_SYSTEM_PATCH_FILE_SLOT);
    return 0;
}
