/*
 * Appends one change line to the file-index queue of the share holding a path. KESTIndexFindexAdd
 * checks the support flag and the arguments. findex_add then makes both paths absolute and lets
 * plan_queue_line build the line, with share_info choosing the share. Finally it looks up that
 * share's queue and appends the line, dropping the kept error state only when this fails.
 */
#include "index_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::index;

namespace {

std::optional<ShareInfo> share_info(const std::string &path) {
    SharePtr s = share_by_path(path);
    if (!s) return std::nullopt;
    return ShareInfo{s->szName, s->szPath, s->attr};
}

int findex_add(const char *path, const char *old, int mode) {
    const std::string abs = absolute_path(path);
    const std::string oldAbs = old ? absolute_path(old) : std::string();
    const QueuePlan plan = plan_queue_line(abs, old ? oldAbs.c_str() : nullptr, mode, share_info);
    if (plan.code) {
        KEST_SET_ERROR(plan.code);
        return -1;
    }
    // An empty line with no code comes from a mode the plan writes nothing for, and counts as
    // done.
    if (plan.line.empty()) return 0;
    char queue[4096];
    if (KESTShareFindexQueuePathGet(plan.share.name.c_str(), queue, sizeof queue) < 0) return -1;
    // For a re-index, append_queue_line writes nothing when an "R:" line already waits in the
    // queue or its companion.
    return append_queue_line(queue, plan.line, mode == KEST_FINDEX_REINDEX);
}

}  // namespace

extern "C" void KESTIndexFindexAdd(const char *szPath, const char *szOld, int mode) noexcept {
    if (!flag(kFileIndex)) {
        KEST_SET_ERROR(KLIB_ERR_NOT_SUPPORTED);
        return;
    }
    if (!szPath || (mode == KEST_FINDEX_RENAME && !szOld)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return;
    }
    // Its callers go on whatever it does: an append, or a re-index already
    // waiting, leaves their error state as it was.
    ErrorKeep keep;
    if (KEST_GUARDED(-1, findex_add(szPath, szOld, mode)) != 0) keep.drop();
}
