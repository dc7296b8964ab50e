/*
 * Copies a directory tree either to a path or into an already open destination folder. Before
 * copying, it classifies the filesystem of the source and of the destination's folder. copy_tree
 * runs with the umask cleared, so the modes it asks for are not masked, and the old umask is put
 * back afterwards. The share-tree variants ask copy_tree to include specials and to report
 * completeness, and they turn a copy that is not whole into a failure. The C entry point passes no
 * completeness flag and does not include specials.
 */
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "copy_internal.h"
#include "copy_share_tree.h"
#include "kestfs.h"
#include "kestguard.hpp"
#include "kesttree.hpp"

namespace {

// A path inside a share: "/volume..." with at least volume, share and one
// more component.
int below_share(const char *src) {
    // Any path beginning "/volume" counts as a volume path. For example, "/volume1/share/dir" has
    // three components and returns 1, while "/volume1/share" has two and returns 0.
    if (std::strncmp(src, "/volume", 7) != 0) return 0;
    int parts = 0;
    bool in = false;
    for (const char *p = src; *p; ++p) {
        // A slash only ends a component, so a doubled slash adds no extra count.
        if (*p == '/') in = false;
        else if (!in) {
            in = true;
            ++parts;
        }
    }
    return parts >= 3 ? 1 : 0;
}

std::string parent_of(const std::string &p) {
    const std::size_t slash = p.rfind('/');
    // For example, "a" gives ".", "/a" gives "/", and "/x/y" gives "/x".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

// A share tree's copy is whole or failed: what did not arrive fails it,
// unless the caller cancelled.
int whole_or_failed(int rc, bool complete, const KEST_COPY_OPTIONS *pOpts, const char *src, const char *dst) {
    if (rc != 0 || complete) return rc;
    // A cancelled copy that is not whole is reported as success, not as a failure.
    if (pOpts && pOpts->isCancelled && pOpts->isCancelled()) return 0;
    KEST_LOG_ERR("Copy of [%s] to [%s] is not whole", src, dst);
    KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
    return -1;
}

}  // namespace

namespace kest::sdk::copy {

int copy_directory(const char *src, const char *dst, const KEST_COPY_OPTIONS *pOpts, bool *complete, bool specials) {
    if (!src || !dst) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const int srcType = fs_type_logged(src);
    if (srcType < 0) return -1;
    // The destination itself need not exist yet, so its filesystem type is taken from its parent
    // folder.
    const std::string dir = parent_of(dst);
    const int dstType = fs_type_logged(dir.c_str());
    if (dstType < 0) return -1;
    // umask is process-wide, so it stays cleared until copy_tree returns.
    const mode_t old = ::umask(0);
    const int rc = copy_tree(src, dst, pOpts, srcType, dstType, below_share(src), complete, specials);
    ::umask(old);
    return rc;
}

int copy_directory_at(const char *src, int dstDir, const char *dstName, const char *dst,
                      const KEST_COPY_OPTIONS *pOpts, bool *complete, bool specials) {
    if (!src || !dst || !dstName) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const int srcType = fs_type_logged(src);
    if (srcType < 0) return -1;
    // The open folder's filesystem type is looked up through the path that fd_path gives for it.
    const int dstType = fs_type_logged(kest::tree::fd_path(dstDir).c_str());
    if (dstType < 0) return -1;
    const mode_t old = ::umask(0);
    const int rc = copy_tree_at(src, dstDir, dstName, dst, pOpts, srcType, dstType, below_share(src), complete, specials);
    ::umask(old);
    return rc;
}

int copy_share_tree(const char *src, const char *dst, const KEST_COPY_OPTIONS *pOpts) {
    // Starts true, so it stays true unless the tree copy clears it.
    bool complete = true;
    const int rc = KEST_GUARDED(-1, copy_directory(src, dst, pOpts, &complete, true));
    return whole_or_failed(rc, complete, pOpts, src, dst);
}

int copy_share_tree(const char *src, int dstDir, const char *dstName, const char *dst,
                    const KEST_COPY_OPTIONS *pOpts) {
    bool complete = true;
    const int rc = KEST_GUARDED(-1, copy_directory_at(src, dstDir, dstName, dst, pOpts, &complete, true));
    return whole_or_failed(rc, complete, pOpts, src, dst);
}

}  // namespace kest::sdk::copy

extern "C" int KESTCopyFileCopyDirectory(const char *szSrc, const char *szDst, const KEST_COPY_OPTIONS *pOpts) noexcept {
    return KEST_GUARDED(-1, kest::sdk::copy::copy_directory(szSrc, szDst, pOpts, nullptr));
}
