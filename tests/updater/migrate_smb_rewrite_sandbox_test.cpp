// The Samba password migration when a step of its rewrite fails: its log
// line for each, and the file left as it was (or, once renamed, the new one).
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>

#include "kestrewrite.hpp"
#include "migrate_fixture.hpp"
#include "updt.h"

using namespace kest::updt::testing;
using kest::RewriteStep;

namespace {

// SmbPasswdRewrite clears the rewrite hook before the base TearDown runs. Without that, a hook set
// by a test would keep failing rewrites in the tests that follow.
class SmbPasswdRewrite : public MigrateTest {
protected:
    void TearDown() override {
        kest::test::set_rewrite_hook({});
        MigrateTest::TearDown();
    }
};

}  // namespace

TEST_F(SmbPasswdRewrite, EachFailedStepIsLoggedAndLeavesTheFile) {
    const std::string before = "root:0:x:\nguest:1024:x:\n";
    const std::string after = "guest:1024:x:\n";
    // The temporary file is smbpasswd plus a six-character suffix, the shape mkstemp produces.
    const std::string temp = R"(/usr/kest/etc/private/smbpasswd\.[A-Za-z0-9]{6})";
    // Each case makes one rewrite step fail with the given errno and gives a pattern for the
    // single line expected in the log.
    struct Case {
        RewriteStep step;
        int err;
        std::string line;  // a pattern
    } cases[] = {
        {RewriteStep::kTemp, EMFILE, R"(mkstemp tmpfile failed, Too many open files)"},
        {RewriteStep::kStream, ENOMEM, R"(open tmpfile failed, Cannot allocate memory)"},
        {RewriteStep::kWrite, ENOSPC, "write \\[" + temp + R"(\] failed \(No space left on device\) 28)"},
        {RewriteStep::kSync, EIO, "write \\[" + temp + R"(\] failed \(Input/output error\) 5)"},
        {RewriteStep::kChown, EPERM, "write \\[" + temp + R"(\] failed \(Operation not permitted\) 1)"},
        {RewriteStep::kRename, EBUSY, "rename \\[" + temp + R"(\] failed \(Device or resource busy\) 16)"},
        // After the rename: the new file is in place, not yet durable.
        {RewriteStep::kDirSync, EIO, R"(write \[/usr/kest/etc/private/smbpasswd\] failed \(Input/output error\) 5)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Each case starts from the same two-line file, with mode 0600 and owner 0:0.
        sb().write(UPDT_SMB_PASSWD, before, 0600, 0, 0);
        // The hook fails only the chosen step; every other step gets 0.
        kest::test::set_rewrite_hook([&c](RewriteStep s, const char *) { return s == c.step ? c.err : 0; });
        EXPECT_EQ(run(UpdateSmbPasswd), -1);
        // Only a kDirSync failure comes after the rename, so only then does the file hold the new
        // content without root.
        EXPECT_EQ(sb().read(UPDT_SMB_PASSWD), c.step == RewriteStep::kDirSync ? after : before);
        // In every case the temporary file is gone again; smbpasswd is the only entry left.
        EXPECT_EQ(sb().list("/usr/kest/etc/private"), std::vector<std::string>{"smbpasswd"});
        const Lines lines = logs();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(std::regex_match(lines[0], std::regex("updater_lib:N " + c.line))) << lines[0];
    }
}

TEST_F(SmbPasswdRewrite, TheFileKeepsItsOwnerGroupAndMode) {
    // The rewrite replaces the file through a temporary one, yet the new file carries over the old
    // owner 1234, group 5678 and mode 0640.
    sb().write(UPDT_SMB_PASSWD, "root:0:x:\nguest:1024:x:\n", 0640, 1234, 5678);
    EXPECT_EQ(run(UpdateSmbPasswd), 0);
    EXPECT_EQ(sb().read(UPDT_SMB_PASSWD), "guest:1024:x:\n");
    const struct stat st = sb().lstat(UPDT_SMB_PASSWD);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(logs(), Lines{});
}
