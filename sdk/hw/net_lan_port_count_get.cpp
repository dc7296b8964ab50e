/*
 * Returns the kernel entry's port count when it reads as positive, else the defaults file's
 * maxlanport value as atoi reads it, else 1.
 */
#include <cstdio>
#include <cstdlib>

#include "hw_internal.h"
#include "kestfd.hpp"

extern "C" int KESTNetLanPortCountGet(void) noexcept {
    char buf[64] = {};
    if (kest::UniqueFile f{std::fopen("/proc/sys/kernel/kest_internal_netif_num", "re")}) {
        const int n = std::fgets(buf, sizeof buf, f.get()) ? std::atoi(buf) : 0;
        if (n > 0) return n;
    }
    if (KLIBCFileGetKeyValue(KLIB_INFO_DEFAULTS_FILE, "maxlanport", buf, sizeof buf, 0) > 0) return std::atoi(buf);
    return 1;
}
