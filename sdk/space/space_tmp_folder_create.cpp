#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kestshared.hpp"
#include "space_internal.h"

namespace kest::sdk::space {

namespace {

TmpDir looked() {
    struct stat st;
    if (::lstat(kTmpDir, &st) != 0) return errno == ENOENT ? TmpDir::kAbsent : TmpDir::kUntrusted;
    // Build-state files here decide what the enumeration deletes and the map
    // decides what every space operation acts on: only a directory of root's
    // (or of this process's own user) that nobody else may write will do.
    if (!kest::shared_dir_trusted(st)) return TmpDir::kUntrusted;
    return TmpDir::kTrusted;
}

}  // namespace

TmpDir tmp_dir_state() {
    const TmpDir seen = looked();
    if (seen != TmpDir::kUntrusted || ::geteuid() != 0) return seen;
    // Whoever made the name first must not stop root's readers and writers:
    // what is there goes aside whole and root's own directory takes its place.
    return kest::shared_dir_claim(kTmpDir, 0755) ? TmpDir::kTrusted : TmpDir::kUntrusted;
}

bool tmp_dir_refused() {
    if (tmp_dir_state() != TmpDir::kUntrusted) return false;
    KEST_LOG_ERR("'/tmp/space' is not a directory of root's that only root may write: refused");
    KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
    return true;
}

}  // namespace kest::sdk::space

using namespace kest::sdk::space;

extern "C" int KESTSpaceTmpFolderCreate(void) noexcept {
    if (::geteuid() == 0) {
        // Nearly always there already: the claim looks before it locks.
        if (kest::shared_dir_claim(kTmpDir, 0755)) return 0;
        KEST_LOG_ERR("Failed to mkdir : /tmp/space , errno=%m");
        KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
        return -1;
    }
    // Nearly always there already: one look comes before any making.
    if (looked() == TmpDir::kTrusted) return 0;
    if (::mkdir(kTmpDir, 0755) == 0) {
        // The mode is set, not left to the caller's file-creation mask.
        if (::chmod(kTmpDir, 0755) != 0) {
            KEST_LOG_ERR("Failed to mkdir : /tmp/space , errno=%m");
            KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
            return -1;
        }
    } else if (errno != EEXIST) {
        KEST_LOG_ERR("Failed to mkdir : /tmp/space , errno=%m");
        KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
        return -1;
    }
    return tmp_dir_refused() ? -1 : 0;
}
