// The back ends' operations, reached through the registry. Not installed.
#pragma once

#include <string>
#include <string_view>

#include "kestrewrite.hpp"
#include "kestrootlock.hpp"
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

// The store's files. The edited copy and the work copy's temporary are
// written in a RootTmpDir "<kStoreTempDir>.<pid>.XXXXXX" (older releases
// used mkstemp names in /tmp itself).
inline constexpr const char kStoreMaster[] = KEST_SCHED_STORE_MASTER;
inline constexpr const char kStoreWork[] = KEST_SCHED_STORE_WORK;
inline constexpr const char kStoreTempDir[] = "/tmp/scheduled_tasks.tmp";
// The runner's path older releases wrote into the cron table.
inline constexpr const char kOldRunner[] = "/tmp/kestschedtask";

// The lock (kest::RootLock) every change of the store holds from its id
// allocation to its cron sync; taken before kest::kCrontabLock.
inline constexpr const char kStoreLock[] = "kestsched";

// 1 when path is a file the store may trust: a regular file of root's, not
// writable by group or others; 0 when it does not exist; -1 (logged) when
// something else is there.
int store_file_trusted(const char *path) noexcept;
// The whole of a trusted store file (root's, not writable by others), read
// without following a link.
bool store_read_file(const char *path, std::string &out) noexcept;
// Publishes text over one copy by atomic rewrite, root's and 0644.
bool store_publish(const std::string &text, const char *dest) noexcept;
// Removes temporaries that killed writers left beside both copies; only
// the holder of kStoreLock may call it.
void store_temps_sweep() noexcept;
// The store's text: the work copy, first filled from the master copy when
// it is missing or not to be trusted. 1, 0 (no store: text empty) or -1.
int store_text(std::string &text) noexcept;
// Calls f(name, hash) for every section header of a store's text in file
// order with the pairs of the first section of that name (hash NULL when
// they could not be read), as KLIBCFileEnumSection and KLIBCFileGetSection
// read them, in one pass. f returns 1 to go on, 0 to stop, -1 to fail.
// 0, or -1.
using StoreSectionFn = kest::FunctionRef<int(const char *, const KLIB_SZ_HASH *)>;
int store_each_section(std::string_view text, const StoreSectionFn &f) noexcept;
// The tasks of a store's text appended to *pTaskList (last section first),
// as kestschedule_list gives them. Their number, or -1.
int store_tasks(std::string_view text, KEST_SCHED_TASK **pTaskList, int (*filter)(KEST_SCHED_TASK *)) noexcept;
// The first id free in a list of the store's tasks.
long schedule_id_free(const KEST_SCHED_TASK *list) noexcept;
// Rewrites the scheduler's cron lines from the store's tasks in list
// (sorted by id on the way).
int schedule_sync_tasks(KEST_SCHED_TASK **list) noexcept;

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
