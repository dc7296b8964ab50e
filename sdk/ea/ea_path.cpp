/*
 * Writes a file's companion stream path, as ea_path builds it, into a caller's buffer, NUL
 * included.
 */
#include <cerrno>
#include <cstring>

#include "ea_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::ea;

namespace {
int ea_path_fill(int mode, const char *path, const char *stream, char *out, int size) {
    // The companion with its NUL must fit: "@eaDir/" and '@' or '/' add 8.
    const std::size_t need = std::strlen(path) + std::strlen(stream) + 8 + 1;
    // Example: path "/v/f" (4 bytes) and stream "S" (1) need 4 + 1 + 8 + 1 = 14, so a buffer of 13
    // is refused with ENAMETOOLONG; the 4096 cap matches the buffers KESTEAOpen passes.
    if (need > static_cast<std::size_t>(size) || need > 4096) {
        errno = ENAMETOOLONG;
        KEST_SET_ERROR(KLIB_ERR_EA_PATH);
        return -1;
    }
    const std::string p = ea_path(mode, path, stream);
    std::memcpy(out, p.c_str(), p.size() + 1);
    return 0;
}
}  // namespace

extern "C" int KESTEAPath(int mode, const char *szPath, const char *szStream, char *szOut, int cbOut) noexcept {
    if (!szPath || !szStream || !szOut || cbOut <= 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, ea_path_fill(mode, szPath, szStream, szOut, cbOut));
}
