// An in-memory power schedule behind the auto-power back end's calls.
#pragma once

#include <vector>

#include "autopower_internal.h"

namespace kest::sched::testing {

// Test double for the auto-power calls. Its state is static so the plain function pointers
// installed by the constructor can reach it. kinds[0] holds on-entries and kinds[1] off-entries.
struct PowerFake {
    static inline std::vector<PowerSched> kinds[2];
    static inline int on_set_calls = 0;
    static inline bool fail_get = false;

    // Copies at most max entries and returns how many it copied: with 3 held and max 2, it returns
    // 2.
    static int get(int which, int max, PowerSched *out) {
        if (fail_get) {
            KLIBCErrorSetFileLine(KLIB_ERR_OPEN_FAILED, "fake", 1);
            return -1;
        }
        const auto &v = kinds[which];
        int n = 0;
        for (; n < max && n < static_cast<int>(v.size()); ++n) out[n] = v[static_cast<std::size_t>(n)];
        return n;
    }
    static int set(int which, int count, const PowerSched *entries) {
        kinds[which].assign(entries, entries + count);
        return count;
    }
    static int on_set() {
        ++on_set_calls;
        return 0;
    }
    // Installs the fake with the given entries; the defaults come back when
    // it goes.
    PowerFake(std::vector<PowerSched> on, std::vector<PowerSched> off) : saved_(power_calls()) {
        kinds[0] = std::move(on);
        kinds[1] = std::move(off);
        on_set_calls = 0;
        fail_get = false;
        power_calls() = PowerCalls{get, set, on_set};
    }
    // Restores the calls saved at construction. Copying is deleted, so this restore happens once
    // per install.
    ~PowerFake() { power_calls() = saved_; }
    PowerFake(const PowerFake &) = delete;
    PowerFake &operator=(const PowerFake &) = delete;

private:
    PowerCalls saved_;
};

}  // namespace kest::sched::testing
