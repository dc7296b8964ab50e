#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "copy_internal.h"
#include "kestguard.hpp"
#include "kesttree.hpp"
#include "kesttree_root.hpp"
#include "kestshare.h"

namespace {

int to_external(const char *src, const char *dstArg, int keepSource, const KEST_COPY_OPTIONS *pOpts) {
    const std::string dst = dstArg;
    const std::size_t slash = dst.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "" : dst.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? dst : dst.substr(slash + 1);
    const std::string staging = parent + "/@tmp";
    const std::string place = staging + "/" + leaf;

    const auto staging_failed = [&] {
        KEST_LOG_ERR("Failed to Copy share's data to @tmp: oldpath = %s , newpath = %s, errno=0x%X\n", src, dstArg,
                     static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    };
    // Only root's work lands in the staging area: nobody else may look in.
    // Beside a destination others can write, one already there is theirs:
    // it is moved aside and a fresh one made; from here on it is held.
    const kest::UniqueFd above = kest::tree::open_dir(AT_FDCWD, parent.empty() ? "/" : parent);
    const kest::UniqueFd area = above ? kest::tree::staging_dir(above.get(), "@tmp") : kest::UniqueFd();
    // One left wider by an older system is narrowed.
    if (!area || ::fchmod(area.get(), 0700) != 0) {
        KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
        KEST_LOG_ERR("Failed to mkdir = %s, kesterr=[0x%04X]", staging.c_str(), static_cast<unsigned>(KLIBCErrorGet()));
        return staging_failed();
    }
    // What the staging area holds under the name goes by descriptor.
    const auto clear_place = [&] {
        struct stat st;
        if (::fstatat(area.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        return kest::tree::remove_all(area.get(), leaf.c_str(), st) == 0;
    };
    if (!clear_place()) {
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        KEST_LOG_ERR("Failed to clean share at path : %s, kesterr=[0x%04X]", place.c_str(),
                     static_cast<unsigned>(KLIBCErrorGet()));
        return staging_failed();
    }
    // The source goes only after every entry arrived: a cancel, a failed
    // or an uncopyable entry keeps it.
    bool complete = true;
    const KEST_COPY_OPTIONS &o = kest::sdk::copy::options_of(pOpts);
    if (kest::sdk::copy::copy_directory_at(src, area.get(), leaf.c_str(), place.c_str(), pOpts, &complete) != 0 ||
        !complete || (o.isCancelled && o.isCancelled())) {
        KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
        (void)clear_place();
        KEST_LOG_ERR("Failed to copy share to other volume:%s, szDestPath:%s, kesterr=[0x%04X]", src, place.c_str(),
                     static_cast<unsigned>(KLIBCErrorGet()));
        return staging_failed();
    }

    const auto move_failed = [&] {
        if (!clear_place()) KEST_LOG_ERR("Failed to remove the dir which path = %s and type = [0]", place.c_str());
        KEST_LOG_ERR("Failed to move share's data from @tmp: oldpath = %s , newpath = %s, errno=0x%X\n", src, dstArg,
                     static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    };
    if (SHAREIRemoveDir(dstArg, 0) == -1) {
        KEST_LOG_ERR("Failed to clean share at path : %s, kesterr=[0x%04X]", dstArg,
                     static_cast<unsigned>(KLIBCErrorGet()));
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        return move_failed();
    }
    // A rename from the area held, never a move into a destination that
    // reappeared meanwhile; the mode goes onto the folder renamed.
    kest::UniqueFd placed(::openat(area.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!placed || ::fstat(placed.get(), &st) != 0 || !above ||
        kest::tree::rename_same(area.get(), leaf.c_str(), above.get(), leaf.c_str(), st, RENAME_NOREPLACE) != 0) {
        KEST_SET_ERROR(KLIB_ERR_MOVE_FAILED);
        KEST_LOG_ERR("Failed to change share to other volume:%s, szDestPath:%s, kesterr=[0x%04X]", place.c_str(),
                     dstArg, static_cast<unsigned>(KLIBCErrorGet()));
        return move_failed();
    }
    (void)::fchmod(placed.get(), 0777);
    if (!keepSource && SHAREIRemoveDir(src, 0) == -1)
        KEST_LOG_ERR("Failed to remove the dir which path =%s and type = [0]", src);
    return 0;
}

}  // namespace

extern "C" int KESTCopyDirToExternal(const char *szSrc, const char *szDst, int keepSource,
                                     const KEST_COPY_OPTIONS *pOpts) noexcept {
    if (!szSrc || !szDst || !*szSrc || !*szDst) {
        KEST_LOG_ERR("Parameters error.");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, to_external(szSrc, szDst, keepSource, pOpts));
}
