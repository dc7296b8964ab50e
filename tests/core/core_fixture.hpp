// The base of the core's tests: every test starts with a clear error state
// and ends with allocations working again, whatever it injected.
#pragma once

#include <gtest/gtest.h>

#include "internal.h"
#include "kestcore.h"

namespace kest::core::test {

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override { KLIBCErrorSet(0); }
    void TearDown() override { fail_allocations_after(-1); }
};

}  // namespace kest::core::test
