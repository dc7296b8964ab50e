// The scheduler's per-task work at 10, 1 000 and 100 000 tasks of mixed
// types: next trigger times against one localtime_r and mktime per task,
// and list sorts against std::stable_sort of the same list's records,
// gathered from the list as the sort must.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "kestmem.hpp"
#include "kestsched.h"
#include "ratio_main.hpp"

namespace {

// The records of one size, allocated once (100 000 records are about 3 GB
// of address space): a size asked for again is the same set, another size
// replaces it.
struct Tasks {
    std::size_t n = 0;
    KEST_SCHED_TASK *block = nullptr;
    std::vector<KEST_SCHED_TASK *> order;  // the list order before a sort
    ~Tasks() { kest::core::mem_free(block); }
};

Tasks &tasks(std::size_t n) {
    static std::unique_ptr<Tasks> cur;
    if (cur && cur->n == n) return *cur;
    cur.reset();
    cur = std::make_unique<Tasks>();
    cur->n = n;
    cur->block = static_cast<KEST_SCHED_TASK *>(kest::core::mem_calloc(n, sizeof(KEST_SCHED_TASK)));
    std::mt19937 rng(11);
    for (std::size_t i = 0; i < n; ++i) {
        KEST_SCHED_TASK &t = cur->block[i];
        t.id = static_cast<int32_t>(rng() % (n * 4) + 1);
        t.state = 1;
        t.type = static_cast<int>(rng() % 5);
        std::snprintf(t.name, sizeof t.name, "%s %u", rng() % 2 ? "Backup" : "smart test", static_cast<unsigned>(rng()));
        std::snprintf(t.week, sizeof t.week, "%s", rng() % 3 ? "0100010" : "1111111");
        t.startYear = 2020 + static_cast<uint32_t>(rng() % 10);
        t.startMonth = 1 + static_cast<uint32_t>(rng() % 12);
        t.startDay = 1 + static_cast<uint32_t>(rng() % 28);
        t.runHour = static_cast<uint32_t>(rng() % 24);
        t.runMin = static_cast<uint32_t>(rng() % 60);
        t.repeatHour = rng() % 4 == 0 ? 3 : 0;
        t.lastWorkHour = 22;
        KESTSchedTaskNextTriggerTimeGet(&t);
        cur->order.push_back(&t);
    }
    return *cur;
}

void kest_next_trigger(benchmark::State &st) {
    Tasks &ts = tasks(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st)
        for (KEST_SCHED_TASK *t : ts.order) benchmark::DoNotOptimize(KESTSchedTaskNextTriggerTimeGet(t));
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
void base_next_trigger(benchmark::State &st) {
    Tasks &ts = tasks(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        for (KEST_SCHED_TASK *t : ts.order) {
            const std::time_t now = std::time(nullptr);
            struct tm tm {};
            ::localtime_r(&now, &tm);
            tm.tm_mday += static_cast<int>(t->startDay);
            tm.tm_isdst = -1;
            benchmark::DoNotOptimize(std::mktime(&tm));
        }
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

// The list in its original order again, then sorted.
void relink(const std::vector<KEST_SCHED_TASK *> &order) {
    for (std::size_t i = 0; i + 1 < order.size(); ++i) order[i]->next = order[i + 1];
    order.back()->next = nullptr;
}

template <int Row>
void kest_sort(benchmark::State &st) {
    Tasks &ts = tasks(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        relink(ts.order);
        KEST_SCHED_TASK *head = ts.order.front();
        benchmark::DoNotOptimize(KESTSchedTaskListSortByParam(&head, Row, 1));
        benchmark::DoNotOptimize(head);
    }
    relink(ts.order);
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

template <int Row>
bool less(const KEST_SCHED_TASK *a, const KEST_SCHED_TASK *b) {
    if constexpr (Row == KEST_SCHED_PARAM_ID) return a->id < b->id;
    if constexpr (Row == KEST_SCHED_PARAM_NAME) return std::strcmp(a->name, b->name) < 0;
    return std::strcmp(a->nextTriggerTime, b->nextTriggerTime) < 0;
}

// The same list sorted as any sort of it must begin: the list set back as
// the product's side sets it, then walked from its head (one record after
// another, each reached through the one before) into a vector.
template <int Row>
void base_sort(benchmark::State &st) {
    Tasks &ts = tasks(static_cast<std::size_t>(st.range(0)));
    std::vector<KEST_SCHED_TASK *> v;
    v.reserve(ts.order.size());
    for (auto _ : st) {
        relink(ts.order);
        v.clear();
        for (KEST_SCHED_TASK *t = ts.order.front(); t; t = t->next) v.push_back(t);
        std::stable_sort(v.begin(), v.end(), less<Row>);
        relink(v);
        benchmark::DoNotOptimize(v.data());
    }
    relink(ts.order);
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void kest_sort_id(benchmark::State &st) { kest_sort<KEST_SCHED_PARAM_ID>(st); }
void base_sort_id(benchmark::State &st) { base_sort<KEST_SCHED_PARAM_ID>(st); }
void kest_sort_name(benchmark::State &st) { kest_sort<KEST_SCHED_PARAM_NAME>(st); }
void base_sort_name(benchmark::State &st) { base_sort<KEST_SCHED_PARAM_NAME>(st); }
void kest_sort_next_trigger(benchmark::State &st) { kest_sort<KEST_SCHED_PARAM_NEXT_TRIGGER_TIME>(st); }
void base_sort_next_trigger(benchmark::State &st) { base_sort<KEST_SCHED_PARAM_NEXT_TRIGGER_TIME>(st); }

}  // namespace

// Each size's pairs run together, so its records are made once.
#define KEST_PAIRS(n)                                              \
    BENCHMARK(kest_next_trigger)->Arg(n);                          \
    BENCHMARK(base_next_trigger)->Arg(n);                          \
    BENCHMARK(kest_sort_id)->Arg(n);                               \
    BENCHMARK(base_sort_id)->Arg(n);                               \
    BENCHMARK(kest_sort_name)->Arg(n);                             \
    BENCHMARK(base_sort_name)->Arg(n);                             \
    BENCHMARK(kest_sort_next_trigger)->Arg(n);                     \
    BENCHMARK(base_sort_next_trigger)->Arg(n)
KEST_PAIRS(10);
KEST_PAIRS(1000);
KEST_PAIRS(100000);

KEST_BENCH_MAIN({"next_trigger/10", 3}, {"next_trigger/1000", 3}, {"next_trigger/100000", 3},
                {"sort_id/10", 1.5}, {"sort_id/1000", 1.5}, {"sort_id/100000", 1.5}, {"sort_name/10", 1.5},
                {"sort_name/1000", 1.5}, {"sort_name/100000", 1.5}, {"sort_next_trigger/10", 1.5},
                {"sort_next_trigger/1000", 1.5}, {"sort_next_trigger/100000", 1.5})
