// The field catalogue: every field of a task by its store key, with its
// default and its converters.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sched_internal.h"

extern "C" {
// Pairs each schedule type value with its stored name; the {-1, nullptr} entry ends the list, and
// task_fill_from_hash stops its name search at the first null name.
const KEST_SCHED_ENUM KESTSchedTypeList[] = {
    {KEST_SCHED_TYPE_ONCE, "once"},       {KEST_SCHED_TYPE_DAILY, "daily"},
    {KEST_SCHED_TYPE_WEEKLY, "weekly"},   {KEST_SCHED_TYPE_MONTHLY, "monthly"},
    {KEST_SCHED_TYPE_YEARLY, "yearly"},   {-1, nullptr},
};
// Pairs each state value with its stored name, ended the same way by a null name.
const KEST_SCHED_ENUM KESTSchedStateList[] = {
    {KEST_SCHED_STATE_DISABLED, "disabled"},
    {KEST_SCHED_STATE_ENABLED, "enabled"},
    {KEST_SCHED_STATE_NOT_EXISTED, "NotExisted"},
    {-1, nullptr},
};
}

namespace kest::sched {

// Numeric entries carry size 0 and no name list. The brace order is key, in-store flag, required
// flag, default text, kind, field offset, text size, name list.
#define KEST_P_NUM(key, store, req, def, kind, field) \
    {key, store, req, def, Kind::kind, offsetof(KEST_SCHED_TASK, field), 0, nullptr}
// Text entries are always in the store and record the field's full array size, so copy_cut can
// bound the copy.
#define KEST_P_TEXT(key, req, def, field) \
    {key, true, req, def, Kind::Text, offsetof(KEST_SCHED_TASK, field), sizeof(KEST_SCHED_TASK::field), nullptr}

// One extra slot holds the all-null entry whose null key ends every walk over the table. Entries
// with the in-store flag false, such as "backend" and "next trigger time", are skipped when a task
// is filled from the store.
const Param kParamTable[KEST_SCHED_PARAM_COUNT + 1] = {
    KEST_P_NUM("id", true, true, "-1", Signed, id),
    KEST_P_NUM("backend", false, false, "-1", Signed, backend),
    KEST_P_NUM("can edit owner", true, false, "1", Signed, canEditOwner),
    KEST_P_NUM("can edit name", true, false, "1", Signed, canEditName),
    KEST_P_NUM("listable", true, false, "1", Signed, listable),
    KEST_P_NUM("can run from ui", true, false, "1", Signed, canRunFromUi),
    KEST_P_NUM("can delete from ui", true, false, "1", Signed, canDeleteFromUi),
    KEST_P_NUM("can edit from ui", true, false, "1", Signed, canEditFromUi),
    KEST_P_NUM("can run app same time", true, false, "1", Signed, canRunAppSameTime),
    KEST_P_NUM("can run task same time", true, false, "0", Signed, canRunTaskSameTime),
    KEST_P_NUM("simple edit form", true, false, "0", Signed, simpleEditForm),
    KEST_P_NUM("owner", true, false, "0", Unsigned, owner),
    KEST_P_NUM("start year", true, false, "2012", Unsigned, startYear),
    KEST_P_NUM("start month", true, false, "1", Unsigned, startMonth),
    KEST_P_NUM("start day", true, false, "1", Unsigned, startDay),
    KEST_P_NUM("run hour", true, true, "0", Unsigned, runHour),
    KEST_P_NUM("run min", true, true, "0", Unsigned, runMin),
    KEST_P_NUM("repeat hour", true, false, "0", Unsigned, repeatHour),
    KEST_P_NUM("last work hour", true, false, "0", Unsigned, lastWorkHour),
    KEST_P_TEXT("name", true, "", name),
    KEST_P_TEXT("edit form", false, "", editForm),
    KEST_P_TEXT("edit dialog", false, "KEST.QWN.TaskScheduler.EditDialog", editDialog),
    KEST_P_TEXT("app", true, "", app),
    KEST_P_TEXT("app name", true, "", appName),
    KEST_P_TEXT("app args", false, "", appArgs),
    KEST_P_TEXT("action", true, "", action),
    KEST_P_TEXT("week", false, "1111111", week),
    KEST_P_TEXT("cmd", true, "", cmd),
    {"next trigger time", false, false, "", Kind::Text, offsetof(KEST_SCHED_TASK, nextTriggerTime),
     sizeof(KEST_SCHED_TASK::nextTriggerTime), nullptr},
    {"state", true, true, "enabled", Kind::Enum, offsetof(KEST_SCHED_TASK, state), 0, KESTSchedStateList},
    {"type", true, true, "daily", Kind::Enum, offsetof(KEST_SCHED_TASK, type), 0, KESTSchedTypeList},
    {nullptr, false, false, nullptr, Kind::Signed, 0, 0, nullptr},
};

#undef KEST_P_NUM
#undef KEST_P_TEXT

// Copies at most size-1 bytes and always writes the terminator. For example, size 4 and "weekly"
// give "wee". A size of 0 leaves dst untouched.
void copy_cut(char *dst, std::size_t size, const char *src) noexcept {
    if (size == 0) return;
    const std::size_t n = ::strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Signed fields print with %ld, and every other kind is read through the unsigned view.
int param_to_text(const Param &p, const KEST_SCHED_TASK *t, char *buf, int cb) noexcept {
    KEST_CHECK_PTR(t, -1);
    KEST_CHECK_TEXT(nullptr != buf, "NULL != str", -1);
    int n;
    if (p.kind == Kind::Signed)
        n = std::snprintf(buf, static_cast<std::size_t>(cb), "%ld", static_cast<long>(*signed_field(t, p)));
    else
        n = std::snprintf(buf, static_cast<std::size_t>(cb), "%lu",
                          static_cast<unsigned long>(*unsigned_field(t, p)));
    // snprintf returns the length it needed, so only a negative result counts as failure. A buffer
    // too short still gives 0.
    return n < 0 ? -1 : 0;
}

// Signed text is clamped into int32 range, so "3000000000" stores INT32_MAX, and trailing text is
// not checked. Unsigned text is clamped to 32 bits, and trailing text makes the call fail.
int param_from_text(const Param &p, KEST_SCHED_TASK *t, const char *str) noexcept {
    KEST_CHECK_TEXT(nullptr != str, "NULL != str", -1);
    KEST_CHECK_TEXT(nullptr != t, "((void *)0) != private_data", -1);
    char *end = nullptr;
    // Cleared so that an ERANGE after strtoul can only come from this conversion.
    errno = 0;
    if (p.kind == Kind::Signed) {
        // No check: text that is not a number gives 0.
        const long v = std::strtol(str, &end, 10);
        *signed_field(t, p) = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
        return 0;
    }
    const unsigned long v = std::strtoul(str, &end, 10);
    // Skips the same leading white space strtoul skips, to find whether the text began with '-'.
    const char *digits = str;
    while (*digits == ' ' || (*digits >= '\t' && *digits <= '\r')) ++digits;
    uint32_t out;
    if (errno == ERANGE) {
        out = UINT32_MAX;
    } else if (*digits == '-') {
        // strtoul negates: the magnitude must fit 32 bits, as it did there.
        const unsigned long magnitude = 0UL - v;
        // "-1" makes strtoul return ULONG_MAX. The magnitude is then 1, and out becomes 0U-1,
        // which is UINT32_MAX. "-5" gives 4294967291.
        out = magnitude > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(0U - static_cast<uint32_t>(magnitude));
    } else {
        // On a 64-bit long, "5000000000" clamps to UINT32_MAX.
        out = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
    }
    *unsigned_field(t, p) = out;
    // The field is already written here, so "12ab" leaves 12 stored but returns -1 with
    // KLIB_ERR_BAD_LINE_FORMAT set.
    if (end && *end != '\0') {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return -1;
    }
    return 0;
}

// Returns -1, 0 or 1. Enum fields compare as signed numbers, and text fields compare by strcmp,
// with its result reduced to its sign.
int param_compare(const Param &p, const KEST_SCHED_TASK *a, const KEST_SCHED_TASK *b) noexcept {
    switch (p.kind) {
    case Kind::Signed:
    case Kind::Enum: {
        const int32_t x = *signed_field(a, p), y = *signed_field(b, p);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case Kind::Unsigned: {
        const uint32_t x = *unsigned_field(a, p), y = *unsigned_field(b, p);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case Kind::Text: {
        const int c = std::strcmp(text_field(a, p), text_field(b, p));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    }
    // Reached only when p.kind holds none of the four listed kinds.
    return 0;
}

// Walks the table in order and returns -1 at the first missing required key or bad number. Fields
// filled before that point keep their new values, and fields not in the store are never touched.
// src names the caller's source file in the log line.
int task_fill_from_hash(KEST_SCHED_TASK *t, const KLIB_SZ_HASH *h, const char *src) noexcept {
    for (int i = 0; kParamTable[i].key; ++i) {
        const Param &p = kParamTable[i];
        if (!p.inStore) continue;
        const char *v = KLIBCSzHashGetValue(h, p.key);
        if (!v) {
            if (p.required) {
                KEST_LOG_AT(LOG_ERR, src, __LINE__, "Get hash value failed. key:[%s]. " KEST_ERR_FMT, p.key,
                            KEST_ERR_ARGS);
                return -1;
            }
            // For example, a task stored without "week" gets "1111111".
            v = p.defaultText;
        }
        switch (p.kind) {
        case Kind::Enum: {
            // A name not in the list leaves the field as it was.
            for (const KEST_SCHED_ENUM *e = p.enumList; e->name; ++e)
                if (std::strcmp(e->name, v) == 0) {
                    *signed_field(t, p) = e->value;
                    break;
                }
            break;
        }
        case Kind::Signed:
        case Kind::Unsigned:
            if (param_from_text(p, t, v) != 0) {
                KEST_LOG_AT(LOG_ERR, src, __LINE__, "parm_table[%d].fnFromHashStr failed.", i);
                return -1;
            }
            break;
        case Kind::Text:
            // Text longer than the field is cut to fit, with the terminator kept.
            copy_cut(text_field(t, p), p.size, v);
            break;
        }
    }
    return 0;
}

}  // namespace kest::sched
