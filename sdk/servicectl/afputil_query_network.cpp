/*
 * Reports which AFP transports the first line of afpd.conf enables, as KEST_AFP_TCP and
 * KEST_AFP_DDP bits. The file is read while the AFP lock is held, with a wait of up to 5 seconds
 * for it. Once the lock is obtained, it is released on every path before the result goes back.
 */
#include <cstdio>
#include <cstring>

#include "kestfd.hpp"
#include "servicectl_internal.h"

namespace {

constexpr unsigned kAppleLockShared = KLIB_LOCK_APPLE | 1u | 4u;

// The transports named on the configuration's first line: its second
// token "-tcp", its third "-ddp".
int transports() {
    kest::UniqueFile f(std::fopen(KEST_AFPD_CONF_FILE, "re"));
    if (!f) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    char line[256] = "";
    // An empty file reads as an empty line, which then fails the three-word check.
    if (!std::fgets(line, sizeof line, f.get())) line[0] = '\0';
    const char *tokens[3] = {};
    int count = 0;
    char *save = nullptr;
    for (char *t = ::strtok_r(line, " \t\r\n", &save); t && count < 3; t = ::strtok_r(nullptr, " \t\r\n", &save))
        tokens[count++] = t;
    if (count < 3) {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return -1;
    }
    int bits = 0;
    if (std::strcmp(tokens[1], "-tcp") == 0) bits |= KEST_AFP_TCP;
    if (std::strcmp(tokens[2], "-ddp") == 0) bits |= KEST_AFP_DDP;
    return bits;
}

}  // namespace

extern "C" int KESTAfpUtilQueryNetwork(void) noexcept {
    if (KLIBCFileLock(kAppleLockShared, 5) != 0) return -1;
    const int result = transports();
    if (KLIBCFileUnlock(KLIB_LOCK_APPLE) != 0) return -1;
    return result;
}
