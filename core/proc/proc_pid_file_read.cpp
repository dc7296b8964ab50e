#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "proc/proc_internal.h"

extern "C" int KLIBCProcPidFileRead(const char *szPath) noexcept {
    KEST_CHECK_PTR(szPath, -1);
    FILE *fp = std::fopen(szPath, "r");
    if (!fp) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    char buf[32] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, fp);
    std::fclose(fp);
    buf[n] = '\0';

    // Leading blanks, then decimal digits; anything else, or a number no pid
    // can have, holds no pid.
    const char *p = buf;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '+') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(p, &end, 10);
    if (v > static_cast<unsigned long long>(INT_MAX)) return 0;
    return static_cast<int>(v);
}
