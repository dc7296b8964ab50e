// The command runner's results.
#include <gtest/gtest.h>

#include <string>

#include "testsupport.hpp"
#include "updt.h"

using kest::testing::read_file;
using kest::testing::TempDir;

// name becomes the gtest suffix of each instance, so it must be unique and alphanumeric.
struct ExecCase {
    const char *name;
    const char *cmd;
    int want;
};

class Execute : public ::testing::TestWithParam<ExecCase> {};

// An empty line or a list ending in exit 0 succeeds. Any nonzero code, a command the shell cannot
// find, or a death by signal returns -1.
TEST_P(Execute, OnlyExitCodeZeroIsSuccess) {
    EXPECT_EQ(UPDTExecute(GetParam().cmd), GetParam().want) << GetParam().cmd;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Execute,
    ::testing::Values(ExecCase{"Exit0", "exit 0", 0}, ExecCase{"Empty", "", 0},
                      ExecCase{"List", "true && exit 0", 0}, ExecCase{"Exit1", "exit 1", -1},
                      ExecCase{"Exit255", "exit 255", -1},
                      ExecCase{"NotFound", "/nonexistent/program", -1},
                      // Killed by a signal: there is no exit code, and it is no success.
                      ExecCase{"Kill", "kill -9 $$", -1}, ExecCase{"Term", "kill -TERM $$", -1}),
    [](const auto &info) { return std::string(info.param.name); });

// A null command runs nothing and counts as a failure.
TEST(ExecuteNull, RunsNothing) { EXPECT_EQ(UPDTExecute(nullptr), -1); }

TEST(ExecuteShell, TheLineGoesThroughTheShell) {
    TempDir dir;
    // The redirections and && only work if the line is handed to a shell. The expected file shows
    // both commands ran, in order.
    std::string cmd = "echo one > " + dir / "out" + " && echo two >> " + dir / "out";
    EXPECT_EQ(UPDTExecute(cmd.c_str()), 0);
    EXPECT_EQ(read_file(dir / "out"), "one\ntwo\n");
}
