/*
 * Maps a partition name to its /dev/mtdN path by scanning the kernel's partition list one line at
 * a time.
 */
#include <cstdio>
#include <cstring>

#include "flash/flash_internal.h"
#include "kestfd.hpp"
#include "platform/mtd.h"

// The kernel's partition list: "mtd<N>: <size> <erasesize> \"<name>\"" after a header line.
extern "C" int SzUPDTGetDeviceByName(const char *szName, char *szDevice, int cbDevice) noexcept {
    if (!szName || !szDevice || cbDevice <= 0) return -1;
    kest::UniqueFile in(std::fopen(kest::platform::mtd_device_list(), "re"));
    char line[256];
    while (in && std::fgets(line, sizeof line, in.get())) {
        int n = -1;
        char name[64] = "";
        // Both sizes are skipped as hex and the name must match exactly; a line such as mtd3:
        // 00020000 00010000 "FIS Directory" yields /dev/mtd3, cut to cbDevice by snprintf.
        if (std::sscanf(line, "mtd%d: %*x %*x \"%63[^\"]\"", &n, name) == 2 && std::strcmp(name, szName) == 0) {
            std::snprintf(szDevice, static_cast<std::size_t>(cbDevice), "/dev/mtd%d", n);
            return 0;
        }
    }
    KEST_LOG_FN_COLON(LOG_ERR, "SzUPDTGetDeviceByName", "unknown partition name [%s]", szName);
    return -1;
}
