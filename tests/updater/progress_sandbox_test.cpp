// The progress, message and history files at their appliance paths.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sandbox_fixture.hpp"
#include "updt.h"

using kest::appliance::SandboxTest;

class ProgressSandbox : public SandboxTest {};

TEST_F(ProgressSandbox, ProgressLinesOverwriteEachOtherWithoutLeftoverDigits) {
    EXPECT_FALSE(sb().exists("/tmp/update.progress"));
    auto r = sb().call([] {
        if (UPDTProgressSet('A', 100) != 0) return 1;
        if (UPDTProgressSet('P', 0) != 0) return 2;
        return 0;
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.value, 0);
    // "A:100:      " is two bytes longer than "P:0:      ": blanks remain.
    EXPECT_EQ(sb().read("/tmp/update.progress"), "P:0:        ");

    r = sb().call([] { return UPDTProgressSet('P', -21); });
    ASSERT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/tmp/update.progress"), "P:-21:      ");
}

TEST_F(ProgressSandbox, MessageFileHoldsExactlyTheLastMessage) {
    auto r = sb().call([] {
        if (UPDTMessageSet("extramsg", "Please upgrade to KOS 4.0 first.") != 0) return 1;
        if (UPDTMessageSet("extramsg", "short") != 0) return 2;
        return UPDTMessageSet(nullptr, "x") == -1 ? 0 : 3;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/tmp/update.message"), "extramsg=\"short\"");

    // The line is cut at 1023 characters.
    r = sb().call([] { return UPDTMessageSet("extramsg", std::string(2000, 'm').c_str()); });
    ASSERT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/tmp/update.message"), "extramsg=\"" + std::string(1013, 'm'));
}

TEST_F(ProgressSandbox, HistoryIsTrimmedOnlyWhenOver10000Bytes) {
    struct Case {
        std::size_t bytes;
        bool emptied;
    };
    for (Case c : {Case{10001, true}, Case{10000, false}, Case{0, false}}) {
        sb().write("/var/log/kestupdate.log", std::string(c.bytes, 'h'));
        ASSERT_TRUE(sb().call([] {
                            UPDTLogTrim();
                            return 0;
                        }).exited);
        EXPECT_EQ(sb().read("/var/log/kestupdate.log").size(), c.emptied ? 0u : c.bytes) << c.bytes;
    }
    sb().remove("/var/log/kestupdate.log");
    sb().call([] {
        UPDTLogTrim();
        return 0;
    });
    EXPECT_FALSE(sb().exists("/var/log/kestupdate.log"));
}

TEST_F(ProgressSandbox, HistoryLinesCarryLocalTimeAndATab) {
    sb().write("/var/log/kestupdate.log", "old\n");
    auto r = sb().call([] {
        UPDTLogWrite("Start of the update...");
        UPDTLogWrite(nullptr);
        UPDTLogWrite("100% done");
        return 0;
    });
    ASSERT_TRUE(r.exited);
    std::string log = sb().read("/var/log/kestupdate.log");
    EXPECT_TRUE(std::regex_match(
        log, std::regex("old\n"
                        R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\tStart of the update\.\.\.)"
                        "\n"
                        R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\t100% done)"
                        "\n")))
        << log;
}
