/*
 * Checks the error state that the core's calls leave behind (its code, source name and line) and
 * the error log file that KLIBCErrorLogSet appends to and KLIBCErrorLogClear empties. The state
 * tests set a value and read each part back. The log tests write into a fresh TempDir and compare
 * the whole file they read back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "internal.h"
#include "kestcore.h"
#include "testsupport.hpp"

using kest::testing::read_file;
using kest::testing::TempDir;

TEST(ErrorState, SetFileLineKeepsAllThreeUntilNextFailure) {
    KLIBCErrorSetFileLine(KLIB_ERR_NOT_FOUND, "file_get_key_value", 42);
    EXPECT_EQ(KLIBCErrorGet(), 0x2000);
    EXPECT_STREQ(KLIBCErrorGetFile(), "file_get_key_value");
    EXPECT_EQ(KLIBCErrorGetLine(), 42);

    // KLIBCErrorSet takes only a code, so it clears the name and line that the previous call left.
    KLIBCErrorSet(KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KLIBCErrorGet(), 0x0D00);
    EXPECT_EQ(KLIBCErrorGetFile(), nullptr);
    EXPECT_EQ(KLIBCErrorGetLine(), 0);

    // Init, Lock and Unlock leave the code set above as it was.
    KLIBCErrorInit();
    KLIBCErrorLock();
    KLIBCErrorUnlock();
    EXPECT_EQ(KLIBCErrorGet(), 0x0D00);
}

TEST(ErrorState, SourceNameIsTheFileWithoutExtension) {
    EXPECT_STREQ(KEST_SRC, "error_test");
    KEST_SET_ERROR(KLIB_ERR_IO);
    // KEST_SET_ERROR sits one line above, and that is the line it records.
    int line = __LINE__ - 1;
    EXPECT_STREQ(KLIBCErrorGetFile(), "error_test");
    EXPECT_EQ(KLIBCErrorGetLine(), line);
    // One object per file name, whatever the call site.
    EXPECT_EQ(KEST_SRC, KLIBCErrorGetFile());
}

TEST(ErrorState, ForkedChildStartsWithParentsState) {
    KLIBCErrorSetFileLine(KLIB_ERR_CHILD_FAILED, "proc_exec", 9);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child can report only through its exit status: 0 when it sees the parent's code and
    // line.
    if (pid == 0) _exit(KLIBCErrorGet() == 0x2A00 && KLIBCErrorGetLine() == 9 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ErrorLog, SetAppendsTextLiterallyWithNewline) {
    TempDir dir;
    std::string log = dir / "err.log";
    // The text is written as given. Its percent sequences stay literal, and the empty text still
    // adds its newline.
    ASSERT_EQ(KLIBCErrorLogSet(log.c_str(), "first 100% %s %d"), 0);
    ASSERT_EQ(KLIBCErrorLogSet(log.c_str(), ""), 0);
    ASSERT_EQ(KLIBCErrorLogSet(log.c_str(), "third"), 0);
    EXPECT_EQ(read_file(log), "first 100% %s %d\n\nthird\n");
}

TEST(ErrorLog, SetFailures) {
    TempDir dir;
    std::string log = dir / "err.log";
    struct Case {
        const char *path;
        const char *text;
        int code;
    } cases[] = {
        {nullptr, "x", KLIB_ERR_INVALID_ARG},
        {log.c_str(), nullptr, KLIB_ERR_INVALID_ARG},
        {"/nonexistent-dir/err.log", "x", KLIB_ERR_OPEN_FAILED},
        {"/dev/full", "x", KLIB_ERR_WRITE_FAILED},
    };
    for (const auto &c : cases) {
        // Each case starts from a cleared code, so the code checked is the one this failure set.
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCErrorLogSet(c.path, c.text), -1) << (c.path ? c.path : "null");
        EXPECT_EQ(KLIBCErrorGet(), c.code) << (c.path ? c.path : "null");
        EXPECT_STREQ(KLIBCErrorGetFile(), "error_log_set");
    }
}

TEST(ErrorLog, ClearEmptiesOrCreates) {
    TempDir dir;
    std::string log = dir / "err.log";
    KLIBCErrorLogClear(log.c_str());
    EXPECT_EQ(read_file(log), "");
    ASSERT_EQ(KLIBCErrorLogSet(log.c_str(), "line"), 0);
    KLIBCErrorLogClear(log.c_str());
    EXPECT_EQ(read_file(log), "");

    KLIBCErrorSetFileLine(KLIB_ERR_IO, "x", 1);
    // Clearing a null or unopenable path returns nothing and sets no code, so the code set above
    // survives.
    KLIBCErrorLogClear(nullptr);
    KLIBCErrorLogClear("/nonexistent-dir/err.log");
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_IO);  // reports nothing
}
