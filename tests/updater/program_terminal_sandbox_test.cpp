// What the updater's commonest failures leave on the terminal: nothing. The
// tools it runs complain on both their streams here, as mount and umount do
// on a host without the appliance's disks; the reason is in the system log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "other_user.hpp"
#include "program_fixture.hpp"

using kest::appliance::StandIn;
using namespace kest::updt::testing;

namespace {

class Terminal : public ProgramTest {
protected:
    void prepare_sandbox() override {
        ProgramTest::prepare_sandbox();
        if (HasFatalFailure()) return;
        sb().standin("/bin/get_key_value", noisy(0, "no\n", "get_key_value: cannot read\n"));
        sb().standin("/bin/mount", noisy(32, "", "mount: /tmpRoot: special device /dev/sda1 does not exist.\n"));
        sb().standin("/bin/umount", noisy(32, "", "umount: /tmpRoot: no mount point specified.\n"));
    }
    static StandIn noisy(int code, const std::string &out, const std::string &err) {
        StandIn s;
        s.exit_code = code;
        s.out = out + "stdout of a child\n";
        s.err = err;
        return s;
    }
    static bool has(const Lines &lines, const std::string &text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
};

}  // namespace

TEST_F(Terminal, TheCommonestFailuresPrintNothing) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string argv0;
        int exit;
        std::string log;
    };
    // Update mode runs from the patch's directory, as the appliance starts it.
    sb().write("/volume1/upd@te/updater", updater_image(), 0755);
    for (const Case &c : {
             Case{"update without VERSION", {}, "/volume1/upd@te/updater", 7,
                  "main:N Failed to accomplish the update! (errno = 7)"},
             Case{"check mode on a directory without a patch", {"-d", "/nowhere"}, kUpdater, 5,
                  "main:N fail to mount root partition at /tmpRoot"},
         }) {
        SCOPED_TRACE(c.what);
        auto r = updater(c.args, c.argv0);
        EXPECT_EQ(r.exit_code, c.exit);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const Lines lines = logs();
        EXPECT_TRUE(has(lines, c.log)) << ::testing::PrintToString(lines);
    }
    // The children did run, and said their piece.
    EXPECT_FALSE(sb().calls("/bin/umount").empty());
    EXPECT_FALSE(sb().calls("/bin/mount").empty());
}

TEST_F(Terminal, AnUpdateByAnotherUserIsToldToRunAsRoot) {
    auto r = sb().call([] {
        if (!kest::test::become_other_user()) return 254;
        char *const argv[] = {const_cast<char *>(kUpdater), nullptr};
        char *const env[] = {const_cast<char *>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
        ::execve(kUpdater, argv, env);
        return 253;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 27);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const Lines lines = logs();
    EXPECT_TRUE(has(lines, "update_lock:N fail to lock /tmp/lock/lock_update: must be run as root"))
        << ::testing::PrintToString(lines);
    // Refused before the lock directory was made in its name.
    EXPECT_FALSE(sb().exists("/tmp/lock/lock_update"));
}
