#include <fcntl.h>
#include <unistd.h>

#include "internal.h"

extern "C" void KLIBCErrorLogClear(const char *path) noexcept {
    if (!path) return;
    // As fopen's "w", where the caller's path leads by the core's rule,
    // never waiting on a FIFO.
    kest::core::UniqueFd fd =
        kest::core::open_caller_file(path, O_WRONLY | O_CREAT | O_TRUNC | kest::core::kOpenNoWait).fd;
    if (!fd) return;
    ::fsync(fd.get());
}
