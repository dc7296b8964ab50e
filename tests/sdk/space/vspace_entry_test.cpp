// A layer entry parsed while allocations run out, and the snapshot-origin
// path refused: every failure says why, and what was built before it is the
// caller's to free.
#include <gtest/gtest.h>

#include "kestcore.h"
#include "kestmem.hpp"
#include "kestspace.h"

// Each allowance from zero to eleven lets that many allocations succeed before the rest fail, so
// every allocation the parse makes fails in its turn; allowances big enough for the whole parse
// succeed and are skipped.
TEST(VSpaceLayerEntry, AllocationFailuresSayWhy) {
    bool failed = false;
    for (long allowed = 0; allowed < 12; ++allowed) {
        VSPACE_LAYER_ITEM *chain = nullptr;
        // A code no call here sets, so a failure that leaves the error code untouched fails the
        // check below.
        KLIBCErrorSet(0x7F00);
        kest::core::test::fail_allocations_after(allowed);
        const int rc = KESTVirtualSpaceLayerEntryParse("SPACE:/dev/md2,HA:/dev/drbd2,REFERENCE:/volume2", nullptr,
                                                       &chain);
        const int code = KLIBCErrorGet();
        // Allocations are restored before the free, so freeing the partly built chain cannot
        // itself run out.
        kest::core::test::fail_allocations_after(-1);
        KESTVirtualSpaceLayerItemFree(chain);
        if (rc == 0) continue;
        failed = true;
        EXPECT_EQ(rc, -1) << allowed;
        EXPECT_EQ(code, KLIB_ERR_OUT_OF_MEMORY) << allowed;
    }
    // Keeps the loop from passing when every allowance was enough and no failure was tested.
    EXPECT_TRUE(failed) << "no allocation was made to fail";
}

TEST(VSpaceSnapshotOriginPath, NullAlwaysSaysWhy) {
    char *path = KESTSpaceSnapshotOriginPathGet("/volume3");
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "/dev/mapper/vol3-origin");
    KESTSpaceSnapshotOriginPathFree(path);
    const struct {
        const char *ref;
        long allowed;  // allocations before they fail; -1 none fails
        int code;
    } cases[] = {
        {"/share", -1, KLIB_ERR_INVALID_ARG},
        {nullptr, -1, KLIB_ERR_INVALID_ARG},
        {"/volume3", 0, KLIB_ERR_OUT_OF_MEMORY},
    };
    for (const auto &c : cases) {
        // Reset for each case, so each expected code comes from that case's call.
        KLIBCErrorSet(0x7F00);
        kest::core::test::fail_allocations_after(c.allowed);
        char *got = KESTSpaceSnapshotOriginPathGet(c.ref);
        const int code = KLIBCErrorGet();
        kest::core::test::fail_allocations_after(-1);
        EXPECT_EQ(got, nullptr) << (c.ref ? c.ref : "NULL");
        EXPECT_EQ(code, c.code) << (c.ref ? c.ref : "NULL");
        KESTSpaceSnapshotOriginPathFree(got);
    }
}
