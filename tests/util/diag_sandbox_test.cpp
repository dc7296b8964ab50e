// The diagnostics forms as the system log receives them: every byte of each
// form, and the exception boundary's own line.
#include <gtest/gtest.h>
#include <syslog.h>

#include <stdexcept>
#include <string>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestguard.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;

namespace {

class DiagSandbox : public SandboxTest {};

struct Holder {
    void *db;
};

int check_deref(int **pp) {
    KEST_CHECK_PTR(*pp, -1);
    return 0;
}

int check_member(const Holder *h) {
    KEST_CHECK_PTR(h->db, -1);
    return 0;
}

TEST_F(DiagSandbox, FormsWriteTheSystemsBytesAtTheirPriority) {
    auto r = sb().call([] {
        KEST_LOG_FN(LOG_ERR, "SmartDataRead", "open device %s fail", "/dev/sda");
        KEST_LOG_FN_COLON(LOG_WARNING, "KESTBootInitPatch", "failed to stat file %s", "zImage");
        KEST_LOG_BARE(LOG_ERR, "Read identify failed\n");
        KEST_LOG_BARE(LOG_ERR, KEST_FN_FMT "bad parameter", KEST_FN_ARGS("KESTFSGetFSAvailSize"));
        KEST_LOG_ERR(KEST_FN_FMT ":No %s", KEST_FN_ARGS("KESTRedBootUpdCheckAndApply"), "uboot_do_upd.sh");
        KEST_LOG_AT(LOG_INFO, "elsewhere", 7, "at %d", 1);
        return __LINE__;
    });
    ASSERT_TRUE(r.exited);
    const auto at = [&](int back) { return std::to_string(r.value - back); };
    const auto lines = sb().syslog();
    ASSERT_EQ(lines.size(), 6u);
    const struct {
        int priority;
        std::string text;
    } want[] = {
        {LOG_ERR, "SmartDataRead(" + at(6) + ") open device /dev/sda fail"},
        {LOG_WARNING, "KESTBootInitPatch(" + at(5) + "): failed to stat file zImage"},
        {LOG_ERR, "Read identify failed\n"},
        {LOG_ERR, "KESTFSGetFSAvailSize(" + at(3) + ")bad parameter"},
        {LOG_ERR, "diag_sandbox_test:" + at(2) + " KESTRedBootUpdCheckAndApply(" + at(2) + "):No uboot_do_upd.sh"},
        {LOG_INFO, "elsewhere:7 at 1"},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].priority, want[i].priority) << i;
        EXPECT_EQ(lines[i].text, want[i].text) << i;
        EXPECT_EQ(lines[i].facility, lines[0].facility) << i;
    }
}

TEST_F(DiagSandbox, PointerCheckLogsTheSystemsConditionText) {
    auto r = sb().call([] {
        int *none = nullptr;
        const Holder empty{nullptr};
        REQUIRE(check_deref(&none) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(check_member(&empty) == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    std::size_t seen = 0;
    EXPECT_EQ(kest::appliance::log_texts_since(sb(), seen),
              (std::vector<std::string>{"diag_sandbox_test:N Invaild Argument (((void *)0) != *pp)=[0]\n",
                                        "diag_sandbox_test:N Invaild Argument (((void *)0) != h->db)=[0]\n"}));
}

// Out of memory is reported, not logged; any other exception is logged with
// its text at the public function's line.
TEST_F(DiagSandbox, GuardLogsAnyExceptionButOutOfMemory) {
    auto r = sb().call([] {
        REQUIRE(KEST_GUARDED(-1, []() -> int { throw std::bad_alloc(); }()) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_OUT_OF_MEMORY);
        const int line = __LINE__ + 1;
        REQUIRE(KEST_GUARDED(-1, []() -> int { throw std::runtime_error("table row 3 unreadable"); }()) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_SYSCALL);
        return -line;
    });
    ASSERT_TRUE(r.exited);
    ASSERT_LT(r.value, 0) << "failed at line " << r.value;
    const auto lines = sb().syslog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    EXPECT_EQ(lines[0].text,
              "diag_sandbox_test:" + std::to_string(-r.value) + " unexpected exception: table row 3 unreadable");
}

}  // namespace
