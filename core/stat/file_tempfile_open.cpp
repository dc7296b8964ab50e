/*
 * Creates a uniquely named file from the template with mkstemp, which fills in the template in
 * place, and returns it as a write stream.
 */
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "internal.h"

extern "C" FILE *KLIBCFileTempfileOpen(char *szTemplate) noexcept {
    KEST_CHECK_PTR(szTemplate, nullptr);
    kest::core::UniqueFd fd(::mkstemp(szTemplate));
    if (!fd) {
        KEST_LOG_ERR("mkstemp(%s) failed, errno=%m", szTemplate);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return nullptr;
    }
    FILE *fp = ::fdopen(fd.get(), "w");
    if (!fp) {
        KEST_LOG_ERR("fdopen(%s) failed, errno=%m", szTemplate);
        ::unlink(szTemplate);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return nullptr;
    }
    // The stream now owns the descriptor; fclose closes it.
    fd.release();
    return fp;
}
