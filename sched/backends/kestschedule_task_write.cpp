/*
 * Writes or removes one task's section while holding the store lock. The current store text is
 * copied into a new file in a root-owned temporary directory, and the section is set, added or
 * removed there. The result is then read back and published, to the master copy first and the work
 * copy second. Returns 1 when published, 0 when nothing changed, and -1 on error.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "backends_internal.h"
#include "kestcoreptr.hpp"
#include "kestfd.hpp"
#include "kestnoroom.hpp"
#include "kestrewrite.hpp"
#include "kestshared.hpp"

namespace kest::sched {

namespace {

int task_write(long id, const KEST_SCHED_TASK *task) {
    char section[32];
    std::snprintf(section, sizeof section, "%ld", id);
    const kest::RootLock lock(kStoreLock);
    if (!lock.held()) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        KEST_LOG_ERR("Cannot lock the task store. %m");
        return -1;
    }
    // The work copy, filled from the master copy when missing: else the
    // master's other tasks are lost.
    std::string base;
    const int have = store_text(base);
    if (have < 0) return -1;
    // have is 1 when a store exists; with 0 the source stays null and the edit starts from empty
    // text.
    const char *source = have == 1 ? kStoreWork : nullptr;

    // Edited in a directory of root's own, listed for the store's sweep,
    // never at a name in /tmp itself.
    kest::RootTmpDir aside;
    const bool made = aside.make(kStoreTempDir);
    const std::string edit = made ? aside.file("scheduled_tasks") : std::string(kStoreTempDir);
    const char *temp = edit.c_str();
    // O_EXCL with O_NOFOLLOW refuses a name that already exists, or a symlink at it, instead of
    // writing through it.
    kest::UniqueFd fd(made ? ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1);
    if (!fd) {
        KEST_SET_ERROR(kest::tmp_no_room(temp, errno) ? KLIB_ERR_NO_SPACE : KLIB_ERR_OPEN_FAILED);
        if (source)
            KEST_LOG_ERR("Copy sched conf failed. [%s] -> [%s] " KEST_ERR_FMT, source, temp, KEST_ERR_ARGS);
        else
            KEST_LOG_ERR("KLIBCFileTouch [%s] failed. " KEST_ERR_FMT, temp, KEST_ERR_ARGS);
        return -1;
    }
    // From here on, its destructor unlinks the temporary on every return, success included.
    struct TempRemove {
        const char *path;
        ~TempRemove() { ::unlink(path); }
    } remove_temp{temp};
    if (!kest::write_whole(fd.get(), base.data(), base.size()) || ::fchmod(fd.get(), 0644) != 0 ||
        ::close(fd.release()) != 0) {
        KEST_SET_ERROR(kest::tmp_no_room(temp, errno) ? KLIB_ERR_NO_SPACE : KLIB_ERR_WRITE_FAILED);
        KEST_LOG_ERR("Copy sched conf failed. [%s] -> [%s] " KEST_ERR_FMT, source ? source : "", temp, KEST_ERR_ARGS);
        return -1;
    }

    if (task) {
        kest::HashPtr hash(KLIBCSzHashAlloc(1024));
        if (!hash) {
            KEST_LOG_ERR("KLIBCSzHashAlloc failed." KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
        const int converted = KESTSchedTaskToHash(kest::inout(hash), task);
        if (converted < 0) {
            KEST_LOG_ERR("Init hash from task failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
        // A result of 0 is taken to mean the section is not there, so it is added next.
        const int set = KLIBCFileSetSection(temp, section, nullptr, hash.get(), nullptr);
        if (set < 0) {
            KEST_LOG_ERR("Save section [%s] to [%s] failed. " KEST_ERR_FMT, section, temp, KEST_ERR_ARGS);
            return -1;
        }
        if (set == 0 && KLIBCFileAddSection(temp, section, hash.get(), nullptr) < 0) {
            KEST_LOG_ERR("Add section [%s] to [%s] failed. " KEST_ERR_FMT, section, temp, KEST_ERR_ARGS);
            return -1;
        }
    } else {
        // Removing a task from an empty store changes nothing, so there is nothing to publish.
        if (!source) return 0;
        const int removed = KLIBCFileRemoveSection(temp, section);
        // 0 likewise means the section was absent, and nothing is published.
        if (removed == 0) return 0;
        if (removed < 0) {
            KEST_LOG_ERR("KLIBCFileRemoveSection [%s] from [%s] failed." KEST_ERR_FMT, section, temp, KEST_ERR_ARGS);
            return -1;
        }
    }

    std::string text;
    // store_read_file also refuses the temporary unless it is root's own regular file.
    if (!store_read_file(temp, text)) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        KEST_LOG_ERR("Copy sched conf failed. [%s] -> [%s] " KEST_ERR_FMT, temp, kStoreMaster, KEST_ERR_ARGS);
        return -1;
    }
    // The master goes first: if a writer is killed between the two, store_text finds the work copy
    // older and fills it again from the master.
    for (const char *dest : {kStoreMaster, kStoreWork}) {
        if (!store_publish(text, dest)) {
            KEST_LOG_ERR("Copy sched conf failed. [%s] -> [%s] " KEST_ERR_FMT, temp, dest, KEST_ERR_ARGS);
            return -1;
        }
    }
    return 1;
}

}  // namespace

int kestschedule_task_write(long id, const KEST_SCHED_TASK *pTask) noexcept {
    return KEST_GUARDED(-1, task_write(id, pTask));
}

}  // namespace kest::sched
