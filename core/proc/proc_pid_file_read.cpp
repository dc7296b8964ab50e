#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "kestfd.hpp"
#include "kestshared.hpp"
#include "proc/proc_internal.h"

extern "C" int KLIBCProcPidFileRead(const char *szPath) noexcept {
    KEST_CHECK_PTR(szPath, -1);
    // Pid files may sit in /tmp, where anyone can leave a FIFO or a link to
    // a device under the name: only a regular file holds a pid.
    // There, it must also be root's or the caller's and writable by nobody
    // else, or anyone could name a process for root to signal.
    struct stat st;
    kest::core::UniqueFd fd =
        kest::in_shared_dir(szPath) ? kest::shared_file_open(szPath, &st) : kest::core::open_caller_read(szPath, st);
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    char buf[32] = {};
    const ssize_t n = kest::read_all(fd.get(), buf, sizeof buf - 1);
    fd.reset();
    buf[n < 0 ? 0 : n] = '\0';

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
