// Recycle-bin switches of the shares and of the user homes, and which
// paths lie in a bin (the conversion of the old global setting is tested
// with the updater's migration that runs it, under tests/updater/).
#include <sstream>
#include <string>

#include "recycle_bin_fixture.hpp"

using kest::appliance::log_texts_since;

TEST_F(RecycleBinSandbox, SwitchesOfSharesAndOfTheHomes) {
    conf(share_section("photo", "/volume1/photo") + share_section("Music", "/volume1/music"));
    auto r = sb().call([] {
        REQUIRE(KESTShareRecycleBinSet("photo", 1) == 0);
        REQUIRE(KESTShareRecycleBinSet("MUSIC", 1) == 0);
        REQUIRE(KESTShareRecycleBinSet("Music", 5) == 0);
        REQUIRE(KESTShareRecycleAdminOnlySet("photo", 1) == 0);
        REQUIRE(KESTShareRecycleAdminOnlySet("Music", 0) == 0);
        REQUIRE(KESTShareRecycleAdminOnlySet("HOME", 1) == 0);
        REQUIRE(KESTShareRecycleBinSet("nope", 1) == -1 && KLIBCErrorGet() == 0x1400);
        REQUIRE(KESTShareRecycleAdminOnlySet("nope", 1) == -1);
        KESTSHARE *s = nullptr;
        REQUIRE(KESTShareGet("photo", &s) == 0);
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
    log_texts_since(sb(), seen);
    r = sb().call([] {
        REQUIRE(KESTShareRecycleBinSet(nullptr, 1) == -1 && KLIBCErrorGet() == 0x0D00);
        REQUIRE(KESTShareRecycleAdminOnlySet(nullptr, 1) == -1 && KLIBCErrorGet() == 0x0D00);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(log_texts_since(sb(), seen),
              (std::vector<std::string>{"share_recycle_bin_set:N Invaild Argument (((void *)0) != szShare)=[0]\n",
                                        "share_recycle_admin_only_set:N Invaild Argument (((void *)0) != szShare)=[0]\n"}));
}

TEST_F(RecycleBinSandbox, PathsInABin) {
    conf(share_section("photo", "/volume1/photo") + share_section("homes", "/volume1/homes"));
    auto r = sb().call([] {
        const struct {
            const char *path;
            int in;
        } cases[] = {
            {"/volume1/photo/#recycle", 1},
            {"/volume1/photo/#recycle/a.jpg", 1},
            {"/volume1/photo/#recycled", 0},
            {"/volume1/photo/#recycled/a.jpg", 0},
            {"/volume1/photo/a/#recycle", 0},
            {"/volume1/photo", 0},
            {"/volume1/homes/#recycle/x", 1},
            {"/volume1/homes/alice/#recycle/file", 1},
            {"/volume1/homes/alice/#recycle", 1},
            {"/volume1/homes/alice/docs/#recycle", 0},
            {"/volume1/homes/alice/#recyclebin", 0},
            {"/volume1/homes/@DH-CORP/12/bob/#recycle/f", 1},
            {"/volume1/homes/@DH-CORP/12/#recycle", 0},
            {"/volume1/homes/@DH-CORP/12/bob/docs/#recycle", 0},
            {"/volume1/homes/DH-CORP/12/bob/#recycle", 0},
        };
        for (const auto &c : cases)
            if (KESTShareIsShareRecycle(c.path) != c.in) return static_cast<int>(&c - cases) + 1;
        for (const char *bad : {"", "/", "volume1/photo/#recycle", "/volume9/x/#recycle"}) {
            KLIBCErrorSetFileLine(0, "", 0);
            REQUIRE(KESTShareIsShareRecycle(bad) == 0 && KLIBCErrorGet() == 0x0D00);
        }
        REQUIRE(KESTShareIsShareRecycle(nullptr) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0) << "case or line " << r.value;
}
