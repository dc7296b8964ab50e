// The rule files of /etc/firewall, the service check over them and the
// reload through the firewall's init script.
#include <cstdio>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestfirewall.h"
#include "sandbox_fixture.hpp"

namespace {

using Lines = std::vector<std::string>;

class FirewallRulesSandbox : public kest::appliance::SandboxTest {
protected:
    // Both kestinfo.conf files exist, empty, before each test, so calls that read them find files
    // to read.
    void prepare_sandbox() override {
        sb().write("/etc/kestinfo.conf", "");
        sb().write("/etc.defaults/kestinfo.conf", "");
    }

    // "policy <p> count <n>" and one "<id> e<enabled> <source> <ports> p<protocol> a<allow>" per rule.
    Lines rules(const std::string &dir, const std::string &adapter) {
        // Runs inside the sandbox call. It prints the count, then the policy and adapter name when
        // a record came back, walks the rules by next and frees the record.
        auto r = sb().call([&] {
            KEST_FW_ADAPTER_RULES *rec = nullptr;
            const int n = KESTFirewallRuleGetByAdapter(dir.c_str(), adapter.c_str(), &rec);
            std::printf("count %d", n);
            if (rec) {
                std::printf(" policy %d [%s]\n", rec->policy, rec->adapter);
                for (const KEST_FW_RULES *x = rec->rules; x; x = x->next)
                    std::printf("%d e%d %s %s p%d a%d\n", x->id, x->enabled, x->source, x->ports, x->protocol, x->allow);
            } else {
                std::printf("\n");
            }
            KESTFirewallAdapterRulesFree(rec);
            // Flushing moves the buffered printf text out before the call ends, so it reaches
            // r.out.
            std::fflush(stdout);
            return n;
        });
        Lines out;
        std::size_t start = 0;
        // Splits r.out at each newline; any text after the last newline would be dropped, and the
        // printf calls above never leave any.
        for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(r.out.substr(start, nl - start));
        return out;
    }
};

// kRule holds the fields a rule needs besides ports. RULE_2 below writes its own fields without
// allow, and it is dropped.
constexpr char kRule[] = "enabled=1\nsource=\"192.168.1.0/24\"\nprotocol=3\nallow=1\n";

TEST_F(FirewallRulesSandbox, PolicyAndRulesInFileOrder) {
    sb().write("/etc/firewall/eth0.conf",
               std::string("[ADAPTER]\npolicy=1\n") +
                   "[RULE_3]\nports=\"80,443\"\n" + kRule +
                   "[RULE_x]\nports=22\n" + kRule +
                   "[RULE_2]\nports=22\nenabled=1\nsource=all\nprotocol=1\n" +
                   "[RULE_5]\nports=\"SYS:ftp,nosuch, ssh\"\nenabled=7\nsource=all\nprotocol=0\nallow=0\n" +
                   "[RULE_6]\nports=\"SYS:nosuch\"\n" + kRule +
                   "[RULE_7]\nports=\"SYS:\"\n" + kRule +
                   "[OTHER]\nx=1\n" +
                   "[RULE_1]\nports=\"1:100\"\nenabled=0\nsource=\"" + std::string(200, 's') + "\"\nprotocol=-4\nallow=2\n");
    // Only RULE_3, RULE_5 and RULE_1 survive, in file order: RULE_x has no numeric id, RULE_2 has
    // no allow, and RULE_6 and RULE_7 have SYS: lists naming no known service. In RULE_5 the
    // unknown name and the space go, enabled 7 becomes 1, and protocol 0 becomes 1 like RULE_1's
    // -4. RULE_1's 200-character source is cut to 127, while allow 2 is kept.
    EXPECT_EQ(rules("/etc/firewall", "eth0"), (Lines{
                                                  "count 3 policy 1 [eth0]",
                                                  "3 e1 192.168.1.0/24 80,443 p3 a1",
                                                  "5 e1 all SYS:ftp,ssh p1 a0",
                                                  "1 e0 " + std::string(127, 's') + " 1:100 p1 a2",
                                              }));
    EXPECT_EQ(kest::appliance::log_matching(sb(), "Failed to parse id from 'RULE_x', ret = 0").size(), 1u);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "firewall_rule_get_by_adapter:").size(), 3u);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "Failed to get rule field").size(), 1u);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "unknown section name=[OTHER]").size(), 1u);
}

TEST_F(FirewallRulesSandbox, MissingFilesAndRefusedNames) {
    // With no file the count is 0 and a record still comes back, with policy 0 and an empty
    // adapter name. A file with no sections fills in the adapter name.
    EXPECT_EQ(rules("/etc/firewall", "eth9"), (Lines{"count 0 policy 0 []"}));
    sb().write("/etc/firewall/eth1.conf", "# nothing\n");
    EXPECT_EQ(rules("/etc/firewall", "eth1"), (Lines{"count 0 policy 0 [eth1]"}));
    sb().write("/etc/secret.conf", "[RULE_1]\nports=1\n" + std::string(kRule));
    // An adapter name holding '/' would reach out of the directory.
    for (const char *bad : {"../secret", "/etc/secret", "a/b"}) {
        SCOPED_TRACE(bad);
        // Each of these names is refused with -1 and no record, so /etc/secret.conf is never read.
        EXPECT_EQ(rules("/etc/firewall", bad), (Lines{"count -1"}));
    }
    auto r = sb().call([] {
        KEST_FW_ADAPTER_RULES *rec = nullptr;
        REQUIRE(KESTFirewallRuleGetByAdapter(nullptr, "eth0", &rec) == -1);
        REQUIRE(KESTFirewallRuleGetByAdapter("/etc/firewall", nullptr, &rec) == -1);
        REQUIRE(KESTFirewallRuleGetByAdapter("/etc/firewall", "eth0", nullptr) == -1);
        // The code checked here is the one the last of the three refusals left.
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // A rule file that is a directory cannot be read.
        ::mkdir("/etc/firewall/eth2.conf", 0755);
        // Reset first, so the KLIB_ERR_UNICODE checked next comes from reading the directory
        // eth2.conf, which also leaves rec null.
        KLIBCErrorSet(0);
        REQUIRE(KESTFirewallRuleGetByAdapter("/etc/firewall", "eth2", &rec) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_UNICODE);
        REQUIRE(rec == nullptr);
        KEST_FW_RULES *rule = nullptr;
        // The first init allocates a rule with empty ports, id 0 and no next. The second, given a
        // pointer already set, returns -1, so there is still one rule to free.
        REQUIRE(KESTFirewallBufRuleInit(&rule) == 0);
        REQUIRE(rule->ports && rule->ports[0] == '\0' && rule->id == 0 && rule->next == nullptr);
        REQUIRE(KESTFirewallBufRuleInit(&rule) == -1);
        KESTFirewallRulesFree(rule);
        // Both free functions are called with nullptr here.
        KESTFirewallRulesFree(nullptr);
        KESTFirewallAdapterRulesFree(nullptr);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
}

TEST_F(FirewallRulesSandbox, ServiceCheckOverEveryRuleFile) {
    // answer is 1 when some rule file names the service in a SYS: list, 0 when none does, and -1
    // when the directory's files cannot all be read as rule files.
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> files;  // under /etc/firewall; "" content: a directory
        const char *service;
        int answer;
    } cases[] = {
        {"named", {{"eth0.conf", "[RULE_1]\nports=\"SYS:ssh,ftp\"\n" + std::string(kRule)}}, "ftp", 1},
        {"named in the second file",
         {{"eth0.conf", "[RULE_1]\nports=\"SYS:ssh\"\n" + std::string(kRule)},
          {"eth1.conf", "[RULE_1]\nports=\"SYS:ftp\"\n" + std::string(kRule)}},
         "ftp", 1},
        {"not named", {{"eth0.conf", "[RULE_1]\nports=\"SYS:ssh\"\n" + std::string(kRule)}}, "ftp", 0},
        {"a port text is no service",
         {{"eth0.conf", "[RULE_1]\nports=\"21\"\n" + std::string(kRule)}, {"eth1.conf", ""}}, "ftp", 0},
        {"empty directory", {}, "ftp", -1},
        {"stray readme",
         {{"eth0.conf", "[RULE_1]\nports=\"SYS:ssh\"\n" + std::string(kRule)}, {"readme", "x"}}, "ftp", -1},
        {"unreadable rule file", {{"eth0.conf", "/dir"}}, "ftp", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The directory is removed and made again, so no case sees the files of an earlier one.
        sb().run({"/bin/rm", "-rf", "/etc/firewall"});
        sb().mkdir("/etc/firewall");
        for (const auto &[name, content] : c.files) {
            // Content "/dir" makes a directory of that name; any other text, "" included, is
            // written as a file.
            if (content == "/dir")
                sb().mkdir("/etc/firewall/" + name);
            else
                sb().write("/etc/firewall/" + name, content);
        }
        const std::string service = c.service;
        auto r = sb().call([&] { return KESTFirewallServCheckExist(service.c_str()); });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, c.answer);
    }
    // Only the stray readme logs the suffix error, and only the directory named eth0.conf logs the
    // failed rule read: one line each.
    EXPECT_EQ(kest::appliance::log_matching(sb(), "Configure file should has suffix \".conf\"[0x0D00 "
                                                  "firewall_serv_check_exist:").size(),
              1u);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "Failed to get rule from adaptor[0x8000 ").size(), 1u);
    // With /etc/firewall gone the check returns -1, as it does for a null service.
    sb().run({"/bin/rm", "-rf", "/etc/firewall"});
    auto r = sb().call([] { return KESTFirewallServCheckExist("ftp"); });
    EXPECT_EQ(r.value, -1);
    r = sb().call([] { return KESTFirewallServCheckExist(nullptr); });
    EXPECT_EQ(r.value, -1);
}

TEST_F(FirewallRulesSandbox, ReloadRunsTheInitScriptAndFailsWithoutIt) {
    // A negative on calls the etc form, which takes no arguments. Otherwise "/tmp/fw" and a
    // pointer to on are passed.
    auto reload = [&](int on) {
        return sb().call([on] { return on < 0 ? KESTFirewallEtcRulesReload() : KESTFirewallRulesReload("/tmp/fw", &on); })
            .value;
    };
    // Missing: a failure, not a script that ran.
    EXPECT_EQ(reload(-1), -1);
    EXPECT_EQ(kest::appliance::log_matching(
                  sb(), "firewall_rules_reload:").size(), 1u);
    EXPECT_EQ(kest::appliance::log_matching(
                  sb(), "Failed to do command '/usr/kest/etc/rc.d/S01iptables.sh force-reload /etc/firewall'. ret=-1")
                  .size(),
              1u);
    kest::appliance::StandIn s;
    s.exit_code = 3;
    sb().standin(KEST_FIREWALL_SCRIPT, s);
    EXPECT_EQ(reload(-1), 0);
    EXPECT_EQ(reload(1), 0);
    EXPECT_EQ(reload(0), 0);
    const auto calls = sb().calls(KEST_FIREWALL_SCRIPT);
    ASSERT_EQ(calls.size(), 3u);
    // The etc form passes "0" and /etc/firewall; the other form passes on's value and the
    // directory it was given.
    EXPECT_EQ(calls[0].argv, (Lines{KEST_FIREWALL_SCRIPT, "force-reload", "0", "/etc/firewall"}));
    EXPECT_EQ(calls[1].argv, (Lines{KEST_FIREWALL_SCRIPT, "force-reload", "1", "/tmp/fw"}));
    EXPECT_EQ(calls[2].argv, (Lines{KEST_FIREWALL_SCRIPT, "force-reload", "0", "/tmp/fw"}));

    // Not executable: a failure too.
    sb().write(KEST_FIREWALL_SCRIPT, "#!/bin/sh\nexit 0\n", 0644);
    // The script now has mode 0644, so it cannot be executed and the reload fails.
    EXPECT_EQ(reload(-1), -1);
    // A null directory fails whether the flag pointer is null or set.
    EXPECT_EQ(sb().call([] { return KESTFirewallRulesReload(nullptr, nullptr); }).value, -1);
    const int on = 1;
    EXPECT_EQ(sb().call([&] { return KESTFirewallRulesReload(nullptr, &on); }).value, -1);
}

}  // namespace
