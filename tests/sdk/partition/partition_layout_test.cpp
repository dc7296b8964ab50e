// The table of known partition layouts: the invariants every row keeps.
#include <gtest/gtest.h>

#include "partition/partition_internal.h"

namespace {

TEST(PartitionTable, EveryRowIsAConsistentLayout) {
    using kest::partition::kLayouts;
    for (int i = 0; i < kest::partition::kLayoutCount; ++i) {
        SCOPED_TRACE(i);
        const auto &l = kLayouts[i];
        // Swap follows the system partition; the data partition is the rest.
        EXPECT_EQ(l.parts[1].start, l.parts[0].start + l.parts[0].size);
        EXPECT_EQ(l.parts[2].start, ~0ULL);
        EXPECT_EQ(l.parts[2].size, ~0ULL);
        if (l.kind == 0) {
            EXPECT_EQ(l.parts[0].id, 0x83u);
            EXPECT_EQ(l.parts[1].id, 0x82u);
            EXPECT_EQ(l.parts[2].id, 0x83u);
        } else {
            EXPECT_EQ(l.kind, 1);
            for (const auto &p : l.parts) EXPECT_EQ(p.id, 0xfdu);
        }
        EXPECT_NE(l.version, 4);
    }
}

}  // namespace
