/*
 * Opens a zone file beneath the zone directory one path component at a time. The whole name is
 * checked first, then each directory is opened with openat relative to the one before it, using
 * O_NOFOLLOW, so no component can be a link or leave the tree.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "zone_internal.h"

namespace kest::sdk::zone {

namespace {

bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '+' || c == '-';
}

bool component_ok(const char *begin, std::size_t n) {
    // Empty components come from a leading, trailing or doubled slash, as in "a//b".
    if (n == 0 || (n == 1 && begin[0] == '.') || (n == 2 && begin[0] == '.' && begin[1] == '.')) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!name_char(begin[i])) return false;
    }
    return true;
}

}  // namespace

UniqueFd zone_file_open(const char *zone) noexcept {
    const std::size_t len = std::strlen(zone);
    // The directory string plus the name must fit kZonePathMax, which also keeps each component
    // copied into part below within its bounds.
    if (len == 0 || sizeof KEST_ZONE_DIR - 1 + len > static_cast<std::size_t>(kZonePathMax)) {
        errno = EINVAL;
        return UniqueFd();
    }
    for (const char *p = zone;;) {
        const char *slash = std::strchr(p, '/');
        const std::size_t n = slash ? static_cast<std::size_t>(slash - p) : std::strlen(p);
        if (!component_ok(p, n)) {
            errno = EINVAL;
            return UniqueFd();
        }
        if (!slash) break;
        p = slash + 1;
    }

    UniqueFd dir(::open(KEST_ZONE_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return UniqueFd();
    for (const char *p = zone;;) {
        const char *slash = std::strchr(p, '/');
        if (!slash) {
            // O_NONBLOCK keeps a FIFO from stalling the open before fstat refuses anything that is
            // not a regular file.
            UniqueFd f(::openat(dir.get(), p, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat st {};
            if (!f || ::fstat(f.get(), &st) != 0) return UniqueFd();
            if (!S_ISREG(st.st_mode)) {
                errno = EINVAL;
                return UniqueFd();
            }
            return f;
        }
        char part[kZonePathMax + 1];
        const auto n = static_cast<std::size_t>(slash - p);
        std::memcpy(part, p, n);
        part[n] = '\0';
        UniqueFd next(::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return UniqueFd();
        // The descriptor just opened becomes the base for the next component.
        dir = std::move(next);
        p = slash + 1;
    }
}

}  // namespace kest::sdk::zone
