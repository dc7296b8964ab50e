// A layer entry parsed while allocations run out: every failure says so, and
// what was built before it is the caller's to free.
#include <gtest/gtest.h>

#include "kestcore.h"
#include "kestmem.hpp"
#include "kestspace.h"

TEST(VSpaceLayerEntry, AllocationFailuresSayWhy) {
    bool failed = false;
    for (long allowed = 0; allowed < 12; ++allowed) {
        VSPACE_LAYER_ITEM *chain = nullptr;
        KLIBCErrorSet(0x7F00);
        kest::core::test::fail_allocations_after(allowed);
        const int rc = KESTVirtualSpaceLayerEntryParse("SPACE:/dev/md2,HA:/dev/drbd2,REFERENCE:/volume2", nullptr,
                                                       &chain);
        const int code = KLIBCErrorGet();
        kest::core::test::fail_allocations_after(-1);
        KESTVirtualSpaceLayerItemFree(chain);
        if (rc == 0) continue;
        failed = true;
        EXPECT_EQ(rc, -1) << allowed;
        EXPECT_EQ(code, KLIB_ERR_OUT_OF_MEMORY) << allowed;
    }
    EXPECT_TRUE(failed) << "no allocation was made to fail";
}
