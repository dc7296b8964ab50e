#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "backends_internal.h"
#include "kestcrontab.h"
#include "kestfd.hpp"
#include "kestrewrite.hpp"

namespace kest::sched {

namespace {

// The cron line of one task (without its newline), built in a buffer of
// 8192 bytes.
struct Line {
    char text[8192] = "";
    std::size_t used = 0;
    __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...) {
        va_list args;
        va_start(args, fmt);
        const int n = std::vsnprintf(text + used, sizeof text - used, fmt, args);
        va_end(args);
        if (n > 0) used = std::min(used + static_cast<std::size_t>(n), sizeof text - 1);
    }
};

void cron_line(const KEST_SCHED_TASK &t, Line &line) {
    if (t.repeatHour != 0) {
        int times[24];
        const int count = task_run_times(t, times);
        char hours[128] = "";
        std::size_t used = 0;
        for (int i = 0; i < count; ++i) {
            const int n = std::snprintf(hours + used, sizeof hours - used, "%s%d", i ? "," : "", times[i] / 100);
            if (n > 0) used = std::min(used + static_cast<std::size_t>(n), sizeof hours - 1);
        }
        line.add("%u\t%s\t", t.runMin, hours);
    } else {
        line.add("%u\t%u\t", t.runMin, t.runHour);
    }
    switch (t.type) {
    case KEST_SCHED_TYPE_ONCE:
    case KEST_SCHED_TYPE_YEARLY:
        line.add("%u\t%u\t*\t", t.startDay, t.startMonth);
        break;
    case KEST_SCHED_TYPE_WEEKLY: {
        char days[32] = "";
        std::size_t used = 0;
        for (int d = 0; d < 7; ++d)
            if (week_day_set(t, d)) {
                const int n = std::snprintf(days + used, sizeof days - used, "%s%d", used ? "," : "", d);
                if (n > 0) used += static_cast<std::size_t>(n);
            }
        line.add("*\t*\t%s\t", days);
        break;
    }
    case KEST_SCHED_TYPE_MONTHLY:
        line.add("%u\t*\t*\t", t.startDay);
        break;
    default:
        line.add("*\t*\t*\t");
        break;
    }
    line.add("root\t%s --run id=%ld", KEST_SCHED_TASK_RUNNER, static_cast<long>(t.id));
}

// A line of the scheduler's own: five time fields and a user, then the
// runner's path (or the one older releases used) as the command word
// followed by " --run id=". Another program's line that mentions the path
// elsewhere is not one.
bool own_line(std::string_view line) {
    if (line.empty() || line[0] == '#') return false;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t p = 0;
    for (int word = 0; word < 6; ++word) {
        while (p < line.size() && blank(line[p])) ++p;
        if (p == line.size()) return false;
        while (p < line.size() && !blank(line[p])) ++p;
    }
    while (p < line.size() && blank(line[p])) ++p;
    const std::string_view command = line.substr(p);
    for (std::string_view runner : {std::string_view(KEST_SCHED_TASK_RUNNER), std::string_view(kOldRunner)})
        if (command.starts_with(runner) && command.substr(runner.size()).starts_with(" --run id=")) return true;
    return false;
}

int sync(KEST_SCHED_TASK **plist) {
    KEST_SCHED_TASK *&list = *plist;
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
    // Other writers of the table wait from this read to the rename.
    const kest::RootLock cron_lock(kest::kCrontabLock);
    if (!cron_lock.held()) {
        KEST_LOG_ERR("Cannot lock crontab. %m");
        return fail(KLIB_ERR_LOCK_FAILED);
    }
    // Every writer of the table holds this lock: a temporary beside it is a
    // killed rewrite's.
    kest::remove_stale_temporaries("/etc", [](std::string_view target) { return target == "crontab"; });
    // The table as it was named before the read, judged at the rename.
    const auto once = [&]() -> int {
        const kest::ReadWitness read(KEST_CRONTAB_FILE);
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
            if (own_line(std::string_view(line, static_cast<std::size_t>(len)))) continue;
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
            Line line;
            cron_line(*t, line);
            std::fprintf(o, "%s\n", line.text);
        }
        // cron ignores a table others can write or that is not root's. An edit
        // by hand made since the read is read again, never written over.
        const kest::RewriteStatus done =
            out.commit_if(0, 0, (st.st_mode & 07777) & ~static_cast<mode_t>(022),
                          [&](const struct stat *now) { return read.unchanged(now); });
        if (kest::changed_meanwhile(done)) return kest::kChangedMeanwhile;
        if (!done.ok()) return fail(done.step == kest::RewriteStep::kRename ? KLIB_ERR_RENAME_FAILED : KLIB_ERR_WRITE_FAILED);
        return 0;
    };
    const int r = kest::rewrite_while_changed(KEST_CRONTAB_FILE, once);
    if (r == kest::kChangedMeanwhile) return fail(KLIB_ERR_RENAME_FAILED);
    if (r != 0) return r;
    crond_hup(KEST_SRC);
    return 0;
}

}  // namespace

int schedule_sync_tasks(KEST_SCHED_TASK **list) noexcept {
    KEST_CHECK_PTR(list, -1);
    return KEST_GUARDED(-1, sync(list));
}

int kestschedule_sync() noexcept {
    // Held so that no change's lines are written over by an older listing.
    const kest::RootLock lock(kStoreLock);
    if (!lock.held()) {
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        KEST_LOG_ERR("Cannot lock the task store. %m");
        KEST_LOG_ERR("sync task list failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    KEST_SCHED_TASK *list = nullptr;
    if (kestschedule_list(&list, nullptr) < 0) {
        KEST_LOG_ERR("get task list failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        KEST_LOG_ERR("sync task list failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    const int r = schedule_sync_tasks(&list);
    KESTSchedTaskListFree(&list);
    return r;
}

}  // namespace kest::sched
