// Stand-in for the appliance kernel's extended status calls (419, 420, 421):
// the usual status from statx, the creation time from the attribute that
// set_crtime leaves or else statx's birth time, the attribute bits from their
// attribute, and the caseless lookup as a walk over the path's components.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "kestplatform/file_stat.hpp"
#include "kestplatform/standin_xattr.hpp"

namespace kest::platform {
namespace {

std::uint32_t load_le32(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The 32-bit x86 kernel's encoding of a device number in its stat64 record.
std::uint64_t encode_dev(std::uint32_t major, std::uint32_t minor) {
    return (minor & 0xffu) | (major << 8) | (static_cast<std::uint64_t>(minor & ~0xffu) << 12);
}

void fill(const struct statx &sx, KEST_STAT *st) {
    st->st_dev = encode_dev(sx.stx_dev_major, sx.stx_dev_minor);
    st->st_ino32 = static_cast<std::uint32_t>(sx.stx_ino);
    st->st_mode = sx.stx_mode;
    st->st_nlink = sx.stx_nlink;
    st->st_uid = sx.stx_uid;
    st->st_gid = sx.stx_gid;
    st->st_rdev = encode_dev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st->st_size = static_cast<std::int64_t>(sx.stx_size);
    st->st_blksize = sx.stx_blksize;
    st->st_blocks = sx.stx_blocks;
    // The record's times are 32-bit, as on the appliance.
    st->st_atime_sec = static_cast<std::int32_t>(sx.stx_atime.tv_sec);
    st->st_atime_nsec = sx.stx_atime.tv_nsec;
    st->st_mtime_sec = static_cast<std::int32_t>(sx.stx_mtime.tv_sec);
    st->st_mtime_nsec = sx.stx_mtime.tv_nsec;
    st->st_ctime_sec = static_cast<std::int32_t>(sx.stx_ctime.tv_sec);
    st->st_ctime_nsec = sx.stx_ctime.tv_nsec;
    st->st_ino = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME) {
        st->st_crtime_sec = static_cast<std::int32_t>(sx.stx_btime.tv_sec);
        st->st_crtime_nsec = static_cast<std::int32_t>(sx.stx_btime.tv_nsec);
    } else {
        st->st_crtime_sec = 0;
        st->st_crtime_nsec = 0;
    }
    st->st_spare0 = 0;
    st->st_attr = 0;
    st->st_spare1 = 0;
}

// Reads the stand-in attributes through get(name, buffer, size), which is
// getxattr, lgetxattr or fgetxattr bound to the file. A missing or
// malformed attribute leaves the field as statx gave it.
template <class Get>
void fill_attrs(Get get, KEST_STAT *st) {
    unsigned char buf[8];
    if (get(standin::kCrtimeAttr, buf, sizeof buf) == 8) {
        st->st_crtime_sec = static_cast<std::int32_t>(load_le32(buf));
        st->st_crtime_nsec = static_cast<std::int32_t>(load_le32(buf + 4));
    }
    if (get(standin::kAttrBitsAttr, buf, sizeof buf) == 4) st->st_attr = load_le32(buf);
}

constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME;

// The path with each component replaced by the directory entry that matches
// it without regard to case (an exact match wins). Where nothing matches the
// rest is kept as given, so the status call fails as it would.
std::string caseless_path(const char *path) {
    std::string out = path[0] == '/' ? "/" : "";
    const char *p = path;
    while (*p) {
        while (*p == '/') ++p;
        if (!*p) break;
        const char *end = std::strchr(p, '/');
        std::string comp(p, end ? static_cast<std::size_t>(end - p) : std::strlen(p));
        std::string dir = out.empty() ? "." : out;
        std::string candidate = out;
        if (!candidate.empty() && candidate.back() != '/') candidate += '/';
        struct stat ls;
        if (comp == "." || comp == ".." || ::lstat((candidate + comp).c_str(), &ls) == 0) {
            out = candidate + comp;
        } else {
            std::string found;
            if (DIR *d = ::opendir(dir.c_str())) {
                while (struct dirent *e = ::readdir(d)) {
                    if (::strcasecmp(e->d_name, comp.c_str()) == 0) {
                        found = e->d_name;
                        break;
                    }
                }
                ::closedir(d);
            }
            if (found.empty()) return path;
            out = candidate + found;
        }
        p += comp.size();
    }
    if (*path && path[std::strlen(path) - 1] == '/' && out.back() != '/') out += '/';
    return out;
}

int path_stat(const char *path, int flags, KEST_STAT *st, bool follow) noexcept {
    try {
        std::string resolved;
        if (flags & KESTST_IS_CASELESS) {
            resolved = caseless_path(path);
            path = resolved.c_str();
        }
        struct statx sx;
        if (::statx(AT_FDCWD, path, follow ? 0 : AT_SYMLINK_NOFOLLOW, kMask, &sx) != 0) return -1;
        fill(sx, st);
        if (follow)
            fill_attrs([&](const char *n, void *b, std::size_t s) { return ::getxattr(path, n, b, s); }, st);
        else
            fill_attrs([&](const char *n, void *b, std::size_t s) { return ::lgetxattr(path, n, b, s); }, st);
        return 0;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

}  // namespace

int xstat(const char *path, int flags, KEST_STAT *st) noexcept { return path_stat(path, flags, st, true); }

int xlstat(const char *path, int flags, KEST_STAT *st) noexcept {
    return path_stat(path, flags, st, false);
}

int xfstat(int fd, int, KEST_STAT *st) noexcept {
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, kMask, &sx) != 0) return -1;
    fill(sx, st);
    fill_attrs([&](const char *n, void *b, std::size_t s) { return ::fgetxattr(fd, n, b, s); }, st);
    return 0;
}

}  // namespace kest::platform
