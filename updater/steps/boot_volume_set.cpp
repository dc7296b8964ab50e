/*
 * Stores the data volume path; null, empty, or too long for 32 bytes with its NUL gives -1.
 */
#include <cstring>

#include "internal.h"

namespace kest::updt {
extern char g_boot_volume[32];
}  // namespace kest::updt

extern "C" int UPDTBootVolumeSet(const char *szVolume) noexcept {
    if (!szVolume || !*szVolume || std::strlen(szVolume) >= sizeof kest::updt::g_boot_volume) return -1;
    std::memcpy(kest::updt::g_boot_volume, szVolume, std::strlen(szVolume) + 1);
    return 0;
}
