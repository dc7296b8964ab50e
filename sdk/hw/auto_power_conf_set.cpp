/*
 * Rewrites the power schedule file with one section replaced. Writers take turns on a separate
 * flock'd lock file, and the untouched section is read back through KESTAutoPowerConfGet. Both
 * sections are then written, power-on first, into a new file by kest::atomic_rewrite, and the
 * returned count covers both.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "hw_internal.h"
#include "kestrewrite.hpp"

using namespace kest::sdk::hw;

namespace {

// Writers take turns on this lock; the file itself is replaced by rename,
// so it cannot carry one.
constexpr char kLockFile[] = "/tmp/lock/lock_power_sched";

// Reverses the reader's unpack, masking each field first: enabled 1, weekdays 127, hour 7 and
// minute 30 pack to 25102110, while an hour of 40 would keep only 40 & 0x1F = 8.
long pack(const KEST_POWER_SCHED &s) {
    return static_cast<long>(s.enabled & 0x1) << 24 | static_cast<long>(s.weekdays & 0x7F) << 16 |
           static_cast<long>(s.hour & 0x1F) << 8 | (s.minute & 0x3F);
}

// Blocks until the exclusive lock is held, retrying flock when a signal interrupts it; the lock
// lasts as long as the returned descriptor stays open.
kest::UniqueFd writer_lock() {
    if (KLIBCFileLockCheckDir() != 0) return {};
    kest::UniqueFd fd(::open(kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return {};
    }
    int rc;
    while ((rc = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return {};
    }
    return fd;
}

}  // namespace

extern "C" int KESTAutoPowerConfSet(int which, int count, const KEST_POWER_SCHED *pEntries) noexcept {
    KEST_CHECK_ARG(which == 0 || which == 1, -1);
    KEST_CHECK_ARG(0 <= count && count <= KEST_POWER_SCHED_MAX, -1);
    KEST_CHECK_ARG(count == 0 || pEntries != nullptr, -1);
    const kest::UniqueFd lock = writer_lock();
    if (!lock) return -1;

    KEST_POWER_SCHED other[KEST_POWER_SCHED_MAX];
    // The other section is read while the lock is held, so another writer's change to it is kept;
    // a missing or unreadable section is written back empty.
    int other_count = KESTAutoPowerConfGet(1 - which, KEST_POWER_SCHED_MAX, other);
    if (other_count < 0) other_count = 0;
    const KEST_POWER_SCHED *sections[2] = {pEntries, other};
    int counts[2] = {count, other_count};
    // sections[0] must hold the power-on entries, in the file order that kPowerSections gives.
    if (which == 1) {
        std::swap(sections[0], sections[1]);
        std::swap(counts[0], counts[1]);
    }

    struct stat st {};
    // An existing file keeps its owner and mode; a new one is created with mode 0644.
    const kest::RewriteOwner owner = ::stat(KEST_POWER_SCHED_FILE, &st) == 0
                                         ? kest::RewriteOwner::keep_target()
                                         : kest::RewriteOwner::given(static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0644);
    const kest::RewriteStatus rs = kest::atomic_rewrite(KEST_POWER_SCHED_FILE, owner, [&](FILE *f) {
        for (int s = 0; s < 2; ++s) {
            std::fprintf(f, "[%s]\n", kPowerSections[s]);
            for (int i = 0; i < counts[s]; ++i) std::fprintf(f, "%ld\n", pack(sections[s][i]));
        }
        return true;
    });
    if (!rs.ok()) {
        // Maps the failing rewrite step to an error code: creating the temporary file or its
        // stream, the rename, or else the write.
        KEST_SET_ERROR(rs.step == kest::RewriteStep::kTemp || rs.step == kest::RewriteStep::kStream
                           ? KLIB_ERR_OPEN_FAILED
                       : rs.step == kest::RewriteStep::kRename ? KLIB_ERR_RENAME_FAILED
                                                               : KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    return counts[0] + counts[1];
}
