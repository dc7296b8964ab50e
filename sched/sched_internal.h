// What the scheduler's operations share: the field catalogue, the clock,
// the registry and the checks every back end makes. Not installed.
#pragma once

#include <ctime>
#include <cstddef>
#include <cstdint>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestguard.hpp"
#include "kestsched.h"

namespace kest::sched {

// ---- The field catalogue ----

enum class Kind { Signed, Unsigned, Text, Enum };

struct Param {
    const char *key;
    bool inStore;
    bool required;
    const char *defaultText;
    Kind kind;
    std::size_t offset;  // of the field in KEST_SCHED_TASK
    std::size_t size;    // room of a text field
    const KEST_SCHED_ENUM *enumList;
};

// 31 rows and a row whose key is NULL.
extern const Param kParamTable[KEST_SCHED_PARAM_COUNT + 1];

inline int32_t *signed_field(KEST_SCHED_TASK *t, const Param &p) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(t) + p.offset);
}
inline const int32_t *signed_field(const KEST_SCHED_TASK *t, const Param &p) {
    return reinterpret_cast<const int32_t *>(reinterpret_cast<const char *>(t) + p.offset);
}
inline uint32_t *unsigned_field(KEST_SCHED_TASK *t, const Param &p) {
    return reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(t) + p.offset);
}
inline const uint32_t *unsigned_field(const KEST_SCHED_TASK *t, const Param &p) {
    return reinterpret_cast<const uint32_t *>(reinterpret_cast<const char *>(t) + p.offset);
}
inline char *text_field(KEST_SCHED_TASK *t, const Param &p) { return reinterpret_cast<char *>(t) + p.offset; }
inline const char *text_field(const KEST_SCHED_TASK *t, const Param &p) {
    return reinterpret_cast<const char *>(t) + p.offset;
}

// The converters of the numeric kinds: field to text ("%ld", "%lu") into
// buf (cb bytes), and text to field. The unsigned reader fails with 0x4000
// when characters follow the number (the value is stored all the same).
// Numbers out of the 32-bit range saturate, as the 32-bit C library's did.
int param_to_text(const Param &p, const KEST_SCHED_TASK *t, char *buf, int cb) noexcept;
int param_from_text(const Param &p, KEST_SCHED_TASK *t, const char *str) noexcept;
// -1, 0 or 1 between the field of a and of b.
int param_compare(const Param &p, const KEST_SCHED_TASK *a, const KEST_SCHED_TASK *b) noexcept;

// Copies src into dst of room size, cut to size - 1 characters.
void copy_cut(char *dst, std::size_t size, const char *src) noexcept;

// Fills the stored fields of a task from a hash as the defaults are
// filled: a missing optional key takes its default, a missing required one
// fails; "cmd" is taken as it is (not decoded). src names the caller's log
// lines.
int task_fill_from_hash(KEST_SCHED_TASK *t, const KLIB_SZ_HASH *h, const char *src) noexcept;

// ---- The clock ----

// The current time: time(), or what a test set.
std::time_t clock_now() noexcept;
namespace test {
// A fixed clock for tests (static libraries only); reset_clock() goes back
// to the real one.
void set_clock(std::time_t now) noexcept;
void reset_clock() noexcept;
}  // namespace test

// ---- The registry ----

inline constexpr int kMaxBackends = 16;
struct Registry {
    KEST_SCHED_BACKEND slots[kMaxBackends];
    int count;
    bool initialised;
};
Registry &registry() noexcept;

// Dispatch by back-end id: the first slot of that id with the operation.
// op names the operation in the log lines. Returns the operation's result,
// or -1 (0x2000) when no back end has it.
enum class Op { Create, Edit, GetDefault };
int dispatch_by_backend(Op op, KEST_SCHED_TASK *t) noexcept;
// The slot of a back-end id, or NULL.
const KEST_SCHED_BACKEND *backend_of(int id) noexcept;

// ---- Shared by the back ends ----

// A cron table field check: what Debian's cron would refuse (one refused
// line makes it ignore the whole table). True when the task's cron line is
// sound: minute 0-59; run, repeat and last work hour 0-23; day 1-31 and
// month 1-12 where the type uses them; a weekly task with a day, its week
// '0' or '1' up to the seventh character or a NUL.
bool task_cron_valid(const KEST_SCHED_TASK &t) noexcept;

// The run times of a run day (hour x 100 + minute), ascending: runHour, and
// every repeatHour after it up to max(runHour, lastWorkHour), never past
// hour 23. Returns their number (at most 24).
int task_run_times(const KEST_SCHED_TASK &t, int (&times)[24]) noexcept;

// Runs a command line through the shell and reports it as a back end's run
// does (status 3, 4, 6 or 7; the comment at most min(4, cb) bytes).
void run_command(const char *cmd, int *status, char *comment, int cb) noexcept;

// SIGHUP to cron through its pid file, only when the pid file names a
// process whose name is "cron". A signal that cannot be sent is logged as
// src's "Failed to hup crond." and is no failure.
void crond_hup(const char *src) noexcept;

}  // namespace kest::sched

// ---- The accessor family: one operation per file, each one of these ----

#define KEST_SCHED_VALUE_SETTER(fn, field, type)                             \
    extern "C" int fn(KEST_SCHED_TASK *pTask, type value) noexcept {         \
        KEST_CHECK_PTR(pTask, -1);                                           \
        pTask->field = static_cast<decltype(pTask->field)>(value);           \
        return 0;                                                            \
    }
#define KEST_SCHED_VALUE_GETTER(fn, field, type)                             \
    extern "C" int fn(type *pVal, const KEST_SCHED_TASK *pTask) noexcept {   \
        KEST_CHECK_PTR(pVal, -1);                                            \
        KEST_CHECK_TEXT(nullptr != pTask, "NULL != pTask", -1);              \
        *pVal = static_cast<type>(pTask->field);                             \
        return 0;                                                            \
    }
#define KEST_SCHED_FLAG_SETTER(fn, field)                                    \
    extern "C" int fn(KEST_SCHED_TASK *pTask, int value) noexcept {          \
        KEST_CHECK_PTR(pTask, -1);                                           \
        pTask->field = value == 1 ? 1 : 0;                                   \
        return 0;                                                            \
    }
#define KEST_SCHED_IS_GETTER(fn, cond)                                       \
    extern "C" int fn(int *pVal, const KEST_SCHED_TASK *pTask) noexcept {    \
        KEST_CHECK_PTR(pVal, -1);                                            \
        KEST_CHECK_TEXT(nullptr != pTask, "NULL != pTask", -1);              \
        *pVal = (pTask->cond) ? 1 : 0;                                       \
        return 0;                                                            \
    }
#define KEST_SCHED_TYPE_SETTER(fn, value)                                    \
    extern "C" int fn(KEST_SCHED_TASK *pTask) noexcept {                     \
        KEST_CHECK_PTR(pTask, -1);                                           \
        pTask->type = (value);                                               \
        return 0;                                                            \
    }
#define KEST_SCHED_TEXT_SETTER(fn, field)                                    \
    extern "C" int fn(KEST_SCHED_TASK *pTask, const char *szVal) noexcept {  \
        KEST_CHECK_PTR(szVal, -1);                                           \
        KEST_CHECK_TEXT(nullptr != pTask, "NULL != pTask", -1);              \
        ::kest::sched::copy_cut(pTask->field, sizeof pTask->field, szVal);   \
        return 0;                                                            \
    }
#define KEST_SCHED_TEXT_GETTER(fn, field)                                    \
    extern "C" int fn(char *szBuf, int cbBuf, const KEST_SCHED_TASK *pTask) noexcept { \
        KEST_CHECK_PTR(szBuf, -1);                                           \
        KEST_CHECK_ARG(0 < cbBuf, -1);                                       \
        KEST_CHECK_TEXT(nullptr != pTask, "NULL != pTask", -1);              \
        ::kest::sched::copy_cut(szBuf, static_cast<std::size_t>(cbBuf), pTask->field); \
        return 0;                                                            \
    }

namespace kest::sched {
// Day i (0 Sunday .. 6) of a task's week is selected: its character is
// there (before the string's end) and is not '0'.
inline bool week_day_set(const KEST_SCHED_TASK &t, int i) noexcept {
    for (int k = 0; k <= i; ++k)
        if (t.week[k] == '\0') return false;
    return t.week[i] != '0';
}
}  // namespace kest::sched
