/*
 * Turns a path into an absolute one for the index and copies it into the caller's buffer. A
 * relative path is joined to the current directory, and links are resolved except below the homes
 * link.
 */
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "index_internal.h"
#include "kestguard.hpp"

namespace {

constexpr std::string_view kHomes = "/var/services/homes/";

char *put(const std::string &p, char *out, int size) {
    // The copy needs room for the NUL as well, so a path of exactly size bytes fails.
    if (p.size() >= static_cast<std::size_t>(size)) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return nullptr;
    }
    std::memcpy(out, p.c_str(), p.size() + 1);
    return out;
}

// The homes link stays as it is: the media indexer finds a user's folders
// through it.
std::string resolved(const std::string &p) {
    if (p.compare(0, kHomes.size(), kHomes) == 0) return p;
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

char *normalize(const char *path, char *out, int size) {
    std::string p = path;
    if (p.empty() || p[0] != '/') {
        if (p.compare(0, 2, "./") == 0) p.erase(0, 2);
        char cwd[PATH_MAX];
        // Without a current directory the relative path is resolved if realpath can, else returned
        // as given.
        if (!::getcwd(cwd, sizeof cwd)) return put(resolved(p), out, size);
        p = std::string(cwd) + (std::strcmp(cwd, "/") == 0 ? "" : "/") + p;
    }
    return put(resolved(p), out, size);
}

}  // namespace

extern "C" char *KESTIndexPathNormalize(const char *szPath, char *szOut, int cbOut) noexcept {
    if (!szPath || !szOut || cbOut <= 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return nullptr;
    }
    return KEST_GUARDED(nullptr, normalize(szPath, szOut, cbOut));
}
