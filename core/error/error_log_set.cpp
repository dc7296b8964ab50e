#include <fcntl.h>
#include <stdio.h>

#include <cstdio>
#include <memory>

#include "internal.h"

extern "C" int KLIBCErrorLogSet(const char *path, const char *text) noexcept {
    KEST_CHECK_PTR(path, -1);
    KEST_CHECK_PTR(text, -1);

    // As fopen's "a+", opened where the caller's path leads by the core's
    // rule, and never waiting on a FIFO.
    kest::core::UniqueFd fd =
        kest::core::open_caller_file(path, O_RDWR | O_APPEND | O_CREAT | kest::core::kOpenNoWait).fd;
    kest::UniqueFile fp(fd ? ::fdopen(fd.get(), "a+") : nullptr);
    if (fp) fd.release();
    if (!fp) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (std::fputs(text, fp.get()) < 0 || std::fputc('\n', fp.get()) == EOF ||
        std::fflush(fp.get()) != 0 || ::fsync(::fileno(fp.get())) != 0) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
