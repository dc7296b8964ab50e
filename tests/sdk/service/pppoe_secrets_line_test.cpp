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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        KEST_PPPOE_CONF conf{};
        EXPECT_EQ(pppoe_secrets_line(c.line, c.stored, &conf), c.match);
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
