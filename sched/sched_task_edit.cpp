#include <memory>

#include "kesterrorkeep.hpp"
#include "kestmem.hpp"
#include "sched_internal.h"

using namespace kest::sched;

extern "C" int KESTSchedTaskEdit(KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    std::unique_ptr<KEST_SCHED_TASK, kest::core::MemFree> stored(
        static_cast<KEST_SCHED_TASK *>(kest::core::mem_calloc(1, sizeof(KEST_SCHED_TASK))));
    if (!stored) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (KESTSchedTaskGetById(pTask->id, stored.get()) < 0) {
        KEST_LOG_ERR("get task failed. id:[%ld] " KEST_ERR_FMT, static_cast<long>(pTask->id), KEST_ERR_ARGS);
        return -1;
    }
    // The task lives in the back end that found it; editing it in another
    // would store a second task under the same id shadowing the first.
    if (stored->backend != pTask->backend) {
        KEST_LOG_ERR("Task [%ld] belongs to backend [%d], not to [%d]", static_cast<long>(pTask->id),
                     stored->backend, pTask->backend);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    std::unique_ptr<KEST_SCHED_PLUGIN_CTX, kest::core::MemFree> ctx(
        static_cast<KEST_SCHED_PLUGIN_CTX *>(kest::core::mem_calloc(1, sizeof(KEST_SCHED_PLUGIN_CTX))));
    if (!ctx) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int ret = -1;
    if (KESTSchedTaskPluginInit(ctx.get(), "task_edit", stored.get(), pTask) == 0) {
        if (KESTSchedTaskPluginRun(KEST_PLUGIN_PRE, ctx.get()) < 0) KEST_LOG_ERR("Fail to execute task plugin (PRE)");
        ret = dispatch_by_backend(Op::Edit, pTask);
    }
    // The edit's own error is what the caller gets.
    kest::diag::ErrorStateKeep keep;
    if (ret >= 0) keep.drop();
    ctx->result = ret;
    if (KESTSchedTaskPluginRun(KEST_PLUGIN_POST, ctx.get()) < 0) KEST_LOG_ERR("Fail to execute task plugin (POST)");
    KESTSchedTaskPluginExit(ctx.get());
    return ret;
}
