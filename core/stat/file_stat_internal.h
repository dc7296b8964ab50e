// What the extended status operations share: the platform's calls and the
// rule that fills in an unset creation time.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

#include "internal.h"
#include "kestplatform/file_stat.hpp"
#include "kesttree.hpp"

namespace kest::core {

// The caller's path for the calls that take only a path (remove, rename,
// unlink, the times, the touch): its folder held as
// kest::tree::resolve_named resolves it, so that no link others put on the
// way is followed; the last component followed only by the same rule, and
// only when follow. get() is null, with errno, when it cannot be resolved.
class HeldPath {
public:
    explicit HeldPath(const char *path, bool follow = false) : n_(kest::tree::resolve_named(path, !follow)) {
        if (n_.dir) p_ = kest::tree::named_path(n_, path);
    }
    const char *get() const { return n_.dir ? p_.c_str() : nullptr; }
    const kest::tree::Named &named() const { return n_; }

private:
    kest::tree::Named n_;
    std::string p_;
};

struct StatTime {
    std::int32_t sec;
    std::uint32_t nsec;
};

inline bool stat_time_before(StatTime a, StatTime b) {
    return a.sec < b.sec || (a.sec == b.sec && a.nsec < b.nsec);
}

// The code a failed remove, rename or unlink leaves, by its errno.
inline int path_call_code(int err, int other) {
    if (err == ENOENT || err == ENOTDIR) return KLIB_ERR_NO_SUCH_FILE;
    if (err == EACCES || err == EPERM) return KLIB_ERR_ACCESS_DENIED;
    if (err == EFAULT) return KLIB_ERR_INVALID_ARG;
    return other;
}

inline bool stat_time_unset(std::int32_t sec) { return sec == 0 || sec == -1; }

// KESTST_FILL_CREATE_TIME: an unset creation time becomes the earliest of the
// access, modification and change times (ties keep that order), or, when
// that one is unset too, the earlier of the change and modification times.
inline void stat_fill_create_time(KEST_STAT *st) {
    if (!stat_time_unset(st->st_crtime_sec)) return;
    const StatTime a{st->st_atime_sec, st->st_atime_nsec};
    const StatTime m{st->st_mtime_sec, st->st_mtime_nsec};
    const StatTime c{st->st_ctime_sec, st->st_ctime_nsec};
    StatTime t = a;
    if (stat_time_before(m, t)) t = m;
    if (stat_time_before(c, t)) t = c;
    if (stat_time_unset(t.sec)) t = stat_time_before(c, m) ? c : m;
    st->st_crtime_sec = t.sec;
    st->st_crtime_nsec = static_cast<std::int32_t>(t.nsec);
}

}  // namespace kest::core
