// The diagnostic lines of the error state, as the system log receives them.
#include <gtest/gtest.h>
#include <syslog.h>

#include <regex>

#include "internal.h"
#include "kestcore.h"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;

// Every test runs its body through sb().call and checks r.exited and r.value, then compares the
// lines that sb().syslog() returns.
class ErrorSandbox : public SandboxTest {};

TEST_F(ErrorSandbox, ArgumentCheckLogsConditionTextAndSetsInvalidArgument) {
    auto r = sb().call([] {
        int rc = KLIBCErrorLogSet(nullptr, "text");
        // The body answers 0 only when the null path gave -1 and left the invalid-argument code.
        return rc == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG ? 0 : 1;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    auto lines = sb().syslog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    // The expected line names the function and its line, then the failed condition with the null
    // pointer as the preprocessor expands it, then the value in brackets, and ends with a newline.
    EXPECT_TRUE(std::regex_match(lines[0].text,
                                 std::regex(R"(error_log_set:\d+ Invaild Argument \(\(\(void \*\)0\) != path\)=\[0\]\n)")))
        << lines[0].text;
}

TEST_F(ErrorSandbox, FailureLineCarriesTheErrorSuffix) {
    auto r = sb().call([] {
        KLIBCErrorSetFileLine(KLIB_ERR_NOT_FOUND, "file_get_key_value", 42);
        KEST_LOG_ERR("key %s missing " KEST_ERR_FMT, "unique", KEST_ERR_ARGS);
        KLIBCErrorSet(KLIB_ERR_OPEN_FAILED);
        KEST_LOG(LOG_INFO, KEST_ERR_FMT, KEST_ERR_ARGS);
        // The body returns its own line number, so the two log calls sit at r.value - 3 and
        // r.value - 1, which the checks below rebuild.
        return __LINE__;
    });
    ASSERT_TRUE(r.exited);
    auto lines = sb().syslog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "error_sandbox_test:" + std::to_string(r.value - 3) +
                                 " key unique missing [0x2000 file_get_key_value:42]");
    EXPECT_EQ(lines[1].priority, LOG_INFO);
    EXPECT_EQ(lines[1].text, "error_sandbox_test:" + std::to_string(r.value - 1) + " [0x0900 (null):0]");
}
