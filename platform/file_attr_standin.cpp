// Stand-in for the appliance kernel's file attributes (see
// platform/file_attr.h): the DOS bits in the attribute word the extended
// status stand-in reads, native names under "user.", the fork in an
// attribute of its own. Nothing here reaches the host's kernel calls 403 or
// 0x201-0x204.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "kestplatform/standin_xattr.hpp"
#include "platform/file_attr.h"

namespace kest::platform {
namespace {

template <class Get, class Set>
int update_bits(Get get, Set set, unsigned add, unsigned clear) {
    unsigned char buf[4] = {0, 0, 0, 0};
    std::uint32_t word = 0;
    const ssize_t n = get(buf, sizeof buf);
    if (n == 4) {
        for (int i = 0; i < 4; ++i) word |= static_cast<std::uint32_t>(buf[i]) << (8 * i);
    } else if (n < 0 && errno != ENODATA) {
        return -1;
    }
    word = (word | add) & ~clear;
    for (int i = 0; i < 4; ++i) buf[i] = static_cast<unsigned char>(word >> (8 * i));
    return set(buf, sizeof buf);
}

int fd_bits(int fd, unsigned add, unsigned clear) {
    return update_bits([&](void *b, std::size_t s) { return ::fgetxattr(fd, standin::kAttrBitsAttr, b, s); },
                       [&](const void *b, std::size_t s) {
                           return ::fsetxattr(fd, standin::kAttrBitsAttr, b, s, 0);
                       },
                       add, clear);
}

bool has_namespace(const char *name) {
    switch (name[0]) {
    case 'u': return std::strncmp(name, "user.", 5) == 0;
    case 't': return std::strncmp(name, "trusted.", 8) == 0;
    case 's': return std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "system.", 7) == 0;
    default: return false;
    }
}

// The name the host stores: one without a namespace goes under "user.".
// Names of the stand-ins' own attributes are not the caller's to touch.
// Every native get and set passes here, so the name is looked at once and
// copied without a format.
bool host_name(const char *name, char *out, std::size_t size) {
    const bool spaced = has_namespace(name);
    if (std::strncmp(name, standin::kOwnPrefix, sizeof standin::kOwnPrefix - 1) == 0 ||
        (!spaced && std::strncmp(name, "kest.", 5) == 0)) {
        errno = EPERM;
        return false;
    }
    const std::size_t head = spaced ? 0 : 5;
    const std::size_t len = std::strlen(name);
    if (head + len >= size) {
        errno = ERANGE;
        return false;
    }
    std::memcpy(out, "user.", head);
    std::memcpy(out + head, name, len + 1);
    return true;
}

// The fork is the driver's only while the data file has owner-execute.
int fork_open_check(const char *path) {
    struct stat st;
    if (::stat(path, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    if (!(st.st_mode & S_IXUSR)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

}  // namespace

int file_archive_clear(int fd) noexcept { return fd_bits(fd, 0, kFileAttrArchive); }
int file_archive_set(int fd) noexcept { return fd_bits(fd, kFileAttrArchive, 0); }
int file_hidden_set(int fd) noexcept { return fd_bits(fd, kFileAttrHidden, 0); }
int file_system_set(int fd) noexcept { return fd_bits(fd, kFileAttrSystem, 0); }

int file_attr_hidden(int fd) noexcept { return fd_bits(fd, kFileAttrHidden, 0); }
int file_attr_not_hidden(int fd) noexcept { return fd_bits(fd, 0, kFileAttrHidden); }

ssize_t xattr_get(const char *path, const char *name, void *buf, std::size_t size) noexcept {
    char host[512];
    if (!host_name(name, host, sizeof host)) return -1;
    return ::getxattr(path, host, buf, size);
}

int xattr_set(const char *path, const char *name, const void *value, std::size_t size, int flags) noexcept {
    char host[512];
    if (!host_name(name, host, sizeof host)) return -1;
    return ::setxattr(path, host, value, size, flags);
}

int xattr_fset(int fd, const char *name, const void *value, std::size_t size, int flags) noexcept {
    char host[512];
    if (!host_name(name, host, sizeof host)) return -1;
    return ::fsetxattr(fd, host, value, size, flags);
}

// The host's list with "user." taken off and the stand-ins' own attributes
// left out. A size of 0 asks for the length, as listxattr does.
ssize_t xattr_list(const char *path, char *buf, std::size_t size) noexcept {
    try {
        std::string raw;
        for (;;) {
            const ssize_t need = ::listxattr(path, nullptr, 0);
            if (need < 0) return -1;
            raw.assign(static_cast<std::size_t>(need), '\0');
            const ssize_t got = need ? ::listxattr(path, raw.data(), raw.size()) : 0;
            if (got >= 0) {
                raw.resize(static_cast<std::size_t>(got));
                break;
            }
            if (errno != ERANGE) return -1;
        }
        std::string out;
        for (std::size_t at = 0; at < raw.size();) {
            const std::string name = raw.c_str() + at;
            at += name.size() + 1;
            if (name.rfind(standin::kOwnPrefix, 0) == 0) continue;
            out += name.rfind("user.", 0) == 0 ? name.substr(5) : name;
            out += '\0';
        }
        if (size == 0) return static_cast<ssize_t>(out.size());
        if (out.size() > size) {
            errno = ERANGE;
            return -1;
        }
        std::memcpy(buf, out.data(), out.size());
        return static_cast<ssize_t>(out.size());
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

int rsrc_size(const char *path, off_t *size) noexcept {
    if (fork_open_check(path) != 0) return -1;
    const ssize_t n = ::getxattr(path, standin::kRsrcAttr, nullptr, 0);
    if (n < 0 && errno != ENODATA) return -1;
    *size = n < 0 ? 0 : n;
    return 0;
}

ssize_t rsrc_read(const char *path, void *buf, std::size_t size) noexcept {
    if (fork_open_check(path) != 0) return -1;
    const ssize_t n = ::getxattr(path, standin::kRsrcAttr, buf, size);
    if (n < 0 && errno == ENODATA) return 0;
    return n;
}

int rsrc_write(const char *path, const void *data, std::size_t size) noexcept {
    if (fork_open_check(path) != 0) return -1;
    if (size == 0) {
        if (::removexattr(path, standin::kRsrcAttr) != 0 && errno != ENODATA) return -1;
        return 0;
    }
    return ::setxattr(path, standin::kRsrcAttr, data, size, 0);
}

}  // namespace kest::platform
