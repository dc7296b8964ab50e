// The owners of the core's objects: a call that takes the owner's pointer
// by address and moves the block, frees it, or leaves it alone leaves the
// owner holding what the call left (the sanitizer sees any block freed
// twice or kept after it was freed).
#include <gtest/gtest.h>

#include <string>

#include "kestcore.h"
#include "kestcoreptr.hpp"

namespace {

TEST(CorePtr, TheOwnerTakesWhatTheCallLeft) {
    kest::HashPtr hash(KLIBCSzHashAlloc(0));
    ASSERT_TRUE(hash);
    const KLIB_SZ_HASH *first = hash.get();
    // Grown until the block moves.
    int added = 0;
    for (; added < 4096 && hash.get() == first; ++added)
        ASSERT_GE(KLIBCSzHashSetValue(kest::inout(hash), ("key" + std::to_string(added)).c_str(), "value"), 0);
    ASSERT_NE(hash.get(), first);
    EXPECT_EQ(hash->nItems, added);
    EXPECT_STREQ(KLIBCSzHashGetValue(hash.get(), "key0"), "value");

    kest::ListPtr list(KLIBCSzListAlloc(0));
    ASSERT_TRUE(list);
    const KLIB_SZ_LIST *kept = list.get();
    const auto leave = [](KLIB_SZ_LIST **) { return 0; };
    leave(kest::inout(list));
    EXPECT_EQ(list.get(), kept);
    ASSERT_GE(KLIBCSzListPush(kest::inout(list), "one"), 0);
    EXPECT_STREQ(KLIBCSzListGet(list.get(), 0), "one");

    // A call that frees the block and leaves nothing.
    const auto drop = [](KLIB_SZ_LIST **l) {
        KLIBCSzListFree(*l);
        *l = nullptr;
    };
    drop(kest::inout(list));
    EXPECT_FALSE(list);

    kest::StrPtr text(KLIBCStrGet("%s-%d", "made", 7));
    ASSERT_TRUE(text);
    EXPECT_STREQ(text.get(), "made-7");
}

}  // namespace
