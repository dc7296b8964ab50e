// The back ends' operations, reached through the registry. Not installed.
#pragma once

#include "kestsched.h"
#include "sched_internal.h"

namespace kest::sched {

// ---- The schedule back end ("kestschedule", id -2) ----
int kestschedule_init(const char *szName, KEST_SCHED_BACKEND *pBackend) noexcept;
int kestschedule_get_default(KEST_SCHED_TASK *pTask) noexcept;
int kestschedule_id_alloc(long *pID) noexcept;
int kestschedule_create(KEST_SCHED_TASK *pTask) noexcept;
int kestschedule_edit(KEST_SCHED_TASK *pTask) noexcept;
int kestschedule_delete(long id) noexcept;
int kestschedule_sync() noexcept;
int kestschedule_run(KEST_SCHED_TASK *pTask, int *pStatusCode, char *szComment, int cbComment) noexcept;
// The task store.
int kestschedule_task_write(long id, const KEST_SCHED_TASK *pTask) noexcept;
int kestschedule_get_by_id(long id, KEST_SCHED_TASK *pTask) noexcept;
int kestschedule_list(KEST_SCHED_TASK **pTaskList, int (*filter)(KEST_SCHED_TASK *)) noexcept;

// The store's files. The temporary is made by mkstemp from kStoreTemp
// followed by "XXXXXX"; older releases used kStoreTemp and the pid.
inline constexpr const char kStoreMaster[] = KEST_SCHED_STORE_MASTER;
inline constexpr const char kStoreWork[] = KEST_SCHED_STORE_WORK;
inline constexpr const char kStoreTemp[] = "/tmp/scheduled_tasks.tmp.";
// The runner's path older releases wrote into the cron table.
inline constexpr const char kOldRunner[] = "/tmp/kestschedtask";

// 1 when path is a file the store may trust: a regular file of root's, not
// writable by group or others; 0 when it does not exist; -1 (logged) when
// something else is there.
int store_file_trusted(const char *path) noexcept;

// ---- The auto-power back end ("kestautopower", id -3) ----
int kestautopower_init(const char *szName, KEST_SCHED_BACKEND *pBackend) noexcept;
int kestautopower_get_default(KEST_SCHED_TASK *pTask) noexcept;
int kestautopower_owns_id(long id) noexcept;
int kestautopower_get_by_id(long id, KEST_SCHED_TASK *pTask) noexcept;
int kestautopower_list(KEST_SCHED_TASK **pTaskList, int (*filter)(KEST_SCHED_TASK *)) noexcept;
int kestautopower_create(KEST_SCHED_TASK *pTask) noexcept;
int kestautopower_edit(KEST_SCHED_TASK *pTask) noexcept;
int kestautopower_delete(long id) noexcept;
int kestautopower_sync() noexcept;
int kestautopower_run(KEST_SCHED_TASK *pTask, int *pStatusCode, char *szComment, int cbComment) noexcept;

}  // namespace kest::sched
