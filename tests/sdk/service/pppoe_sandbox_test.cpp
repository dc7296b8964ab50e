// The PPPoE helpers: the link switched through adsl-start and adsl-stop
// (stand-ins), its account in pppoe.conf and pap-secrets, and whether it
// runs, by the kestinfo key and the adsl-connect process.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestcore.h"
#include "kestservice.h"
#include "named_process.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::StandIn;
using kest::test::NamedProcess;
using kest::test::Posing;

namespace {

// Paths the PPPoE calls run or write. The two commands are replaced in prepare_sandbox so that
// each call is recorded.
constexpr char kStart[] = "/usr/sbin/adsl-start";
constexpr char kStop[] = "/usr/sbin/adsl-stop";
constexpr char kConf[] = "/etc/ppp/pppoe.conf";
constexpr char kSecrets[] = "/etc/ppp/pap-secrets";
// Used as the password wherever TearDown's log scan must be able to find it.
constexpr char kPassword[] = "Pw0rd-x7";
// Names for the table rows in RunningIsTheEnabledKeyAndTheConnectionProcess.
constexpr bool kConnected = true;  // root's adsl-connect runs
constexpr bool kNoConnection = false;

// A replacement command that only exits with the given code.
StandIn exits(int code) {
    StandIn s;
    s.exit_code = code;
    return s;
}

// The record is zeroed and each copy is bounded to one byte less than the field, so every field
// stays NUL-terminated. Longer input is cut.
KEST_PPPOE_CONF conf(const char *eth, const char *user, const char *password) {
    KEST_PPPOE_CONF c{};
    std::strncpy(c.eth, eth, sizeof c.eth - 1);
    std::strncpy(c.user, user, sizeof c.user - 1);
    std::strncpy(c.password, password, sizeof c.password - 1);
    return c;
}

}  // namespace

class PPPoESandbox : public kest::appliance::SandboxTest {
protected:
    // Each test starts with /etc/ppp present, kestinfo.conf holding only the unique key, and both
    // adsl commands replaced.
    void prepare_sandbox() override {
        sb().mkdir("/etc/ppp");
        sb().write("/etc/kestinfo.conf", "unique=\"kest_x86\"\n");
        sb().standin(kStart);
        sb().standin(kStop);
    }
    std::string info() { return sb().read("/etc/kestinfo.conf"); }
    // Every log line is checked to be free of the password. This is skipped when the test was
    // skipped or failed fatally, since the sandbox may not be usable then.
    void TearDown() override {
        if (box_alive()) {
            for (const std::string &line : sb().log_texts())
                EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        }
        SandboxTest::TearDown();
    }
    bool box_alive() { return !IsSkipped() && !HasFatalFailure(); }
};

TEST_F(PPPoESandbox, SwitchingOnFollowsTheStartCommandsStatus) {
    struct Case {
        int start_exit;
        int result;
        const char *enable;
        // Start exit 0 gives rc 0 and "yes". Exit 19 is returned as is. Exit 1 gives -1. Both
        // failures record "no" and set KLIB_ERR_CHILD_FAILED.
        int code;  // after a failure; never what an earlier call left
    } cases[] = {
        {0, 0, "yes", 0},
        {19, 19, "no", KLIB_ERR_CHILD_FAILED},  // the link could not come up: recorded off
        {1, -1, "no", KLIB_ERR_CHILD_FAILED},
    };
    for (const Case &c : cases) {
        sb().standin(kStart, exits(c.start_exit));
        const std::size_t starts = sb().calls(kStart).size();
        const auto r = sb().call([] {
            // The preset error value would show through if a failing call left the error
            // untouched. On success the child prints 0x0000.
            KLIBCErrorSet(0x7F00);
            const int rc = KESTServicePPPoESet(1);
            std::printf("0x%04X", rc == 0 ? 0 : static_cast<unsigned>(KLIBCErrorGet()));
            return rc;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, c.result) << c.start_exit;
        char code[8];
        std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(c.code));
        EXPECT_EQ(r.out, code) << c.start_exit;
        // The pppoe_enable key is appended after the existing key.
        EXPECT_EQ(info(), std::string("unique=\"kest_x86\"\npppoe_enable=\"") + c.enable + "\"\n") << c.start_exit;
        ASSERT_EQ(sb().calls(kStart).size(), starts + 1);
        // Each switch-on runs adsl-start once, with no arguments.
        EXPECT_EQ(sb().calls(kStart).back().argv, std::vector<std::string>{kStart});
    }
    EXPECT_TRUE(sb().calls(kStop).empty());
}

// The stop command's exit code 3 is ignored. The call returns 0, records "no", and never runs
// adsl-start.
TEST_F(PPPoESandbox, SwitchingOffRecordsItAndStopsWhateverTheStopSays) {
    sb().write("/etc/kestinfo.conf", "pppoe_enable=\"yes\"\n");
    sb().standin(kStop, exits(3));
    const auto r = sb().call([] { return KESTServicePPPoESet(0); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(info(), "pppoe_enable=\"no\"\n");
    EXPECT_EQ(sb().calls(kStop).size(), 1u);
    EXPECT_TRUE(sb().calls(kStart).empty());
}

TEST_F(PPPoESandbox, SwitchRefusesAnythingButOnAndOff) {
    // Any op other than 1 or 0 fails with -1 and KLIB_ERR_INVALID_ARG, writes nothing and runs
    // nothing.
    for (int op : {2, -1}) {
        const auto r = sb().call([&] {
            KLIBCErrorSet(0);
            return KESTServicePPPoESet(op) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG ? 0 : 1;
        });
        EXPECT_EQ(r.value, 0) << op;
    }
    EXPECT_EQ(info(), "unique=\"kest_x86\"\n");
    EXPECT_TRUE(sb().calls(kStart).empty());
    EXPECT_TRUE(sb().calls(kStop).empty());
    // Starting from 0 collects every log line of the test: exactly one per refused op.
    std::size_t seen = 0;
    EXPECT_EQ(kest::appliance::log_texts_since(sb(), seen),
              std::vector<std::string>(2, "service_pppoe:N Invaild Argument ((op == 1 || op == 0))=[0]\n"));
}

TEST_F(PPPoESandbox, AccountIsStoredEscapedSecretAndReadBack) {
    const auto r = sb().call([] {
        ::umask(0);
        REQUIRE(KESTServicePPPoEConfSet(conf("eth1", "a#b", kPassword)) == 0);
        KEST_PPPOE_CONF back;
        // Filling with 'x' shows whether Get clears the whole record before filling it.
        std::memset(&back, 'x', sizeof back);
        REQUIRE(KESTServicePPPoEConfGet(&back) == 0);
        REQUIRE(std::strcmp(back.eth, "eth1") == 0);
        REQUIRE(std::strcmp(back.user, "a#b") == 0);
        REQUIRE(std::strcmp(back.password, kPassword) == 0);
        // What follows the strings is zero: the record was cleared first.
        REQUIRE(back.user[4] == '\0' && back.password[sizeof back.password - 1] == '\0');
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    // '#' in the user is stored escaped as "\#" in both files, and read back unescaped.
    EXPECT_EQ(sb().read(kConf), "ETH=eth1\nUSER=a\\#b\n");
    EXPECT_EQ(sb().read(kSecrets), std::string("a\\#b\t*\t") + kPassword + "\n");
    EXPECT_EQ(sb().lstat(kSecrets).st_mode & 07777, 0600u);
    // No temporary left beside it.
    EXPECT_EQ(sb().list("/etc/ppp"), (std::vector<std::string>{"pap-secrets", "pppoe.conf"}));
}

namespace {

// A value the PPP daemon printed for an option ("%q": \" \\ \t \n \r and
// \xNN for other control characters).
std::string daemon_unquote(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c == 't') out += '\t';
        else if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 'x' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

}  // namespace

// Each field of a stored line is handed to the real daemon as one option
// word, which it reads with the same word reader as its secrets files, and
// prints back: it must be the value as typed.
TEST_F(PPPoESandbox, TheDaemonReadsEveryStoredFieldAsTyped) {
    // Without pppd the test is skipped, except when CI is "true", where that counts as a failure.
    if (::access("/usr/sbin/pppd", X_OK) != 0) {
        if (const char *ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << "pppd is not installed";
        GTEST_SKIP() << "pppd is not installed";
    }
    // The daemon only wants to open its device before it prints.
    sb().write("/dev/ppp", "");
    struct Case {
        const char *user, *password, *line;  // line: the stored form, where it matters
    } const cases[] = {
        {"a#b", "S3cret-9", "a\\#b\t*\tS3cret-9\n"},
        {"plain", "pa#ss", "plain\t*\tpa\\#ss\n"},
        {"two words", "pass word", "\"two words\"\t*\t\"pass word\"\n"},
        {"tab\there", " lead", nullptr},
        {"q\"uote", "trail ", nullptr},
        {"sq'x", "x'y", nullptr},
        {"back\\slash", "\\", nullptr},
        {"trail\\", "end\\", nullptr},
        {"#lead", "#", nullptr},
        {"*star*", "*", nullptr},
        {"$(touch /tmp/ran)", "`touch /tmp/ran`", nullptr},
        {"; rm -rf /", "a@b", nullptr},
        {"../x", "\"", nullptr},
    };
    // Each account must round-trip through Set and Get, and each stored word must then reach pppd
    // as typed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        const auto r = sb().call([&] {
            REQUIRE(KESTServicePPPoEConfSet(conf("eth0", c.user, c.password)) == 0);
            KEST_PPPOE_CONF back{};
            REQUIRE(KESTServicePPPoEConfGet(&back) == 0);
            REQUIRE(std::strcmp(back.user, c.user) == 0);
            REQUIRE(std::strcmp(back.password, c.password) == 0);
            return 0;
        });
        ASSERT_EQ(r.value, 0) << r.err;
        const std::string line = sb().read(kSecrets);
        if (c.line) {
            EXPECT_EQ(line, c.line);
        }
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\n');
        // Each field is one word: the first "\t*\t" the writer put is the
        // split, whatever the fields hold, so a word that spills shows.
        const std::size_t split = line.find("\t*\t");
        ASSERT_NE(split, std::string::npos);
        // The password word drops the three separator characters and the final newline, hence size
        // - split - 4.
        const std::string words[] = {line.substr(0, split), line.substr(split + 3, line.size() - split - 4)};
        const std::string typed[] = {c.user, c.password};
        for (int i = 0; i < 2; ++i) {
            // pppd reads the word as an ipparam value. With dryrun it prints its options, and the
            // remaining options let it get that far.
            sb().write("/tmp/word.options", "ipparam " + words[i] + "\n");
            const auto d = sb().run({"/usr/sbin/pppd", "file", "/tmp/word.options", "dryrun", "nodetach", "noauth", "pty",
                                     "/bin/true"});
            const std::string said = d.out + d.err;
            const std::string from = "\t\t# (from /tmp/word.options)";
            // The value lies between "ipparam " (8 characters) and the "(from ...)" marker the
            // daemon appends.
            const std::size_t at = said.find("ipparam "), end = said.find(from);
            ASSERT_TRUE(at != std::string::npos && end != std::string::npos && end > at) << said;
            EXPECT_EQ(daemon_unquote(std::string_view(said).substr(at + 8, end - at - 8)), typed[i]) << words[i];
        }
    }
    // None of the shell-looking names or passwords was run at any step.
    EXPECT_FALSE(sb().exists("/tmp/ran"));
}

// A secret starting with '@' names a file the daemon, as root, reads the
// secret from: no quoting protects it, so it is refused and nothing changes.
TEST_F(PPPoESandbox, ASecretNamingAFileIsRefused) {
    // Both old files must survive the refused call byte for byte, and the call must fail with
    // KLIB_ERR_INVALID_ARG.
    const std::string old_conf = "ETH=eth0\nUSER=old\n", old_secrets = "old\t*\tsecret\n";
    sb().write(kConf, old_conf);
    sb().write(kSecrets, old_secrets, 0600);
    const auto r = sb().call([] {
        KLIBCErrorSet(0);
        return KESTServicePPPoEConfSet(conf("eth0", "u", "@/etc/shadow")) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG
                   ? 0
                   : 1;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read(kConf), old_conf);
    EXPECT_EQ(sb().read(kSecrets), old_secrets);
}

TEST_F(PPPoESandbox, SecretsTemporaryIsPrivateBeforeThePasswordIsWritten) {
    // An old world-readable secrets file: the new one never is, at any step.
    sb().write(kSecrets, "old\t*\told\n", 0644);
    const auto r = sb().call([] {
        ::umask(0);
        return KESTServicePPPoEConfSet(conf("eth0", "u", kPassword));
    });
    ASSERT_EQ(r.value, 0);
    // The mode afterwards is 0600, even though the file it replaced was 0644.
    EXPECT_EQ(sb().lstat(kSecrets).st_mode & 07777, 0600u);
    EXPECT_EQ(sb().read(kSecrets), std::string("u\t*\t") + kPassword + "\n");
}

// A '\n' or '\r' in any field is refused with KLIB_ERR_INVALID_ARG. Both files are rewritten
// before each case, so each refusal is checked against the same old content.
TEST_F(PPPoESandbox, LineBreakInAnyFieldChangesNoFile) {
    const std::string old_conf = "ETH=eth0\nUSER=old\n", old_secrets = "old\t*\tsecret\n";
    struct Case {
        const char *eth, *user, *password;
    } cases[] = {
        {"eth0\nUSER=evil", "u", "p"},
        {"eth0", "u\nevil * pw", "p"},
        {"eth0", "u", "p\r"},
        {"eth0", "u", "p\nroot * x"},
    };
    for (const Case &c : cases) {
        sb().write(kConf, old_conf);
        sb().write(kSecrets, old_secrets, 0600);
        const auto r = sb().call([&] {
            KLIBCErrorSet(0);
            return KESTServicePPPoEConfSet(conf(c.eth, c.user, c.password)) == -1 &&
                           KLIBCErrorGet() == KLIB_ERR_INVALID_ARG
                       ? 0
                       : 1;
        });
        EXPECT_EQ(r.value, 0) << c.user;
        EXPECT_EQ(sb().read(kConf), old_conf);
        EXPECT_EQ(sb().read(kSecrets), old_secrets);
    }
}

TEST_F(PPPoESandbox, ReadingFindsTheStoredUsersLine) {
    struct Case {
        const char *conf, *secrets;
        int result;
        const char *eth, *user, *password;
    } cases[] = {
        // Comments and other users are passed over; blanks around either
        // part are not the user's or the password's.
        {"ETH=eth0\nUSER=a\\#b\n", "# a\\#b * commented\nother\t*\tno\n  a\\#b  *   pw 1  \nlater * no\n", 0, "eth0",
         "a#b", "pw 1"},
        {"ETH=eth0\nUSER=u\n", "v * w\n", 0, "eth0", "", ""},  // no line of the user
        {"ETH=eth0\n", "u * w\n", 0, "eth0", "", ""},          // no user stored
        {"ETH=eth0\nUSER=u\n", "u * 0123456789012345678901234567890123456789\n", 0, "eth0", "u",
         "0123456789012345678901234567890"},
        {"USER=u\n", "u * w\n", -1, "", "", ""},  // no adapter
        {"ETH=eth0\nUSER=u\n", nullptr, -1, "eth0", "", ""},
    };
    for (const Case &c : cases) {
        sb().write(kConf, c.conf);
        if (c.secrets)
            sb().write(kSecrets, c.secrets, 0600);
        else
            sb().remove(kSecrets);
        const auto r = sb().call([&] {
            KEST_PPPOE_CONF got;
            // The 'x' fill shows that Get clears every field, even on failure.
            std::memset(&got, 'x', sizeof got);
            REQUIRE(KESTServicePPPoEConfGet(&got) == c.result);
            REQUIRE(std::strcmp(got.eth, c.eth) == 0);
            REQUIRE(std::strcmp(got.user, c.user) == 0);
            REQUIRE(std::strcmp(got.password, c.password) == 0);
            return 0;
        });
        EXPECT_EQ(r.value, 0) << c.conf << (c.secrets ? c.secrets : "(none)");
    }
    // Across the six cases, exactly one log line carries the "service_pppoe:" prefix, one reports
    // the missing ETH, and one the missing secrets file.
    EXPECT_EQ(kest::appliance::log_matching(sb(), "service_pppoe:").size(), 1u);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "Failed to get PPPoE ETH setting.[0x2000 ").size(), 1u);
    EXPECT_EQ(kest::appliance::log_matching(sb(), ") Failed to open /etc/ppp/pap-secrets").size(), 1u);
    // A null record fails with -1 and logs its own bad-parameter line.
    const auto r = sb().call([] { return KESTServicePPPoEConfGet(nullptr); });
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(kest::appliance::log_matching(sb(), ") bad parameter PPPoEConf").size(), 1u);
}

TEST_F(PPPoESandbox, RunningIsTheEnabledKeyAndTheConnectionProcess) {
    struct Case {
        const char *info;  // /etc/kestinfo.conf
        bool connected;    // whether root's adsl-connect runs
        int clear;
        int result;
        const char *info_after;
        std::size_t stops;
    } cases[] = {
        {"unique=\"x\"\n", kConnected, 1, 0, "unique=\"x\"\n", 0},
        {"pppoe_enable=\"yes\"\n", kConnected, 0, 1, "pppoe_enable=\"yes\"\n", 0},
        {"pppoe_enable=\"YES\"\n", kConnected, 1, 1, "pppoe_enable=\"YES\"\n", 0},
        {"pppoe_enable=\"yes\"\n", kNoConnection, 0, 0, "pppoe_enable=\"yes\"\n", 0},
        {"pppoe_enable=\"yes\"\nk=v\n", kNoConnection, 1, 0, "pppoe_enable=\"no\"\nk=v\n", 0},
        {"pppoe_enable=\"no\"\n", kConnected, 1, 0, "pppoe_enable=\"no\"\n", 1},  // stray link stopped
        {"pppoe_enable=\"no\"\n", kNoConnection, 0, 0, "pppoe_enable=\"no\"\n", 0},
    };
    for (const Case &c : cases) {
        sb().write("/etc/kestinfo.conf", c.info);
        const std::size_t stops = sb().calls(kStop).size();
        const auto r = sb().call([&] {
            std::optional<NamedProcess> link;
            // The adsl-connect process lives only for this child. -99 reports that it could not be
            // started, which would otherwise be mistaken for a result.
            if (c.connected && !link.emplace("adsl-connect", Posing::kLink, false).running()) return -99;
            return KESTServicePPPoEIsRunning(c.clear);
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, c.result) << c.info << c.clear;
        EXPECT_EQ(info(), c.info_after) << c.info << c.clear;
        EXPECT_EQ(sb().calls(kStop).size() - stops, c.stops) << c.info << c.clear;
    }
    // The clearing form.
    sb().write("/etc/kestinfo.conf", "pppoe_enable=\"yes\"\n");
    // The clearing form acts like clear 1: with "yes" and no connection it returns 0 and records
    // "no".
    EXPECT_EQ(sb().call([] { return KESTServicePPPoEIsRunningClear(); }).value, 0);
    EXPECT_EQ(info(), "pppoe_enable=\"no\"\n");
    // No kestinfo.conf to read.
    sb().remove("/etc/kestinfo.conf");
    // Without kestinfo.conf the call fails with -1.
    EXPECT_EQ(sb().call([] { return KESTServicePPPoEIsRunning(0); }).value, -1);
}

// Another local user's process that looks like the connection is none: the
// link is neither reported up nor stopped for it.
TEST_F(PPPoESandbox, AUsersProcessPosingAsTheConnectionIsNone) {
    const struct Case {
        const char *what;
        const char *name;
        Posing how;
    } posers[] = {
        {"argv[0] adsl-connect", "adsl-connect", Posing::kArgv0},
        {"argv[0] the script's path", "/usr/sbin/adsl-connect", Posing::kArgv0},
        {"run through a link named adsl-connect", "adsl-connect", Posing::kLink},
    };
    StandIn live;
    live.script = kest::test::kLivePsScript;
    // /bin/ps is replaced by the kLivePsScript script for every poser.
    sb().standin("/bin/ps", live);
    for (const Case &c : posers) {
        SCOPED_TRACE(c.what);
        for (const char *info : {"pppoe_enable=\"yes\"\n", "pppoe_enable=\"no\"\n"}) {
            sb().write("/etc/kestinfo.conf", info);
            const std::size_t stops = sb().calls(kStop).size();
            const auto r = sb().call([&] {
                // The poser is started in each child. -99 reports that it did not start.
                NamedProcess poser(c.name, c.how, true);
                if (!poser.running()) return -99;
                return KESTServicePPPoEIsRunning(0);
            });
            ASSERT_TRUE(r.exited);
            // With either key, a poser gives result 0 and no adsl-stop call.
            EXPECT_EQ(r.value, 0) << info;
            EXPECT_EQ(sb().calls(kStop).size() - stops, 0u) << info;
        }
    }
}
