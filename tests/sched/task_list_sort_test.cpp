// Sorting task lists by a catalogue key.
#include <algorithm>
#include <random>
#include <string>

#include "sched_fixture.hpp"

using namespace kest::sched;
using namespace kest::sched::testing;

namespace {

// Owns the head of a task list and frees the whole list from whatever node is first when the scope
// ends. The sort rewrites head through &l.head, and an ASSERT that leaves the test early still
// frees the list.
struct ListGuard {
    KEST_SCHED_TASK *head = nullptr;
    ~ListGuard() { KESTSchedTaskListFree(&head); }
};

// Builds a blank task from the fixture and names it. Every test here reads the sorted order back
// through these names.
TaskPtr named(const char *name) {
    TaskPtr t = blank_task();
    KESTSchedTaskSetName(t.get(), name);
    return t;
}

}  // namespace

class TaskListSort : public SchedTest {};

TEST_F(TaskListSort, ByKeyAscendingAndDescending) {
    // Each case sets one field on tasks a, b, c and d and gives the expected name order for order
    // 1 and for order 0. For "state", i % 2 gives a=1, b=0, c=1 and d=0. Ascending that is b, d,
    // then a, c, or "bdac". Descending it is c, a, then d, b, or "cadb".
    struct Case {
        const char *key;
        void (*set)(KEST_SCHED_TASK &, int);  // i-th task of four
        const char *asc;
        const char *desc;
    };
    // Tasks a, b, c, d; equal keys keep list order ascending, reversed descending.
    const Case cases[] = {
        {"next trigger time",
         [](KEST_SCHED_TASK &t, int i) {
             // The times are compared as text. c's "2024…" comes before the two equal "2025…"
             // values, and "N/A" comes last because 'N' is above any digit. That gives "cbda"
             // ascending.
             const char *v[] = {"N/A", "2025-03-10 08:00", "2024-12-31 23:59", "2025-03-10 08:00"};
             copy_cut(t.nextTriggerTime, sizeof t.nextTriggerTime, v[i]);
         },
         "cbda", "adbc"},
        {"state", [](KEST_SCHED_TASK &t, int i) { t.state = i % 2 ? 0 : 1; }, "bdac", "cadb"},
        {"type",
         [](KEST_SCHED_TASK &t, int i) {
             const int v[] = {4, 0, 2, 1};  // yearly, once, weekly, daily: numbers, not names
             t.type = v[i];
         },
         "bdca", "acdb"},
        {"owner",
         [](KEST_SCHED_TASK &t, int i) {
             // The owner is compared unsigned. 0, 0, 1024 and 4294967295 give b, d, c, a, so the
             // maximum value sorts last rather than as -1.
             const uint32_t v[] = {4294967295u, 0, 1024, 0};
             t.owner = v[i];
         },
         "bdca", "acdb"},
        {"id",
         [](KEST_SCHED_TASK &t, int i) {
             // The id is compared signed. -1, 2, 3 and 12 give b, d, a, c, so "bdac".
             const int32_t v[] = {3, -1, 12, 2};
             t.id = v[i];
         },
         "bdac", "cadb"},
    };
    // A fresh list is built for every key and order because the sort reorders the list in place.
    for (const Case &c : cases) {
        for (int order : {1, 0}) {
            std::vector<TaskPtr> v;
            for (int i = 0; i < 4; ++i) {
                // A one-letter name with its terminating zero: "a" for i=0 up to "d" for i=3.
                const char n[2] = {static_cast<char>('a' + i), 0};
                v.push_back(named(n));
                c.set(*v.back(), i);
            }
            ListGuard l{make_list(v)};
            ASSERT_EQ(KESTSchedTaskListSort(&l.head, c.key, order), 0) << c.key;
            std::string got;
            // Joins the names in list order into one string such as "cbda" so that it can be
            // compared with asc or desc.
            for (const std::string &n : names_of(l.head)) got += n;
            EXPECT_EQ(got, order == 1 ? c.asc : c.desc) << c.key << " order " << order;
        }
    }
}

TEST_F(TaskListSort, NamesSortByteWise) {
    std::vector<TaskPtr> v;
    // The expected order below is a plain byte comparison. Upper case letters ('A' 0x41, 'Z' 0x5A)
    // come before lower case ones, and the name whose first byte is 0xC3 comes after every ASCII
    // name.
    for (const char *n : {"beta", "Zulu", "alpha", "\xc3\xa9t\xc3\xa9", "Alpha"}) v.push_back(named(n));
    ListGuard l{make_list(v)};
    ASSERT_EQ(KESTSchedTaskListSort(&l.head, "name", 1), 0);
    EXPECT_EQ(names_of(l.head),
              (std::vector<std::string>{"Alpha", "Zulu", "alpha", "beta", "\xc3\xa9t\xc3\xa9"}));
}

TEST_F(TaskListSort, UnknownKeysAndRowsLeaveTheListAlone) {
    std::vector<TaskPtr> v;
    for (const char *n : {"b", "a"}) v.push_back(named(n));
    ListGuard l{make_list(v)};
    // The error is cleared first, so the next check shows that an unknown key name returns -1
    // without setting an error. An out-of-range parameter index sets KLIB_ERR_INVALID_ARG instead.
    KLIBCErrorSet(0);
    EXPECT_EQ(KESTSchedTaskListSort(&l.head, "colour", 1), -1);
    EXPECT_EQ(KLIBCErrorGet(), 0);
    EXPECT_EQ(KESTSchedTaskListSortByParam(&l.head, KEST_SCHED_PARAM_COUNT, 1), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KESTSchedTaskListSortByParam(&l.head, -1, 1), -1);
    // None of the failed calls reordered the list: it still reads "b", "a".
    EXPECT_EQ(names_of(l.head), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(KESTSchedTaskListSort(nullptr, "id", 1), -1);
    EXPECT_EQ(KESTSchedTaskListSort(&l.head, nullptr, 1), -1);
    KEST_SCHED_TASK *empty = nullptr;
    // An empty list sorts by key with result 0. Sorting it by parameter index 0 returns -1, and
    // freeing it returns 0 and leaves the pointer null.
    EXPECT_EQ(KESTSchedTaskListSort(&empty, "id", 1), 0);
    EXPECT_EQ(KESTSchedTaskListSortByParam(&empty, 0, 1), -1);
    EXPECT_EQ(KESTSchedTaskListFree(&empty), 0);
    EXPECT_EQ(empty, nullptr);
}

TEST_F(TaskListSort, GivesTheExchangeSortsOrder) {
    // The order the system's exchange passes give, on many equal keys.
    std::mt19937 rng(7);
    // With 300 keys drawn from 0 to 8, most values repeat many times, so the way ties are ordered
    // decides the result.
    std::vector<int> keys(300);
    for (int &k : keys) k = static_cast<int>(rng() % 9);
    for (int order : {1, 2}) {
        std::vector<int> idx(keys.size());
        for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int>(i);
        // Passes repeat until one makes no swap. Only a strictly greater left key swaps, so equal
        // keys keep their index order.
        for (bool swapped = true; swapped;) {
            swapped = false;
            for (std::size_t i = 1; i < idx.size(); ++i)
                if (keys[static_cast<std::size_t>(idx[i - 1])] > keys[static_cast<std::size_t>(idx[i])]) {
                    std::swap(idx[i - 1], idx[i]);
                    swapped = true;
                }
        }
        // Any order other than 1, here 2, is expected as the exact reverse of the ascending order,
        // equal keys included.
        if (order != 1) std::reverse(idx.begin(), idx.end());
        std::vector<TaskPtr> v;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // Each task is named by its index in decimal, so the expected names follow idx
            // directly.
            v.push_back(named(std::to_string(i).c_str()));
            v.back()->runHour = static_cast<uint32_t>(keys[i]);
        }
        ListGuard l{make_list(v)};
        ASSERT_EQ(KESTSchedTaskListSort(&l.head, "run hour", order), 0);
        std::vector<std::string> want;
        for (int i : idx) want.push_back(std::to_string(i));
        EXPECT_EQ(names_of(l.head), want) << "order " << order;
    }
}

TEST_F(TaskListSort, AFailedAllocationLeavesTheList) {
    std::vector<TaskPtr> v;
    for (const char *n : {"b", "a"}) v.push_back(named(n));
    ListGuard l{make_list(v)};
    // Allocations are made to fail around this one sort and reset with -1 before the checks. The
    // sort must return -1 with KLIB_ERR_BUF_TOO_SMALL and leave "b", "a" as they were.
    kest::core::test::fail_allocations_after(0);
    EXPECT_EQ(KESTSchedTaskListSort(&l.head, "name", 1), -1);
    kest::core::test::fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BUF_TOO_SMALL);
    EXPECT_EQ(names_of(l.head), (std::vector<std::string>{"b", "a"}));
}
