/*
 * Asks /usr/bin/cksum for a file's CRC and byte count and stores them in the caller's two unsigned
 * longs; 0 on success, -1 otherwise.
 */
#include <cstdio>
#include <string>

#include "flash/flash_internal.h"
#include "kestguard.hpp"
#include "kestrun.hpp"
#include "kestshell.hpp"

namespace {

int checksum_get(const char *file, unsigned long *crc, unsigned long *size) {
    const std::string line = "/usr/bin/cksum " + kest::shell_quote(file);
    kest::Options o;
    o.output = kest::Output::Capture;
    o.errors = kest::Errors::DevNull;
    const kest::Result r = kest::run(kest::Shell{line}, o);
    if (!r.exited()) {
        KEST_LOG_BARE(LOG_ERR, "Fail to get checksum of %s\n", file);
        return -1;
    }
    // cksum prints the CRC, then the size, then the name; only when both numbers parse does it
    // succeed, so empty output from a failed run gives -1 here.
    return std::sscanf(r.output().c_str(), "%lu %lu", crc, size) == 2 ? 0 : -1;
}

}  // namespace

extern "C" int UPDTFileChecksumGet(const char *szFile, unsigned long *pCrc, unsigned long *pSize) noexcept {
    if (!szFile || !pCrc || !pSize) return -1;
    return KEST_GUARDED(-1, checksum_get(szFile, pCrc, pSize));
}
