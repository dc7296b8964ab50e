// The updater's conversion of the old global recycle-bin setting into the
// shares' own switches, on real smb.conf and kestinfo.conf files.
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#include "kestrewrite.hpp"
#include "recycle_bin_fixture.hpp"
#include "updt_migrate.h"

using kest::appliance::log_texts_since;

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
