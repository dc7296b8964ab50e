// The settling's remount in a program that links the share operations:
// share's weak answer gives way to theirs, which unlocks through the table
// (here a recorder), whatever else the program calls.
#include <gtest/gtest.h>

#include <string>

#include "kestcore.h"
#include "kestshare.h"
#include "shareops/share_change_peers.h"

namespace {

namespace sh = kest::sdk::share;

struct Asked {
    int action = 0, keyMode = 0;
    std::string name;
};
Asked g_asked;

int record_unlock(int action, sh::EncRequest &req) {
    g_asked = {action, req.keyMode, req.name};
    return 0;
}

TEST(ShareEncRemount, WithTheShareOperationsTheRemountUnlocksFromTheKeyFile) {
    const sh::ShareChangePeers saved = sh::change_peers;
    sh::change_peers.enc_action = record_unlock;
    KESTSHARE share{};
    share.lenEncKey = 32;
    share.attr = KEST_SHARE_ATTR_ENCRYPTED | KEST_SHARE_ATTR_AUTODECRYPT;
    const int rc = sh::enc_remount("docs", share);
    sh::change_peers = saved;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(g_asked.action, sh::kEncUnlock);
    EXPECT_EQ(g_asked.keyMode, sh::kEncKeyModeRead);
    EXPECT_EQ(g_asked.name, "docs");
}

}  // namespace
