#include "kesterrorkeep.hpp"
#include "sched_internal.h"

using namespace kest::sched;

extern "C" int KESTSchedTaskCreate(KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    const int ret = dispatch_by_backend(Op::Create, pTask);
    if (ret >= 0 || backend_of(pTask->backend) != nullptr || !registry().initialised) return ret;
    // No back end has the task's id: the watchers hear of the failed
    // creation, and the caller still finds the lookup's error.
    const kest::diag::ErrorStateKeep keep;
    KEST_SCHED_PLUGIN_CTX ctx{};
    if (KESTSchedTaskPluginInit(&ctx, "task_create", nullptr, pTask) == 0) {
        ctx.result = -1;
        if (KESTSchedTaskPluginRun(KEST_PLUGIN_POST, &ctx) < 0) KEST_LOG_ERR("Fail to execute task plugin (POST)");
        KESTSchedTaskPluginExit(&ctx);
    }
    return -1;
}
