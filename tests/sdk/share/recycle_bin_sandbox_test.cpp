// Recycle-bin switches of the shares and of the user homes, the conversion
// of the old global setting (and the updater's migration that runs it),
// and which paths lie in a bin.
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#include "kestrewrite.hpp"
#include "share_fixture.hpp"
#include "updt_migrate.h"

using kest::appliance::log_texts_since;

namespace {

class RecycleBinSandbox : public ShareSandboxBase {
protected:
    void prepare_sandbox() override {
        ShareSandboxBase::prepare_sandbox();
        if (HasFatalFailure()) return;
        listed_volume1();
    }
    // A share section's value of key in smb.conf as it is on disk.
    std::string share_value(const std::string &share, const std::string &key) {
        std::istringstream in(sb().read(KEST_SHARE_SMB_CONF));
        bool inside = false;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] == '[') inside = line == "[" + share + "]";
            const std::string want = "\t" + key + "=";
            if (inside && line.rfind(want, 0) == 0) return line.substr(want.size());
        }
        return "(none)";
    }
    std::string info() { return sb().read("/etc/kestinfo.conf"); }
};

}  // namespace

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

TEST_F(RecycleBinSandbox, TheOldGlobalSettingIsConvertedOnce) {
    const struct {
        const char *setting;  // the old key's line, or none
        bool fail_second;     // the second share cannot be stored
        int result;
        const char *bins;     // "enable recycle bin" of a1, b2, c3 after (none: not rewritten)
        bool home_on;
        bool key_kept;
    } cases[] = {
        {"", false, 0, "(none) (none) (none)", false, false},
        {"cifs_recycle_bin_enabled=\"no\"\n", false, 0, "(none) (none) (none)", false, false},
        {"cifs_recycle_bin_enabled=\"yes\"\n", false, 0, "yes yes yes", true, false},
        {"cifs_recycle_bin_enabled=\"yes\"\n", true, -1, "yes no no", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.setting) + (c.fail_second ? " failing" : ""));
        conf(share_section("b2", "/volume1/b2") + share_section("a1", "/volume1/a1") +
             share_section("c3", "/volume1/c3"));
        sb().write("/etc/kestinfo.conf", std::string("runsamba=no\n") + c.setting);
        std::size_t seen = 0;
        log_texts_since(sb(), seen);
        const bool fail_second = c.fail_second;
        auto r = sb().call([fail_second] {
            // Share by share, in name order: the second smb.conf write fails.
            int writes = 0;
            if (fail_second)
                kest::test::set_rewrite_hook([&writes](kest::RewriteStep step, const char *path) {
                    const bool smb = std::strncmp(path, KEST_SHARE_SMB_CONF ".", sizeof KEST_SHARE_SMB_CONF) == 0;
                    return step == kest::RewriteStep::kTemp && smb && ++writes == 2 ? EIO : 0;
                });
            return UpdateRecycleBinConf();
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, c.result);
        EXPECT_EQ(share_value("a1", "enable recycle bin") + " " + share_value("b2", "enable recycle bin") + " " +
                      share_value("c3", "enable recycle bin"),
                  c.bins);
        EXPECT_EQ(info().find("enable_homeshare_recyclebin=\"yes\"") != std::string::npos, c.home_on);
        EXPECT_EQ(info().find("cifs_recycle_bin_enabled") != std::string::npos, c.key_kept);
        const auto logs = log_texts_since(sb(), seen);
        const bool failed_line =
            !logs.empty() && logs.back().rfind("updater_lib:N Upgrade recycle bin conf failed. [0x", 0) == 0;
        EXPECT_EQ(failed_line, c.result != 0);
    }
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
