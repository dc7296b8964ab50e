// The exception boundary: what a public function returns and reports when
// its body throws.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "kestcore.h"
#include "kestguard.hpp"

namespace {

// operator new of this program, with a failure seam: after `g_news_left`
// more allocations, every one throws std::bad_alloc (-1: none fails). It
// reaches every std::string and container, the library's own included.
long g_news_left = -1;

void *counted_new(std::size_t size) {
    if (g_news_left == 0) throw std::bad_alloc();
    if (g_news_left > 0) --g_news_left;
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void *counted_new_nothrow(std::size_t size) noexcept {
    try {
        return counted_new(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace

// Every unaligned form, so that whatever one of them allocates the others free.
void *operator new(std::size_t size) { return counted_new(size); }
void *operator new[](std::size_t size) { return counted_new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return counted_new_nothrow(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return counted_new_nothrow(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

constexpr int kUntouched = 0x1234;

struct Case {
    const char *name;
    std::function<int()> body;
    int rc;    // what the guarded call returns
    int code;  // the error state after it
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Guarded : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { KLIBCErrorSetFileLine(kUntouched, "before", 1); }
};

TEST_P(Guarded, ReturnsTheFailureValueAndReportsAtTheCallingLine) {
    const Case &c = GetParam();
    const int line = __LINE__ + 1;
    const int rc = KEST_GUARDED(-7, c.body());
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(KLIBCErrorGet(), c.code);
    if (c.code != kUntouched) {
        EXPECT_STREQ(KLIBCErrorGetFile(), "guard_test");
        EXPECT_EQ(KLIBCErrorGetLine(), line);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, Guarded,
    ::testing::Values(
        Case{"Returns", [] { return 5; }, 5, kUntouched},
        Case{"OutOfMemory", []() -> int { throw std::bad_alloc(); }, -7, KLIB_ERR_OUT_OF_MEMORY},
        // Derived from bad_alloc: still out of memory, not a fault of ours.
        Case{"BadArrayLength", []() -> int { throw std::bad_array_new_length(); }, -7,
             KLIB_ERR_OUT_OF_MEMORY},
        Case{"OutOfRange", [] { return static_cast<int>(std::string().substr(1).size()); }, -7,
             KLIB_ERR_SYSCALL},
        Case{"NotAnException", []() -> int { throw 42; }, -7, KLIB_ERR_SYSCALL}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(GuardedPointer, FailsWithNullAndPassesAPointerThrough) {
    static int target = 0;
    EXPECT_EQ(KEST_GUARDED(nullptr, &target), &target);
    const int *failed = KEST_GUARDED(nullptr, [&]() -> int * { throw std::bad_alloc(); }());
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
}

// A public operation whose body builds a std::string: out of memory it
// returns its failure value ("not supported") with 0x0200 named at its own
// source, and nothing reaches the C caller.
TEST(GuardedPublicFunction, ConfSupportRaidOutOfMemoryReturnsZeroWithOutOfMemory) {
    KLIBCErrorSet(0);
    g_news_left = 0;
    const int rc = KLIBCConfSupportRaid();
    g_news_left = -1;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    EXPECT_STREQ(KLIBCErrorGetFile(), "conf_support_raid");
}

}  // namespace
