#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "kestshared.hpp"

namespace kest {

namespace {

std::atomic<bool> g_missing{false};

int rename2(const char *from, const char *to, unsigned flags) {
    if (g_missing.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

bool unsupported(int err) { return err == ENOSYS || err == EINVAL; }

// Each round is atomic; only a name that comes and goes between the two
// calls of one round sends it to the next.
constexpr int kRounds = 64;

bool plain_rename(const char *from, const char *path, std::string *displaced) {
    struct stat own;
    if (::lstat(from, &own) != 0) return false;
    for (int round = 0; round < kRounds; ++round) {
        // Replaces a non-directory (a directory: an empty one) in one step.
        if (::rename(from, path) == 0) return true;
        const int err = errno;
        if (err != EISDIR && err != ENOTDIR && err != ENOTEMPTY && err != EEXIST) return false;
        std::string aside;
        if (!shared_name_aside(path, &aside)) {
            if (errno == ENOTDIR || errno == EISDIR) continue;  // changed kind meanwhile
            return false;
        }
        if (displaced && !aside.empty()) *displaced = aside;
    }
    errno = EEXIST;
    return false;
}

}  // namespace

namespace test {
void set_rename_exchange_missing(bool missing) { g_missing.store(missing, std::memory_order_relaxed); }
}  // namespace test

bool shared_name_exchange(const char *from, const char *path, std::string *displaced) {
    if (displaced) displaced->clear();
    for (int round = 0; round < kRounds; ++round) {
        if (rename2(from, path, RENAME_EXCHANGE) == 0) {
            if (displaced) *displaced = from;
            return true;
        }
        int err = errno;
        if (err == ENOENT) {
            // Nothing at the name (or from is gone, which this says too).
            if (rename2(from, path, RENAME_NOREPLACE) == 0) return true;
            err = errno;
            if (err == EEXIST) continue;
        }
        if (unsupported(err)) return plain_rename(from, path, displaced);
        errno = err;
        return false;
    }
    errno = EEXIST;
    return false;
}

}  // namespace kest
