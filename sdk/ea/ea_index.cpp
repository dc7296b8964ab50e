/*
 * Tells the file indexer about a change to a path, for the C entry KESTEAIndex. ea_index
 * normalises the paths through the index calls, picks the indexer's option from the mode, and
 * checks that each path reaches a file or folder through no link. It then starts the indexer in a
 * detached grandchild. Without indexing support, or for a path that cannot be normalised or is not
 * indexed, it does nothing and returns 0.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ea_internal.h"
#include "kestguard.hpp"
#include "kestrun.hpp"
#include "kesttree_root.hpp"

using namespace kest::sdk::ea;

namespace {

int exec_indexer(const std::vector<std::string> &args) {
    // Only the first three arguments are passed; the list ends at the first null.
    const char *a[3] = {nullptr, nullptr, nullptr};
    for (std::size_t i = 0; i < args.size() && i < 3; ++i) a[i] = args[i].c_str();
    const int rc = KLIBCProcExec(kIndexer, a[0], a[1], a[2], nullptr);
    if (rc < 0) KEST_LOG_FN_SPACED(LOG_ERR, "KESTEAIndex", "Failed to run exec. (%s)", kIndexer);
    return rc;
}

int ea_index(const char *path, const char *other, int mode) {
    const IndexCalls &ix = index_calls();
    if (!ix.KESTIndexMediaIndexIsSupported() || !path) return 0;
    char n[4095];
    if (!ix.KESTIndexPathNormalize(path, n, sizeof n)) return 0;
    std::vector<std::string> args;
    // The caller's spelling of each path given to the indexer.
    std::vector<const char *> given;
    // Mode 4 is a rename from other to path. The option used depends on whether each end is
    // indexed and which end is in recycle.
    if (mode == 4) {
        if (!other) {
            KEST_LOG_FN_SPACED(LOG_ERR, "KESTEAIndex", "Require both old and new names.");
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return -1;
        }
        char o[4095];
        if (!ix.KESTIndexPathNormalize(other, o, sizeof o)) return 0;
        int newRecycle = 0, oldRecycle = 0;
        const int newIndexed = ix.KESTIndexMediaPathCheck(n, &newRecycle);
        const int oldIndexed = ix.KESTIndexMediaPathCheck(o, &oldRecycle);
        if (!newIndexed && !oldIndexed) return 0;
        struct stat st;
        // Moving into recycle: only the old path matters. It is dropped with -D when the new path
        // is a folder and with -d otherwise.
        if (newRecycle) {
            if (!oldIndexed) return 0;
            args = {::stat(n, &st) == 0 && S_ISDIR(st.st_mode) ? "-D" : "-d", o};
            given = {other};
        } else if (oldRecycle) {
            if (!newIndexed) return 0;
            args = {"-A", n};
            given = {path};
        } else {
            // An ordinary rename passes the new path, then the old one.
            args = {"-N", n, o};
            given = {path, other};
        }
    } else {
        // Modes 1, 2, 3 and 7 map to -a, -d, -A and -D. Any other mode, or an unindexed path, does
        // nothing.
        const char *opt = mode == 1 ? "-a" : mode == 2 ? "-d" : mode == 3 ? "-A" : mode == 7 ? "-D" : nullptr;
        if (!opt || !ix.KESTIndexMediaPathCheck(n, nullptr)) return 0;
        args = {opt, n};
        given = {path};
    }
    // The indexer records the paths as the files' names, so it gets paths,
    // and only ones that reach a file or folder of the share through no
    // link.
    for (std::size_t i = 1; i < args.size(); ++i)
        if (!kest::tree::path_for_peer(args[i].c_str(), given[i - 1])) {
            KEST_LOG_FN_SPACED(LOG_ERR, "KESTEAIndex", "%s is no file or folder reached through no link: not indexed. (%s)",
                               args[i].c_str(), std::strerror(errno));
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return -1;
        }
    // The indexer runs detached: a child starts it and leaves at once, so
    // nobody here waits for the indexer.
    const kest::Result first = kest::run(kest::Call{[&] {
        kest::Child worker = kest::spawn(kest::Call{[&] { return exec_indexer(args) < 0 ? 1 : 0; }});
        if (worker.pid() < 0) return 1;
        worker.release();
        return 0;
    }});
    // If the detached start failed, the error is set and the indexer is run directly from here
    // instead; 0 is still returned.
    if (!first.exited() || first.exit_code() != 0) {
        KEST_SET_ERROR(KLIB_ERR_FORK_FAILED);
        exec_indexer(args);
    }
    return 0;
}

}  // namespace

extern "C" int KESTEAIndex(const char *szPath, const char *szOther, int mode) noexcept {
    return KEST_GUARDED(-1, ea_index(szPath, szOther, mode));
}
