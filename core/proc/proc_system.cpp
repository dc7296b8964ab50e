#include <new>

#include "kestrun.hpp"
#include "proc/proc_internal.h"

extern "C" int KLIBCProcSystem(const char *command) noexcept {
    if (!command) return 0;
    // system(command): the raw status, -1 when no shell could run.
    try {
        return kest::run(kest::Shell{command}).wait_status();
    } catch (const std::bad_alloc &) {
        return -1;
    }
}
