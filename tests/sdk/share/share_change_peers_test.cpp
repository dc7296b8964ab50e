// The change-peers table as share holds it until shareops registers its
// operations: what a program without shareops reaches, and what the
// settling's remount, the table's one caller below shareops, then does.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kestcore.h"
#include "kestshare.h"
#include "share/share_change_internal.h"

namespace {

namespace sh = kest::sdk::share;

TEST(ShareChangePeers, EveryEmptySlotFailsAsNotSupported) {
    const sh::ShareChangePeers &p = sh::change_peers_empty;
    char buf[64] = {};
    sh::VolFacts facts{};
    KESTSHARE share{};
    sh::EncRequest req;
    const std::function<int()> slots[] = {
        [&] { return p.vol_info_get("/volume1", &facts); },
        [&] { return p.map_set("docs", &share, nullptr); },
        [&] { return p.move("/volume1/a", "/volume2/a", 0, nullptr); },
        [&] { return p.move_to_tmp("/volume1/a", buf, sizeof buf); },
        [&] { return p.remove_dir("/volume1/a", 0); },
        [&] { return p.nfs_change_path(sh::kExportsFile, "/volume1/a", "/volume2/a"); },
        [&] { return p.nfs_entry_remove(sh::kExportsFile, "/volume1/a"); },
        [&] { return p.usbcopy_dest_get(0, buf, sizeof buf); },
        [&] { return p.usbcopy_dest_set(0, &share); },
        [&] { return p.usbcopy_reset(0, "a", "b"); },
        [&] { return p.enc_action(sh::kEncUnlock, req); },
        [&] { return p.log_set1(1, 3, 0, "", "", "", ""); },
        [&] { return p.findex_notify("docs", 0); },
        [&] { return p.findex_set(1, "docs"); },
        [&] { return p.findex_space_enough("/volume1/docs"); },
        [&] { return p.media_index_add("/volume1/docs", 2); },
        [&] { return p.service_share_update("a", "b", "/volume1/b"); },
        [&] { return p.service_link_remove(1); },
        [&] { return p.park("/volume1/a", "/volume1/@tmp/a"); },
    };
    // One call for each slot of the table.
    static_assert(sizeof slots / sizeof slots[0] * sizeof(void *) == sizeof(sh::ShareChangePeers));
    int n = 0;
    for (const auto &slot : slots) {
        SCOPED_TRACE(n++);
        KLIBCErrorSet(0);
        EXPECT_EQ(slot(), -1);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_SUPPORTED);
    }
}

TEST(ShareChangePeers, WithoutTheUnlockTheSettlingsRemountLeavesTheShareLocked) {
    const sh::ShareChangePeers saved = sh::change_peers;
    sh::change_peers = sh::change_peers_empty;
    KESTSHARE share{};
    share.lenEncKey = 32;
    // Its key file gives no key: the remount asks nothing of the table.
    share.attr = KEST_SHARE_ATTR_ENCRYPTED;
    const int passphrase = sh::enc_remount("docs", share);
    // Its key file opens it, but no unlock is linked: logged, -1.
    share.attr |= KEST_SHARE_ATTR_AUTODECRYPT;
    KLIBCErrorSet(0);
    const int keyFile = sh::enc_remount("docs", share);
    const int error = KLIBCErrorGet();
    sh::change_peers = saved;
    EXPECT_EQ(passphrase, 1);
    EXPECT_EQ(keyFile, -1);
    EXPECT_EQ(error, KLIB_ERR_NOT_SUPPORTED);
}

}  // namespace
