#include <algorithm>
#include <memory>

#include "kestmem.hpp"
#include "sched_internal.h"

using namespace kest::sched;

// A stable merge sort: ascending it gives the order the system's exchange
// passes gave (equal keys keep their order), descending that order
// reversed, in O(n log n).
extern "C" int KESTSchedTaskListSortByParam(KEST_SCHED_TASK **pTaskList, int row, int order) noexcept {
    KEST_CHECK_PTR(pTaskList, -1);
    KEST_CHECK_ARG(0 <= row && row < KEST_SCHED_PARAM_COUNT, -1);
    KEST_CHECK_TEXT(nullptr != *pTaskList, "NULL != *pTaskList", -1);
    int n = 0;
    for (KEST_SCHED_TASK *t = *pTaskList; t; t = t->next) ++n;
    std::unique_ptr<KEST_SCHED_TASK *[], kest::core::MemFree> v(
        static_cast<KEST_SCHED_TASK **>(kest::core::mem_calloc(static_cast<std::size_t>(n), sizeof(KEST_SCHED_TASK *))));
    if (!v) {
        KEST_LOG_ERR("calloc [%d] failed. %m", n);
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    int i = 0;
    for (KEST_SCHED_TASK *t = *pTaskList; t; t = t->next) v[i++] = t;
    const Param &p = kParamTable[row];
    KEST_SCHED_TASK **first = v.get(), **last = v.get() + n;
    // The kinds apart, so the comparison inlines.
    switch (p.kind) {
    case Kind::Signed:
    case Kind::Enum:
        std::stable_sort(first, last, [&](const KEST_SCHED_TASK *a, const KEST_SCHED_TASK *b) {
            return *signed_field(a, p) < *signed_field(b, p);
        });
        break;
    case Kind::Unsigned:
        std::stable_sort(first, last, [&](const KEST_SCHED_TASK *a, const KEST_SCHED_TASK *b) {
            return *unsigned_field(a, p) < *unsigned_field(b, p);
        });
        break;
    case Kind::Text:
        std::stable_sort(first, last, [&](const KEST_SCHED_TASK *a, const KEST_SCHED_TASK *b) {
            return std::strcmp(text_field(a, p), text_field(b, p)) < 0;
        });
        break;
    }
    if (order != 1) std::reverse(first, last);
    for (int k = 0; k + 1 < n; ++k) v[k]->next = v[k + 1];
    v[n - 1]->next = nullptr;
    *pTaskList = v[0];
    return 0;
}
