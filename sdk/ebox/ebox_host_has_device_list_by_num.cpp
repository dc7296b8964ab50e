/*
 * Builds the directory kHostDir + "hostN/" in a 64-byte buffer and checks it for a device list.
 */
#include <cstdio>

#include "ebox_internal.h"

extern "C" int KESTEBoxHostHasDeviceListByNum(unsigned int hostNum) noexcept {
    char path[64];
    std::snprintf(path, sizeof path, "%shost%u/", kest::ebox::kHostDir, hostNum);
    return KESTEBoxHostHasDeviceList(path);
}
