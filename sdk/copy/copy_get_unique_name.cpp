/*
 * Builds the first free name of the form "base (n).ext" for a path, trying n from 1 to 98.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "copy_internal.h"
#include "kestguard.hpp"

namespace {
int unique_name(const char *path, char *out, int size) {
    const std::string p = path;
    const std::size_t slash = p.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    // A dot only marks an extension when it lies after the last slash and is not the name's first
    // character. For example, "/x/.hidden" becomes "/x/.hidden (1)".
    const std::size_t dot = p.rfind('.');
    const bool ext = dot != std::string::npos && dot > nameAt;
    const std::string base = ext ? p.substr(0, dot) : p;
    const std::string extension = ext ? p.substr(dot + 1) : std::string();
    for (int n = 1; n <= 98; ++n) {
        // For example, "/s/a.txt" becomes "/s/a (1).txt".
        const int len = ext ? std::snprintf(out, static_cast<std::size_t>(size), "%s (%d).%s", base.c_str(), n,
                                            extension.c_str())
                            : std::snprintf(out, static_cast<std::size_t>(size), "%s (%d)", base.c_str(), n);
        // A name cut short by the buffer fails the call rather than being tested.
        if (len < 0 || len >= size) {
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return -1;
        }
        struct stat st;
        // Only ENOENT counts as free; any other lstat error moves on to the next number.
        if (::lstat(out, &st) != 0 && errno == ENOENT) return 0;
    }
    KEST_SET_ERROR(KLIB_ERR_EXISTS);
    return -1;
}
}  // namespace

extern "C" int KESTCopyGetUniqueName(const char *szPath, char *szOut, int cbOut, int /*err*/) noexcept {
    if (!szPath || !szOut || cbOut < 1) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, unique_name(szPath, szOut, cbOut));
}
