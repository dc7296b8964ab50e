/*
 * Checks whether the first line of the checksum tool's output starts with the expected CRC and
 * size words. The words are compared as exact strings, so "012" does not match "12". A missing
 * file is reported as an open failure, before null expectations are looked at.
 */
#include <cstdio>
#include <cstring>
#include <memory>

#include "internal.h"

namespace kest::updt {

// strtok_r writes terminators into line, so the caller's buffer is changed. Any words after the
// second are ignored.
int cksum_line_match(char *line, const char *crc_want, const char *size_want) {
    if (line[0] == '\0' || line[0] == '\n') return KEST_CKSUM_ERR_MISMATCH;
    const char *blanks = " \t\r\n\v\f";
    char *save = nullptr;
    const char *crc = ::strtok_r(line, blanks, &save);
    const char *size = crc ? ::strtok_r(nullptr, blanks, &save) : nullptr;
    if (!crc || !size || std::strcmp(crc, crc_want) != 0 || std::strcmp(size, size_want) != 0)
        return KEST_CKSUM_ERR_MISMATCH;
    return 0;
}

}  // namespace kest::updt

extern "C" int KESTCksumTmpMatch(const char *szTmpFile, const char *szCrc, const char *szSize) noexcept {
    if (!szTmpFile) return KLIB_ERR_OPEN_FAILED;
    kest::UniqueFile fp(std::fopen(szTmpFile, "re"));
    if (!fp) return KLIB_ERR_OPEN_FAILED;
    if (!szCrc || !szSize) return KEST_CKSUM_ERR_MISMATCH;

    char line[512];
    // Only the first line is read, up to 511 characters; an empty file is a mismatch.
    if (!std::fgets(line, sizeof line, fp.get())) return KEST_CKSUM_ERR_MISMATCH;
    return kest::updt::cksum_line_match(line, szCrc, szSize);
}
