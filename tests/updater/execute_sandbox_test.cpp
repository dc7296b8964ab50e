// The command runner's log lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <syslog.h>

#include <regex>
#include <string>

#include "sandbox_fixture.hpp"
#include "updt.h"

using kest::appliance::SandboxTest;

class ExecuteSandbox : public SandboxTest {};

namespace {
// "updater_lib:<n> UPDTExecute(<n>): ..." with the same line twice.
std::regex runner_line(const std::string &rest) {
    // rest is spliced in as raw regex, so callers escape brackets and $. regex_match then requires
    // the whole log text to match.
    return std::regex(R"(updater_lib:(\d+) UPDTExecute\(\1\): failed to execute )" + rest);
}
}  // namespace

TEST_F(ExecuteSandbox, RunnerLogsTheExitCodeOfAFailedCommand) {
    // All three calls run in one sandboxed call, and 0 comes back only if each gives its expected
    // result.
    auto r = sb().call([] { return UPDTExecute("exit 3") == -1 && UPDTExecute("true") == 0 &&
                                           UPDTExecute(nullptr) == -1
                                       ? 0
                                       : 1; });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    auto lines = sb().syslog();
    // Exactly one line shows that neither the successful "true" nor the null command logs
    // anything. Only the exit-code failure does.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    EXPECT_TRUE(std::regex_match(lines[0].text, runner_line(R"(cmd=\[exit 3\], ret = 3)")))
        << lines[0].text;
}

TEST_F(ExecuteSandbox, RunnerCountsACommandKilledByASignalAsFailed) {
    // $$ is the shell itself, so the shell dies by SIGKILL and leaves no exit code.
    auto r = sb().call([] { return UPDTExecute("kill -9 $$"); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, -1);
    auto texts = sb().log_texts();
    ASSERT_EQ(texts.size(), 1u);
    // A death by signal logs ret = -1 followed by the signal number.
    EXPECT_TRUE(std::regex_match(texts[0],
                                 runner_line(R"(cmd=\[kill -9 \$\$\], ret = -1, killed by signal 9)")))
        << texts[0];
}

TEST_F(ExecuteSandbox, RunnerLogsAShellThatCannotBeWaitedFor) {
    // With SIGCHLD ignored the shell's status is lost and system() gives -1.
    auto r = sb().call([] {
        ::signal(SIGCHLD, SIG_IGN);
        return UPDTExecute("exit 0");
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, -1);
    auto texts = sb().log_texts();
    ASSERT_EQ(texts.size(), 1u);
    // Unlike the killed shell, this line has no signal suffix. It stops at ret = -1.
    EXPECT_TRUE(std::regex_match(texts[0], runner_line(R"(cmd=\[exit 0\], ret = -1)"))) << texts[0];
}
