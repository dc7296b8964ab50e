#include <cstdlib>

#include "proc/proc_internal.h"

extern "C" int KLIBCProcSystem(const char *command) {
    if (!command) return 0;
    return std::system(command);
}
