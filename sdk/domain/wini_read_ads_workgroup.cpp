/*
 * Reads the workgroup name from the first line of the workgroup file, the "Workgroup: NAME" line
 * that WINIWorkgroup writes, into the caller's buffer. Returns 0, or -1 when the file or the name
 * is missing.
 */
#include <cstdio>
#include <cstring>

#include "domain_internal.h"
#include "kestfd.hpp"

extern "C" int WINIReadADSWorkgroup(char *szWorkgroup, int cbWorkgroup) noexcept {
    KEST_CHECK_PTR(szWorkgroup, -1);
    KEST_CHECK_ARG(cbWorkgroup > 0, -1);
    kest::UniqueFile f(std::fopen(KEST_DOMAIN_WORKGROUP_FILE, "r"));
    if (!f) {
        KEST_LOG_BARE(LOG_ERR, "can't open workgroup file (2)\n");
        KEST_SET_ERROR(KLIB_ERR_UNICODE);
        return -1;
    }
    char line[1024];
    const char *blank = nullptr;
    // Only the first blank counts; with no first line, blank stays null and the check below fails.
    if (std::fgets(line, sizeof line, f.get())) blank = std::strchr(line, ' ');
    // The name runs from the first blank to the line's last character, the
    // newline.
    if (!blank || std::strlen(blank + 1) < 2) {
        KEST_LOG_BARE(LOG_ERR, "can't get workgroup name from file (1)\n");
        KEST_SET_ERROR(KLIB_ERR_UNICODE);
        return -1;
    }
    // The newline is dropped: "Workgroup: DOM\n" leaves "DOM\n" after the blank, len 3, and
    // snprintf then copies "DOM", truncated to cbWorkgroup - 1.
    const std::size_t len = std::strlen(blank + 1) - 1;
    std::snprintf(szWorkgroup, static_cast<std::size_t>(cbWorkgroup), "%.*s", static_cast<int>(len), blank + 1);
    return 0;
}
