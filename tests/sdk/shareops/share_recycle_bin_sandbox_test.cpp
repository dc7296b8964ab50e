// Recycle-bin switches of the shares and of the user homes (the conversion
// of the old global setting is tested with the updater's migration that
// runs it, under tests/updater/).
#include <string>
#include <vector>

#include "recycle_bin_fixture.hpp"

using kest::appliance::log_texts_since;

TEST_F(RecycleBinSandbox, SwitchesOfSharesAndOfTheHomes) {
    // The section is named "Music" with a capital M, while the calls below reach it as "MUSIC",
    // "Music" and "music", so name matching ignores letter case.
    conf(share_section("photo", "/volume1/photo") + share_section("Music", "/volume1/music"));
    auto r = sb().call([] {
        REQUIRE(KESTShareRecycleBinSet("photo", 1) == 0);
        REQUIRE(KESTShareRecycleBinSet("MUSIC", 1) == 0);
        // A later call with 5 overrides the earlier 1: smb.conf ends with "no" for Music, so a
        // value other than 1 switches the bin off.
        REQUIRE(KESTShareRecycleBinSet("Music", 5) == 0);
        REQUIRE(KESTShareRecycleAdminOnlySet("photo", 1) == 0);
        REQUIRE(KESTShareRecycleAdminOnlySet("Music", 0) == 0);
        // "HOME" has no section, yet this succeeds; the check after the call shows it writes no
        // enable_homeshare_recyclebin key.
        REQUIRE(KESTShareRecycleAdminOnlySet("HOME", 1) == 0);
        REQUIRE(KESTShareRecycleBinSet("nope", 1) == -1 && KLIBCErrorGet() == 0x1400);
        REQUIRE(KESTShareRecycleAdminOnlySet("nope", 1) == -1);
        KESTSHARE *s = nullptr;
        REQUIRE(KESTShareGet("photo", &s) == 0);
        // photo has both switches on, so the 0x300 mask is expected full; Music has both off, so
        // it is expected empty.
        REQUIRE((s->attr & 0x300) == 0x300);
        REQUIRE(KESTShareGet("music", &s) == 0);
        REQUIRE((s->attr & 0x300) == 0);
        KESTShareFree(s);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(share_value("photo", "enable recycle bin"), "yes");
    EXPECT_EQ(share_value("photo", "recycle bin admin only"), "yes");
    EXPECT_EQ(share_value("Music", "enable recycle bin"), "no");
    EXPECT_EQ(info().find("enable_homeshare_recyclebin"), std::string::npos);

    // The homes' switch is a key of their own, whatever the letter case.
    const struct {
        const char *name;
        int on;
        const char *value;
    } homes[] = {{"HOME", 1, "yes"}, {"home", 0, "no"}, {"Home", 1, "yes"}, {"home", 2, "no"}};
    for (const auto &h : homes) {
        r = sb().call([&] { return KESTShareRecycleBinSet(h.name, h.on); });
        ASSERT_TRUE(r.exited && r.value == 0) << h.name << r.err;
        EXPECT_NE(info().find(std::string("enable_homeshare_recyclebin=\"") + h.value + "\""), std::string::npos)
            << h.name << " " << h.on;
    }

    std::size_t seen = 0;
    // The first read comes before the null-argument calls, so the comparison below sees only the
    // two lines these calls log.
    log_texts_since(sb(), seen);
    r = sb().call([] {
        // A null name fails with 0x0D00, not the 0x1400 that an unknown name gives.
        REQUIRE(KESTShareRecycleBinSet(nullptr, 1) == -1 && KLIBCErrorGet() == 0x0D00);
        REQUIRE(KESTShareRecycleAdminOnlySet(nullptr, 1) == -1 && KLIBCErrorGet() == 0x0D00);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(log_texts_since(sb(), seen),
              (std::vector<std::string>{"share_recycle_bin_set:N Invaild Argument (((void *)0) != szShare)=[0]\n",
                                        "share_recycle_admin_only_set:N Invaild Argument (((void *)0) != szShare)=[0]\n"}));
}
