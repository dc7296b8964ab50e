// What the scheduler's tests share: a task record with the defaults the
// store would give it, a fixed clock in a chosen zone, and list helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestmem.hpp"
#include "kestsched.h"
#include "sched_internal.h"

namespace kest::sched::testing {

// A file's bytes as a child in the sandbox sees them; "" when it is missing.
inline std::string file_of(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using TaskPtr = std::unique_ptr<KEST_SCHED_TASK, kest::core::MemFree>;

// A zero-filled record with the catalogue's defaults for every stored field.
inline TaskPtr blank_task() {
    TaskPtr t(static_cast<KEST_SCHED_TASK *>(kest::core::mem_calloc(1, sizeof(KEST_SCHED_TASK))));
    KLIB_SZ_HASH *h = KLIBCSzHashAlloc(512);
    for (const char *k : {"id", "run hour", "run min", "name", "app", "app name", "action", "cmd", "state", "type"})
        KLIBCSzHashSetValue(&h, k, std::string(k) == "id" ? "-1" : std::string(k) == "state" ? "enabled"
                                                          : std::string(k) == "type"    ? "daily"
                                                          : std::string(k).starts_with("run") ? "0"
                                                                                              : "");
    task_fill_from_hash(t.get(), h, "test");
    KLIBCSzHashFree(h);
    t->backend = KEST_SCHED_BACKEND_SCHEDULE;
    return t;
}

// The clock at a local time of the zone set with use_zone().
inline void use_zone(const char *tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
}
inline std::time_t local_time(int y, int mo, int d, int h, int mi) {
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}
inline void clock_at(int y, int mo, int d, int h, int mi) { test::set_clock(local_time(y, mo, d, h, mi)); }

// A list of the given records (taken over), in order.
inline KEST_SCHED_TASK *make_list(std::vector<TaskPtr> &tasks) {
    KEST_SCHED_TASK *head = nullptr;
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
        (*it)->next = head;
        head = it->release();
    }
    tasks.clear();
    return head;
}
inline std::vector<std::string> names_of(const KEST_SCHED_TASK *l) {
    std::vector<std::string> out;
    for (; l; l = l->next) out.emplace_back(l->name);
    return out;
}

class SchedTest : public ::testing::Test {
protected:
    void SetUp() override {
        KLIBCErrorSet(0);
        use_zone("UTC");
    }
    void TearDown() override {
        test::reset_clock();
        kest::core::test::fail_allocations_after(-1);
    }
};

}  // namespace kest::sched::testing
