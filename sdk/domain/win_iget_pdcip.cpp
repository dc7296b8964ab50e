/*
 * Copies the leading address of the PDC address file's first line, up to any ':' or newline, into
 * szOut; 1 on success, -1 on failure.
 */
#include <cstdio>
#include <cstring>

#include "domain_internal.h"
#include "kestfd.hpp"

extern "C" int KESTWinIGetPDCIP(char *szOut) noexcept {
    KEST_CHECK_PTR(szOut, -1);
    kest::UniqueFile f(std::fopen(KEST_DOMAIN_PDC_IP_FILE, "r"));
    if (!f) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    char line[1024];
    if (!std::fgets(line, sizeof line, f.get())) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    const std::size_t len = std::strcspn(line, ":\n");
    // An IPv4 address in dotted form.
    if (len > 15) {
        KEST_SET_ERROR(KLIB_ERR_DC_NOT_FOUND);
        return -1;
    }
    // No size is passed, so szOut must hold 16 bytes: up to 15 characters plus the NUL.
    std::memcpy(szOut, line, len);
    szOut[len] = '\0';
    return 1;
}
