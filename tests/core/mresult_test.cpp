/*
 * Exercises a growable error record: Alloc gives an empty 80-byte block, Init sizes it for a count
 * of items all set to one value, Expand resizes it, and per-item core errors and a single plugin
 * flag are set and read back. Init and Expand may hand back a moved block, so each caller replaces
 * its pointer with the result, as the fixture's init() does. Every test starts from a fresh record
 * with the error code cleared, and teardown undoes any forced allocation failure before freeing
 * the record.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "internal.h"
#include "kestcore.h"

namespace {

using kest::core::test::fail_allocations_after;

class MResult : public ::testing::Test {
protected:
    void SetUp() override {
        KLIBCErrorSet(0);
        r_ = KLIBCMResultAlloc();
        ASSERT_NE(r_, nullptr);
    }
    void TearDown() override {
        // A forced allocation failure is switched off here so that it never outlives the test that
        // set it.
        fail_allocations_after(-1);
        KLIBCMResultFree(r_);
    }
    // Init through the fixture's pointer, which follows a moved block.
    bool init(uint32_t count, int32_t value) {
        KLIB_MRESULT *r = KLIBCMResultInit(r_, count, value);
        if (!r) return false;
        r_ = r;
        return true;
    }
    std::vector<int32_t> errors() const {
        // coreError holds nItems int32 values; copying them into a vector lets EXPECT_EQ show
        // every item on a mismatch.
        return std::vector<int32_t>(r_->coreError, r_->coreError + r_->nItems);
    }
    KLIB_MRESULT *r_ = nullptr;
};

TEST_F(MResult, NewRecordIsEmpty) {
    EXPECT_EQ(r_->nItems, 0u);
    // 80 bytes is the size Alloc starts with; Init keeps it for up to 16 items.
    EXPECT_EQ(r_->cbAlloc, 80u);
    EXPECT_EQ(r_->pluginError, 0);
    // With no items the error array reads back as null, and PluginSuccess stays 1 until
    // SetPluginError is called.
    EXPECT_EQ(KLIBCMResultCoreErrorsGet(r_), nullptr);
    EXPECT_EQ(KLIBCMResultPluginSuccess(r_), 1);
}

TEST_F(MResult, InitGrowsOnlyWhenTheItemsDoNotFit) {
    // need = 4 * count + 16; a block below it grows to (need & ~7) + 8.
    struct Case {
        uint32_t count;
        uint32_t cbAlloc;
    } cases[] = {{0, 80}, {1, 80}, {16, 80}, {17, 88}, {18, 96}, {19, 96}, {20, 104}, {100, 424}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        // Each case starts from a fresh 80-byte block so growth from an earlier case does not
        // carry over.
        KLIBCMResultFree(r_);
        r_ = KLIBCMResultAlloc();
        ASSERT_TRUE(init(c.count, 0x2000));
        EXPECT_EQ(r_->cbAlloc, c.cbAlloc);
        EXPECT_EQ(errors(), std::vector<int32_t>(c.count, 0x2000));
    }
}

TEST_F(MResult, InitAgainReusesTheBlockAndResetsTheItems) {
    ASSERT_TRUE(init(17, 0));
    ASSERT_EQ(r_->cbAlloc, 88u);
    ASSERT_EQ(KLIBCMResultSetCoreError(r_, 16, 0x0D00), 0);
    // SetPluginError turns PluginSuccess to 0; the next Init puts it back to 1.
    ASSERT_EQ(KLIBCMResultSetPluginError(r_), 0);
    EXPECT_EQ(KLIBCMResultPluginSuccess(r_), 0);

    KLIB_MRESULT *before = r_;
    ASSERT_TRUE(init(17, 7));
    // 17 items still fit in the 88-byte block, so Init returns the same address.
    EXPECT_EQ(r_, before);
    EXPECT_EQ(r_->cbAlloc, 88u);
    EXPECT_EQ(errors(), std::vector<int32_t>(17, 7));
    EXPECT_EQ(KLIBCMResultPluginSuccess(r_), 1);

    ASSERT_TRUE(init(3, -1));
    // A smaller count leaves the block at its larger size.
    EXPECT_EQ(r_->cbAlloc, 88u);
    EXPECT_EQ(errors(), std::vector<int32_t>(3, -1));
}

TEST_F(MResult, SetCoreErrorStaysInsideTheItems) {
    ASSERT_TRUE(init(3, 0));
    EXPECT_EQ(KLIBCMResultSetCoreError(r_, 0, 0x1400), 0);
    EXPECT_EQ(KLIBCMResultSetCoreError(r_, 2, 0x0D00), 0);
    EXPECT_EQ(errors(), (std::vector<int32_t>{0x1400, 0, 0x0D00}));
    EXPECT_EQ(KLIBCMResultCoreErrorsGet(r_), r_->coreError);

    // Indexes from nItems upward, up to UINT32_MAX, are refused with -1 and leave the items
    // unchanged.
    for (uint32_t idx : {3u, 4u, UINT32_MAX}) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCMResultSetCoreError(r_, idx, 1), -1) << idx;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    }
    EXPECT_EQ(errors(), (std::vector<int32_t>{0x1400, 0, 0x0D00}));
}

TEST_F(MResult, ExpandRoundsAndKeepsTheItems) {
    ASSERT_TRUE(init(5, 9));
    // Expand gives (size & ~7) + 8: 100 and 103 both give 104, 96 gives 96 + 8 = 104, and 33 gives
    // 40, so the last case shrinks the block from 104 to 40 while the five items survive every
    // move.
    for (auto [size, cb] : {std::pair<uint32_t, uint32_t>{100, 104}, {96, 104}, {103, 104}, {33, 40}}) {
        KLIB_MRESULT *r = KLIBCMResultExpand(r_, size);
        ASSERT_NE(r, nullptr) << size;
        r_ = r;
        EXPECT_EQ(r_->cbAlloc, cb) << size;
        EXPECT_EQ(errors(), std::vector<int32_t>(5, 9));
    }
}

TEST_F(MResult, ExpandNeverCutsIntoTheItems) {
    ASSERT_TRUE(init(17, 1));
    // 17 items need 12 + 68 bytes: 64 (-> 72) cannot hold them, 0 (-> 8)
    // not even the header.
    for (uint32_t size : {64u, 0u, UINT32_MAX}) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCMResultExpand(r_, size), nullptr) << size;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    }
    // A refused Expand leaves both the 88-byte block and its items as they were.
    EXPECT_EQ(r_->cbAlloc, 88u);
    EXPECT_EQ(errors(), std::vector<int32_t>(17, 1));
    // 72 rounds to 80, which holds the 12-byte header and the 68 bytes of items exactly.
    KLIB_MRESULT *r = KLIBCMResultExpand(r_, 72);
    ASSERT_NE(r, nullptr);
    r_ = r;
    EXPECT_EQ(r_->cbAlloc, 80u);
    EXPECT_EQ(errors(), std::vector<int32_t>(17, 1));
}

TEST_F(MResult, CountsWhoseSizeWouldWrapAreRefused) {
    // 4 * count + 16 wraps in 32 bits: UINT32_MAX and UINT32_MAX / 4 both give 4294967292 + 16,
    // which wraps to 12, and UINT32_MAX / 4 - 3 wraps to exactly 0, all below the 80 bytes already
    // held.
    for (uint32_t count : {UINT32_MAX, UINT32_MAX / 4, UINT32_MAX / 4 - 3}) {
        KLIBCErrorSet(0);
        EXPECT_FALSE(init(count, 0)) << count;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    }
    // The refused counts leave the record untouched.
    EXPECT_EQ(r_->nItems, 0u);
    EXPECT_EQ(r_->cbAlloc, 80u);
}

TEST_F(MResult, AllocationFailures) {
    // Only the first allocation after this fails; the fixture's own record was allocated in SetUp
    // before it.
    fail_allocations_after(0);
    EXPECT_EQ(KLIBCMResultAlloc(), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);

    // A record that fits needs no allocation.
    ASSERT_TRUE(init(16, 0));

    // A failed growth frees the block (ASan reports a leak otherwise).
    KLIBCErrorSet(0);
    // 17 items need 88 bytes, more than the 80 held, so Init has to allocate, and that allocation
    // fails.
    EXPECT_EQ(KLIBCMResultInit(r_, 17, 0), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    // The failed Init already freed the block, so r_ is cleared to keep teardown from freeing it
    // again.
    r_ = nullptr;
}

TEST_F(MResult, NullRecord) {
    struct Case {
        const char *what;
        std::function<bool()> failed;
    } cases[] = {
        {"Init", [] { return KLIBCMResultInit(nullptr, 1, 0) == nullptr; }},
        {"Expand", [] { return KLIBCMResultExpand(nullptr, 100) == nullptr; }},
        {"SetCoreError", [] { return KLIBCMResultSetCoreError(nullptr, 0, 0) == -1; }},
        {"CoreErrorsGet", [] { return KLIBCMResultCoreErrorsGet(nullptr) == nullptr; }},
        {"SetPluginError", [] { return KLIBCMResultSetPluginError(nullptr) == -1; }},
        {"PluginSuccess", [] { return KLIBCMResultPluginSuccess(nullptr) == 0; }},
    };
    // Each call given a null record fails in its own way (null, -1 or 0) and sets the
    // invalid-argument code.
    for (const auto &c : cases) {
        KLIBCErrorSet(0);
        EXPECT_TRUE(c.failed()) << c.what;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG) << c.what;
    }
    // Freeing a null record is accepted.
    KLIBCMResultFree(nullptr);
}

}  // namespace
