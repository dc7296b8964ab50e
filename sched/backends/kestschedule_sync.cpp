#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "backends_internal.h"
#include "kestcrontab.h"
#include "kestfd.hpp"
#include "kestrewrite.hpp"

namespace kest::sched {

namespace {

// The cron line of one task (without its newline).
std::string cron_line(const KEST_SCHED_TASK &t) {
    char buf[8192];
    int n;
    if (t.repeatHour != 0) {
        int times[24];
        const int count = task_run_times(t, times);
        std::string hours;
        for (int i = 0; i < count; ++i) hours += (i ? "," : "") + std::to_string(times[i] / 100);
        n = std::snprintf(buf, sizeof buf, "%u\t%s\t", t.runMin, hours.c_str());
    } else {
        n = std::snprintf(buf, sizeof buf, "%u\t%u\t", t.runMin, t.runHour);
    }
    std::string line(buf, static_cast<std::size_t>(n));
    switch (t.type) {
    case KEST_SCHED_TYPE_ONCE:
    case KEST_SCHED_TYPE_YEARLY:
        n = std::snprintf(buf, sizeof buf, "%u\t%u\t*\t", t.startDay, t.startMonth);
        break;
    case KEST_SCHED_TYPE_WEEKLY: {
        std::string days;
        for (int d = 0; d < 7; ++d)
            if (week_day_set(t, d)) days += (days.empty() ? "" : ",") + std::to_string(d);
        n = std::snprintf(buf, sizeof buf, "*\t*\t%s\t", days.c_str());
        break;
    }
    case KEST_SCHED_TYPE_MONTHLY:
        n = std::snprintf(buf, sizeof buf, "%u\t*\t*\t", t.startDay);
        break;
    default:
        n = std::snprintf(buf, sizeof buf, "*\t*\t*\t");
        break;
    }
    line.append(buf, static_cast<std::size_t>(n));
    n = std::snprintf(buf, sizeof buf, "root\t%s --run id=%ld", KEST_SCHED_TASK_RUNNER, static_cast<long>(t.id));
    line.append(buf, static_cast<std::size_t>(n));
    return line;
}

int sync() {
    KEST_SCHED_TASK *list = nullptr;
    struct ListFree {
        KEST_SCHED_TASK **l;
        ~ListFree() { KESTSchedTaskListFree(l); }
    } free_list{&list};
    if (kestschedule_list(&list, nullptr) < 0) {
        KEST_LOG_ERR("get task list failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        KEST_LOG_ERR("sync task list failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    if (KESTSchedTaskListSort(&list, "id", 1) < 0) {
        KEST_LOG_ERR("failed to sort task list. " KEST_ERR_FMT, KEST_ERR_ARGS);
        KEST_LOG_ERR("sync task list failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    auto fail = [](int code) {
        if (code) KEST_SET_ERROR(code);
        KEST_LOG_ERR("sync task list failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    };
    kest::UniqueFile in(std::fopen(KEST_CRONTAB_FILE, "re"));
    if (!in) return fail(KLIB_ERR_OPEN_FAILED);
    struct stat st {};
    if (::fstat(::fileno(in.get()), &st) != 0) return fail(KLIB_ERR_STAT_FAILED);
    if (S_ISDIR(st.st_mode)) return fail(KLIB_ERR_OPEN_FAILED);
    kest::AtomicFile out;
    if (!out.open(KEST_CRONTAB_FILE).ok()) return fail(KLIB_ERR_OPEN_FAILED);
    FILE *o = out.stream();
    // Other programs' lines stay as they are, in their order; ours (under
    // the runner's path now or under the one older releases used) are made
    // again after them.
    char *line = nullptr;
    std::size_t cap = 0;
    ssize_t len;
    while ((len = ::getline(&line, &cap, in.get())) > 0) {
        if (std::strstr(line, kOldRunner) || std::strstr(line, KEST_SCHED_TASK_RUNNER)) continue;
        std::fwrite(line, 1, static_cast<std::size_t>(len), o);
        if (line[len - 1] != '\n') std::fputc('\n', o);
    }
    const bool read_error = std::ferror(in.get()) != 0;
    std::free(line);
    if (read_error) return fail(KLIB_ERR_WRITE_FAILED);
    for (const KEST_SCHED_TASK *t = list; t; t = t->next) {
        if (t->state != KEST_SCHED_STATE_ENABLED) continue;
        if (!task_cron_valid(*t)) {
            KEST_LOG_ERR("Task [%ld] has a schedule cron cannot run: no line", static_cast<long>(t->id));
            continue;
        }
        std::fprintf(o, "%s\n", cron_line(*t).c_str());
    }
    // cron ignores a table others can write or that is not root's.
    const kest::RewriteStatus done = out.commit(0, 0, (st.st_mode & 07777) & ~static_cast<mode_t>(022));
    if (!done.ok()) return fail(done.step == kest::RewriteStep::kRename ? KLIB_ERR_RENAME_FAILED : KLIB_ERR_WRITE_FAILED);
    crond_hup(KEST_SRC);
    return 0;
}

}  // namespace

int kestschedule_sync() noexcept { return KEST_GUARDED(-1, sync()); }

}  // namespace kest::sched
