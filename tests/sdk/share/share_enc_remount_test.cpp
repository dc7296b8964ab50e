// The settling's remount as a program linked with the share look-ups alone
// has it: this test program reaches nothing of the share operations, so
// the linker takes share's own answer, which cannot mount and says so.
#include <gtest/gtest.h>

#include "kestcore.h"
#include "kestshare.h"
#include "share/share_change_internal.h"

namespace {

namespace sh = kest::sdk::share;

TEST(ShareEncRemount, WithoutTheShareOperationsTheSettlingsRemountLeavesTheShareLocked) {
    KESTSHARE share{};
    share.lenEncKey = 32;
    // Its key file gives no key: nothing to ask of anyone.
    share.attr = KEST_SHARE_ATTR_ENCRYPTED;
    EXPECT_EQ(sh::enc_remount("docs", share), 1);
    // Its key file opens it, but no unlock is linked: said, -1.
    share.attr |= KEST_SHARE_ATTR_AUTODECRYPT;
    KLIBCErrorSet(0);
    EXPECT_EQ(sh::enc_remount("docs", share), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_SUPPORTED);
}

}  // namespace
