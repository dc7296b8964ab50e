// The pap-secrets line reader on its own: which lines name the stored user,
// and what comes back as user and password, an empty password included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "service/service_pppoe_internal.h"

namespace {

using kest::sdk::service::pppoe_secrets_line;

TEST(PppoeSecretsLine, TakesTheStoredUsersLineOnly) {
    struct Case {
        const char *line, *stored;
        bool match;
        const char *user, *password;
    } const cases[] = {
        {"a\\#b\t*\tsecret\n", "a\\#b", true, "a#b", "secret"},
        {"  a\\#b *  pass word  ", "a\\#b", true, "a#b", "pass word"},
        {"a\\#b\t*", "a\\#b", true, "a#b", ""},
        {"a\\#b\t*\t \t", "a\\#b", true, "a#b", ""},
        {"#a\\#b\t*\tsecret", "a\\#b", false, "", ""},
        {"a#b\t*\tsecret", "a\\#b", false, "", ""},
        {"a\\#b secret", "a\\#b", false, "", ""},
        {"", "a\\#b", false, "", ""},
        // What the writer quotes reads back unquoted.
        {"a\\#b\t*\tpa\\#ss\n", "a\\#b", true, "a#b", "pa#ss"},
        {"\"a *b\"\t*\t\"pass word\"\n", "a *b", true, "a *b", "pass word"},
        {"\"a\\\\\\\"\\#\"\t*\t\" \\\"\\\\\"\n", "a\\\"\\#", true, "a\\\"#", " \"\\"},
        {"\"a b\" x\t*\tpw", "a b", false, "", ""},
        {"\"other\"\t*\tpw", "a b", false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        KEST_PPPOE_CONF conf{};
        EXPECT_EQ(pppoe_secrets_line(c.line, c.stored, &conf), c.match);
        EXPECT_STREQ(conf.user, c.user);
        EXPECT_STREQ(conf.password, c.password);
    }
}

// Whatever a user or password holds, the word written for it reads back as
// it, and an ordinary one is written bare as it always was.
TEST(PppoeSecretsLine, WrittenWordsReadBackAsTyped) {
    using kest::sdk::service::pppd_word_append;
    using kest::sdk::service::pppoe_user_escape;
    struct Case {
        const char *user, *password, *line;
    } const cases[] = {
        {"u", "Pw0rd-x7", "u\t*\tPw0rd-x7\n"},
        {"a#b", "p#", "a\\#b\t*\tp\\#\n"},
        {"a b", "x y", "\"a b\"\t*\t\"x y\"\n"},
        {"q\"'\\", "\\", "\"q\\\"'\\\\\"\t*\t\"\\\\\"\n"},
        {"*", "*", "\"*\"\t*\t*\n"},
        {"u", "", "u\t*\t\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        std::string line;
        pppd_word_append(line, c.user, true);
        line += "\t*\t";
        pppd_word_append(line, c.password, false);
        line += '\n';
        EXPECT_EQ(line, c.line);
        KEST_PPPOE_CONF conf{};
        ASSERT_TRUE(pppoe_secrets_line(line, pppoe_user_escape(c.user), &conf));
        EXPECT_STREQ(conf.user, c.user);
        EXPECT_STREQ(conf.password, c.password);
    }
}

TEST(PppoeSecretsLine, APasswordIsCutToItsField) {
    const std::string line = "u\t*\t" + std::string(40, 'p');
    KEST_PPPOE_CONF conf{};
    ASSERT_TRUE(pppoe_secrets_line(line, "u", &conf));
    EXPECT_EQ(std::strlen(conf.password), sizeof conf.password - 1);
}

}  // namespace
