// The attribute operations' file-index calls as ea holds them until the
// file-index module registers its own: what a program without that module
// reaches, a model without indexing.
#include <gtest/gtest.h>

#include "ea/ea_internal.h"
#include "kestcore.h"
#include "kestea.h"

namespace {

namespace ea = kest::sdk::ea;

TEST(EaIndexCalls, WithoutTheFileIndexModuleNothingIsQueuedOrIndexed) {
    const ea::IndexCalls &ix = ea::test::calls_without_index();
    char out[64] = "untouched";
    int inRecycle = 7;
    KLIBCErrorSet(0x1234);
    EXPECT_EQ(ix.KESTIndexMediaIndexIsSupported(), 0);
    EXPECT_EQ(ix.KESTIndexPathNormalize("/volume1/docs/a", out, sizeof out), nullptr);
    EXPECT_EQ(ix.KESTIndexMediaPathCheck("/volume1/docs/a", &inRecycle), 0);
    ix.KESTIndexFindexAdd("/volume1/docs/a", nullptr, 1);
    // Nothing written, and the caller's error state kept.
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(inRecycle, 7);
    EXPECT_EQ(KLIBCErrorGet(), 0x1234);
    // The media notice then has nothing to run.
    ea::test::set_index_calls(&ix);
    const int added = KESTEAIndex("/volume1/docs/a", nullptr, 1);
    const int renamed = KESTEAIndex("/volume1/docs/a", "/volume1/docs/b", 4);
    ea::test::set_index_calls(nullptr);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(renamed, 0);
    EXPECT_EQ(KLIBCErrorGet(), 0x1234);
}

}  // namespace
