#include <algorithm>
#include <cstring>
#include <memory>

#include "kestmem.hpp"
#include "sched_internal.h"

using namespace kest::sched;

namespace {

// A record and its key, so the sort compares without reaching into the
// records: numbers widened (signed and unsigned 32 bits both fit), texts by
// their address.
struct Item {
    union {
        int64_t number;
        const char *text;
    };
    KEST_SCHED_TASK *task;
};

}  // namespace

// A stable merge sort: ascending it gives the order the system's exchange
// passes gave (equal keys keep their order), descending that order
// reversed, in O(n log n).
extern "C" int KESTSchedTaskListSortByParam(KEST_SCHED_TASK **pTaskList, int row, int order) noexcept {
    KEST_CHECK_PTR(pTaskList, -1);
    KEST_CHECK_ARG(0 <= row && row < KEST_SCHED_PARAM_COUNT, -1);
    KEST_CHECK_TEXT(nullptr != *pTaskList, "NULL != *pTaskList", -1);
    const Param &p = kParamTable[row];
    // One walk over the list: the records lie far apart.
    int n = 0, room = 64;
    std::unique_ptr<Item[], kest::core::MemFree> items;
    for (KEST_SCHED_TASK *t = *pTaskList; t; t = t->next, ++n) {
        if (!items || n == room) {
            if (items) room *= 2;
            Item *grown = static_cast<Item *>(
                kest::core::mem_realloc(items.get(), static_cast<std::size_t>(room) * sizeof(Item)));
            if (!grown) {
                KEST_LOG_ERR("calloc [%d] failed. %m", room);
                KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
                return -1;
            }
            (void)items.release();
            items.reset(grown);
        }
        Item *it = &items[n];
        it->task = t;
        switch (p.kind) {
        case Kind::Signed:
        case Kind::Enum:
            it->number = *signed_field(t, p);
            break;
        case Kind::Unsigned:
            it->number = *unsigned_field(t, p);
            break;
        case Kind::Text:
            it->text = text_field(t, p);
            break;
        }
    }
    Item *first = items.get(), *last = items.get() + n;
    if (p.kind == Kind::Text)
        std::stable_sort(first, last, [](const Item &a, const Item &b) { return std::strcmp(a.text, b.text) < 0; });
    else
        std::stable_sort(first, last, [](const Item &a, const Item &b) { return a.number < b.number; });
    if (order != 1) std::reverse(first, last);
    for (int k = 0; k + 1 < n; ++k) items[k].task->next = items[k + 1].task;
    items[n - 1].task->next = nullptr;
    *pTaskList = items[0].task;
    return 0;
}
