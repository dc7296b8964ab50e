// The readers of the domain tools' reports and of the stored account line.
#include <gtest/gtest.h>

#include "domain/domain_internal.h"

using namespace kest::sdk::domain;

TEST(DomainReport, GroupNameSkipsBrowsingServiceAndOtherLines) {
    const char report[] =
        "Looking up status of 10.0.0.5\n"
        "\tDC1             <00> -         B <ACTIVE>\n"
        "\tINet~Services   <1c> - <GROUP> B <ACTIVE> #1c$ - #GROUP$\n"
        "\tCORP            <1c> - <GROUP> B <ACTIVE> #1c$ - #GROUP$\n";
    EXPECT_EQ(nmb_group_name(report), "CORP");
    EXPECT_EQ(nmb_group_name("\tINet~Services <1c> #1c$ - #GROUP$\n"), std::nullopt);
    EXPECT_EQ(nmb_group_name("no marker here\n"), std::nullopt);
    EXPECT_EQ(nmb_group_name(""), std::nullopt);
}

// A line labelled "Domain SID" is not taken. When two SID lines appear, the first one's value
// wins.
TEST(DomainReport, SidIsTakenFromTheFirstSidLine) {
    EXPECT_EQ(sid_of_report("Name              : CORP\nSID               : S-1-5-21-1-2-3\nSID : other\n"),
              "S-1-5-21-1-2-3");
    EXPECT_EQ(sid_of_report("Domain SID : S-1\n"), std::nullopt);
    EXPECT_EQ(sid_of_report("Name : CORP\nSID : S-1-5-21-1-2-3\nSID : S-9\n"), "S-1-5-21-1-2-3");
    EXPECT_EQ(sid_of_report("Name : CORP\n"), std::nullopt);
}

// Text before the first backslash is the domain, and a line with no backslash gives an empty
// domain. The user runs to the first '%', and the password is everything after it, later '%' signs
// included. Reading stops at the first newline, so "CORP\\a\\b%pw" gives domain CORP and user
// "a\\b".
TEST(DomainReport, AuthUserSplit) {
    struct Case {
        const char *line, *domain, *user, *password;
    } cases[] = {
        {"CORP\\joiner%p@ss%word\nsecond\n", "CORP", "joiner", "p@ss%word"},
        {"CORP\\joiner\n", "CORP", "joiner", ""},
        {"joiner%pw", "", "joiner", "pw"},
        {"CORP\\a\\b%pw\n", "CORP", "a\\b", "pw"},
    };
    for (const Case &c : cases) {
        AuthUser a = split_auth_user(c.line);
        EXPECT_EQ(a.domain, c.domain) << c.line;
        EXPECT_EQ(a.user, c.user) << c.line;
        EXPECT_EQ(a.password, c.password) << c.line;
    }
}

// Only the first line is read. Its last blank-separated field, the number, is dropped, and blanks
// inside the name are kept: "CORP\\Domain Users 2" gives "CORP\\Domain Users".
TEST(DomainReport, NameOfSidKeepsBlanksInsideTheName) {
    EXPECT_EQ(name_of_sid_line("CORP\\Domain Users 2\nignored 1\n"), "CORP\\Domain Users");
    EXPECT_EQ(name_of_sid_line("CORP\\joiner 1"), "CORP\\joiner");
}
