#include <cstdio>

#include "internal.h"

extern "C" void KLIBCErrorLogClear(const char *path) noexcept {
    if (!path) return;
    FILE *fp = std::fopen(path, "w");
    if (!fp) return;
    std::fflush(fp);
    ::fsync(::fileno(fp));
    std::fclose(fp);
}
