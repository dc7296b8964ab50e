// The registry of back ends and the dispatch by a task's back-end id.
#include "sched_internal.h"

namespace kest::sched {

// A function-local static, so the one registry exists on first use, zero-filled (count 0, not
// initialised) until KESTSchedBackendInit fills it.
Registry &registry() noexcept {
    static Registry r{};
    return r;
}

// Searches only the filled slots and returns the first with the id; it runs no init, so before
// KESTSchedBackendInit it returns NULL for every id.
const KEST_SCHED_BACKEND *backend_of(int id) noexcept {
    Registry &r = registry();
    for (int i = 0; i < r.count; ++i)
        if (r.slots[i].id == id) return &r.slots[i];
    return nullptr;
}

int dispatch_by_backend(Op op, KEST_SCHED_TASK *t) noexcept {
    const char *word = op == Op::Create ? "create" : op == Op::Edit ? "edit" : "get_default";
    if (KESTSchedBackendInit() < 0) {
        KEST_LOG_ERR("Init backend failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    Registry &r = registry();
    for (int i = 0; i < r.count; ++i) {
        const KEST_SCHED_BACKEND &b = r.slots[i];
        if (b.id != t->backend) continue;
        // A slot whose id matches but lacks this operation is skipped, so a later slot with the
        // same id may still serve it; the first slot that has it decides the result, failure
        // included.
        int (*fn)(KEST_SCHED_TASK *) = op == Op::Create ? b.create : op == Op::Edit ? b.edit : b.get_default;
        if (!fn) continue;
        const int ret = fn(t);
        if (ret < 0)
            KEST_LOG_ERR("Failed to %s for backend [%ld] id:[%ld] " KEST_ERR_FMT, word, static_cast<long>(i),
                         static_cast<long>(t->id), KEST_ERR_ARGS);
        return ret;
    }
    KEST_LOG_ERR("No %s backend (%ld) is found for task [%ld] ", word, static_cast<long>(t->backend),
                 static_cast<long>(t->id));
    KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
    return -1;
}

}  // namespace kest::sched
