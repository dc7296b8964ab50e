// The service configuration writer: the definition file, the router's rule
// through its tool, the restart and the staged copies of the configuration.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestservice.h"
#include "sandbox_fixture.hpp"

namespace {

using kest::appliance::StandIn;
using Lines = std::vector<std::string>;

constexpr char kTool[] = "/usr/kest/sbin/kestroutertool";
// Relay rc script, called with "hup" on restart bits 1 and 2.
constexpr char kRelay[] = "/usr/kest/etc/rc.d/S13kestrelayd.sh";
// Firewall rc script, called with force-reload on restart bit 1.
constexpr char kIptables[] = "/usr/kest/etc/rc.d/S01iptables.sh";
// System services directory, the one used by directory_flags 1 and 3.
constexpr char kSys[] = "/usr/kest/etc/services.d";

// Defaults for one published service: dst is parsed with direction 1, src with direction 0, and
// port_forward 1 turns into "yes" in the file.
struct Service {
    std::string name = "svc1";
    std::string dst = "8000:8010/tcp";
    std::string src;
    int port_forward = 1;
};

// A request that passes validation: mode 1, restart bit 1, write mode 1 and directory 1. targets
// picks the steps used here: 0x1 firewall, 0x2 router rule, 0x4 definition file, 0x8 conflict
// check.
KEST_SERVICE_CONF_FILE request(int targets, const std::string &section = "svc1", const std::string &file = "svc1.sc") {
    KEST_SERVICE_CONF_FILE r{};
    r.mode = 1;
    r.restart_mask = 1;
    r.write_mode = 1;
    r.targets = targets;
    std::snprintf(r.file_name, sizeof r.file_name, "%s", file.c_str());
    std::snprintf(r.section_name, sizeof r.section_name, "%s", section.c_str());
    r.directory_flags = 1;
    return r;
}

struct Outcome {
    int rc;
    unsigned code;
};

class WriterSandbox : public kest::appliance::SandboxTest {
protected:
    // The kestinfo ports 2121 and 5000 give the conflict test something to hit. The router answers
    // "OK", and eth0.conf exists because the firewall step needs a rule file.
    void prepare_sandbox() override {
        sb().write("/etc/kestinfo.conf", "ftpport=\"2121\"\nhttpport=\"5000\"\n");
        sb().write("/etc.defaults/kestinfo.conf", "maxservices=\"128\"\n");
        router("OK\n");
        sb().standin(kRelay);
        sb().standin(kIptables);
        sb().write("/etc/firewall/eth0.conf", "[ADAPTER]\npolicy=1\n");
    }

    void router(const std::string &first_line) { sb().standin(kTool, StandIn{0, first_line, "", false, ""}); }

    // Builds the section from s in a child, parses its port texts, publishes it and prints the
    // error code in hex. 99 and 98 mark a port text that failed to parse, kept apart from the
    // call's -1.
    Outcome publish(const KEST_SERVICE_CONF_FILE &rq, const Service &s = {}) {
        auto r = sb().call([&] {
            KEST_SERVICE_CONF_SECTION sec{};
            std::snprintf(sec.name, sizeof sec.name, "%s", s.name.c_str());
            std::snprintf(sec.title, sizeof sec.title, "Title of %s", s.name.c_str());
            std::snprintf(sec.desc, sizeof sec.desc, "About %s", s.name.c_str());
            std::snprintf(sec.title_section, sizeof sec.title_section, "firewall");
            std::snprintf(sec.title_key, sizeof sec.title_key, "opt_%s", s.name.c_str());
            sec.port_forward = s.port_forward;
            if (!s.dst.empty() && KESTServiceConfPortsGet(s.dst.c_str(), 1, &sec.dst) != 0) return 99;
            if (!s.src.empty() && KESTServiceConfPortsGet(s.src.c_str(), 0, &sec.src) != 0) return 98;
            KLIBCErrorSet(0);
            const int rc = KESTServiceConfSectionSet(&rq, &sec);
            std::printf("%X", static_cast<unsigned>(KLIBCErrorGet()));
            std::fflush(stdout);
            KESTServiceConfPortListFree(sec.dst);
            KESTServiceConfPortListFree(sec.src);
            return rc;
        });
        EXPECT_TRUE(r.exited) << r.err;
        return {r.value, static_cast<unsigned>(std::stoul(r.out.empty() ? "0" : r.out, nullptr, 16))};
    }

    // The syslog lines since the last call, unnumbered.
    Lines logs() { return kest::appliance::log_texts_since(sb(), seen_); }

    // Each router-tool run's arguments without the program name, oldest first.
    std::vector<std::vector<std::string>> tool_calls() {
        std::vector<std::vector<std::string>> out;
        for (const auto &c : sb().calls(kTool)) out.emplace_back(c.argv.begin() + 1, c.argv.end());
        return out;
    }

private:
    std::size_t seen_ = 0;
};

using Argvs = std::vector<std::vector<std::string>>;

TEST_F(WriterSandbox, RouterRuleIsSetFromAnArgumentVector) {
    EXPECT_EQ(publish(request(0x2)).rc, 0);
    // A range "8000:8010" is passed as "8000-8010", and "no" answers the unset restart bit 0x2.
    EXPECT_EQ(tool_calls(), (Argvs{{"--set", "svc1", "8000-8010", "tcp", "no"}}));
    // Nothing written without target 0x4.
    EXPECT_FALSE(sb().exists(kSys));

    // Restart bit 0x2 answers "yes"; both protocols are one argument; the
    // parsed list holds its entries in reverse text order.
    KEST_SERVICE_CONF_FILE rq = request(0x2);
    rq.restart_mask = 3;
    Service s;
    s.dst = "443,80,8000:8001/tcp,udp";
    EXPECT_EQ(publish(rq, s).rc, 0);
    EXPECT_EQ(tool_calls().back(), (std::vector<std::string>{"--set", "svc1", "8000-8001,80,443", "tcp,udp", "yes"}));

    // A tool that answers nothing, or is not there at all.
    router("");
    EXPECT_EQ(publish(request(0x2)).rc, -1);
    EXPECT_EQ(logs().back(), "service_conf_section_set:N get line failed: No data available[0x0A00 service_conf_section_set:N]");
    sb().remove(kTool);
    EXPECT_EQ(publish(request(0x2)).rc, -1);
    EXPECT_EQ(logs().back(), "service_conf_section_set:N popen failed (No such file or directory)[0x2A00 service_conf_section_set:N]");
}

TEST_F(WriterSandbox, AFullRouterTableRemovesANewFileAndLeavesAnOldOneRewritten) {
    // The answer is matched whatever its line ending. The file that this call created is removed.
    for (const char *answer : {"Exceed max router rule\n", "Exceed max router rule\r\n", "Exceed max router rule"}) {
        SCOPED_TRACE(answer);
        router(answer);
        EXPECT_EQ(publish(request(0x6)).rc, -1);
        EXPECT_FALSE(sb().exists(std::string(kSys) + "/svc1.sc"));
        EXPECT_EQ(logs().back(), "service_conf_section_set:N Exceed max router rules![0x2900 service_conf_section_set:N]");
    }
    // A file that existed before is not restored. It stays rewritten with the new dst.ports, and
    // the untouched key loses its quotes ("keep=me").
    const std::string old = "[svc1]\nkeep=\"me\"\ntitle=\"old\"\n";
    sb().write(std::string(kSys) + "/svc1.sc", old);
    EXPECT_EQ(publish(request(0x6)).rc, -1);
    const std::string now = sb().read(std::string(kSys) + "/svc1.sc");
    EXPECT_NE(now, old);
    EXPECT_NE(now.find("dst.ports=\"8000:8010/tcp\"\n"), std::string::npos) << now;
    EXPECT_NE(now.find("keep=me\n"), std::string::npos) << now;
    // Any other first line is success.
    router("Exceed max router rule soon\n");
    EXPECT_EQ(publish(request(0x6)).rc, 0);
}

// The svc1 section is rewritten where it stands. Its own unknown keys stay, and the other sections
// keep their text and order. title_key joins title_section and title_key with ':'.
TEST_F(WriterSandbox, SectionIsWrittenAndRewrittenInPlace) {
    sb().write(std::string(kSys) + "/app.sc",
               "[global]\nversion=\"2\"\n[other]\ntitle=\"o\"\n[svc1]\nextra=\"kept\"\nport_forward=\"yes\"\n[last]\nx=1\n");
    Service s;
    s.port_forward = 0;
    s.src = "1024:65535/tcp";
    EXPECT_EQ(publish(request(0x4, "svc1", "app.sc"), s).rc, 0);
    const std::string text = sb().read(std::string(kSys) + "/app.sc");
    for (const char *line : {"[svc1]\n", "extra=kept\n", "port_forward=\"no\"\n", "desc=\"About svc1\"\n",
                             "title=\"Title of svc1\"\n", "title_key=\"firewall:opt_svc1\"\n",
                             "dst.ports=\"8000:8010/tcp\"\n", "src.ports=\"1024:65535/tcp\"\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // No description key without both halves.
    EXPECT_EQ(text.find("desc_key"), std::string::npos);
    // The [other] section's text must follow its header unchanged.
    EXPECT_EQ(text.find("[other]\ntitle=\"o\"\n"), 0u + text.find("[other]")) << text;
    EXPECT_LT(text.find("[svc1]"), text.find("[last]"));

    // The reader takes it back.
    auto r = sb().call([] {
        KEST_SERVICE_CONF_SECTION *list = nullptr;
        const int rc = KESTServiceConfSectionGet("/usr/kest/etc/services.d/app.sc", "svc1", &list);
        const bool ok = rc == 0 && list && list->port_forward == 0 && std::string(list->title) == "Title of svc1" &&
                        list->dst && list->dst->is_range && list->dst->from == 8000 && list->dst->to == 8010 &&
                        list->src && list->src->from == 1024;
        KESTServiceConfSectionListFree(list);
        return ok ? 0 : 1;
    });
    EXPECT_EQ(r.value, 0);

    // Write mode 2 leaves the file alone but still sets the router rule.
    KEST_SERVICE_CONF_FILE rq = request(0x6, "svc1", "app.sc");
    rq.write_mode = 2;
    s.dst = "9000/tcp";
    EXPECT_EQ(publish(rq, s).rc, 0);
    EXPECT_EQ(sb().read(std::string(kSys) + "/app.sc"), text);
    EXPECT_EQ(tool_calls(), (Argvs{{"--set", "svc1", "9000", "tcp", "no"}}));

    // The package directory, made on the way.
    rq = request(0x4, "svc1", "pkg.sc");
    rq.directory_flags = 2;
    EXPECT_EQ(publish(rq).rc, 0);
    EXPECT_NE(sb().read("/usr/local/etc/services.d/pkg.sc").find("[svc1]\n"), std::string::npos);
}

// Target 0x8 checks the ports before anything is written. 2121 is the configured ftpport, so the
// call fails with 0x2100 and the old file stays byte-for-byte.
TEST_F(WriterSandbox, APortConflictChangesNoByte) {
    const std::string old = "[svc1]\ntitle=\"t\"\ndesc=\"d\"\ndst.ports=\"9/tcp\"\n";
    sb().write(std::string(kSys) + "/svc1.sc", old);
    Service s;
    s.dst = "2121/tcp";
    EXPECT_EQ(publish(request(0x8 | 0x4), s).rc, -1);
    EXPECT_EQ(sb().read(std::string(kSys) + "/svc1.sc"), old);
    EXPECT_EQ(logs().back(),
              "service_conf_section_set:N Port conflict with existing ports! (port: 2121/tcp)[0x2100 service_conf_section_set:N]");
    // Nor is a new file made.
    EXPECT_EQ(publish(request(0x8 | 0x4, "svc1", "new.sc"), s).rc, -1);
    EXPECT_FALSE(sb().exists(std::string(kSys) + "/new.sc"));
    // Its own service is not a conflict with itself.
    s.name = "ftp";
    EXPECT_EQ(publish(request(0x8 | 0x4, "ftp", "ftp.sc"), s).rc, 0);
}

// Each request is refused before any step, with -1 and 0x0D00. The refused values are: mode 3, a
// zero restart mask or write mode, targets 32, directory 0 or 4, no destination ports, and a
// section name other than the request's. Service names with shell characters, blanks, path parts,
// empty or with a newline are refused too, as are file names with path parts, dots, a leading dot,
// empty or absolute.
TEST_F(WriterSandbox, BadRequestsTouchNothing) {
    struct Case {
        const char *what;
        KEST_SERVICE_CONF_FILE rq;
        Service svc;
    };
    std::vector<Case> cases;
    auto with = [](auto change) {
        KEST_SERVICE_CONF_FILE r = request(0x7);
        change(r);
        return r;
    };
    cases.push_back({"mode 3", with([](auto &r) { r.mode = 3; }), {}});
    cases.push_back({"restart 0", with([](auto &r) { r.restart_mask = 0; }), {}});
    cases.push_back({"write mode 0", with([](auto &r) { r.write_mode = 0; }), {}});
    cases.push_back({"targets 32", with([](auto &r) { r.targets = 32; }), {}});
    cases.push_back({"directory 0", with([](auto &r) { r.directory_flags = 0; }), {}});
    cases.push_back({"directory 4", with([](auto &r) { r.directory_flags = 4; }), {}});
    cases.push_back({"no destination", request(0x7), Service{"svc1", "", "", 1}});
    // The rewrite would look for a section that is not there.
    cases.push_back({"other name", request(0x7), Service{"svc2", "80/tcp", "", 1}});
    for (const char *hostile : {"x;touch /tmp/pwn", "$(id)", "a b", "../x", "", "x\n"}) {
        Service s;
        s.name = hostile;
        cases.push_back({hostile, request(0x7, hostile), s});
    }
    for (const char *file : {"../x", "a/b", ".", "..", ".hidden", "", "/etc/passwd"})
        cases.push_back({file, request(0x7, "svc1", file), {}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = publish(c.rq, c.svc);
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.code, 0x0D00u);
    }
    // No directory, file or tool run may appear for any refused request.
    EXPECT_FALSE(sb().exists(kSys));
    EXPECT_FALSE(sb().exists("/usr/local/etc/services.d"));
    EXPECT_FALSE(sb().exists("/tmp/pwn"));
    EXPECT_FALSE(sb().exists("/usr/kest/etc/x"));
    EXPECT_TRUE(sb().calls(kTool).empty());
    EXPECT_TRUE(sb().calls(kIptables).empty());
}

TEST_F(WriterSandbox, FirewallRulesAreConfirmedAndModeTwoRestarts) {
    // No rule file at all: the firewall step fails and the new file goes.
    sb().remove("/etc/firewall/eth0.conf");
    EXPECT_EQ(publish(request(0x5)).rc, -1);
    EXPECT_FALSE(sb().exists(std::string(kSys) + "/svc1.sc"));
    sb().write("/etc/firewall/eth0.conf", "[ADAPTER]\npolicy=1\n");
    KEST_SERVICE_CONF_FILE rq = request(0x5);
    // Mode 2 with restart mask 3 runs the firewall script once. The router tool gets only "--hup",
    // because target 0x2 is not set.
    rq.mode = 2;
    rq.restart_mask = 3;
    EXPECT_EQ(publish(rq).rc, 0);
    EXPECT_EQ(sb().calls(kIptables).size(), 1u);
    EXPECT_EQ(tool_calls(), (Argvs{{"--hup"}}));
    // A restart that fails does not fail the call.
    sb().remove(kRelay);
    EXPECT_EQ(publish(rq).rc, 0);
    EXPECT_EQ(logs().back(), "service_conf_section_set:N Restart service fail[0x0700 service_conf_serv_restart:N]");
}

TEST_F(WriterSandbox, RestartRunsWhatItsBitsSay) {
    // Bits 4, 8 and 16 run nothing and succeed. A mask of 0 or 32 is refused.
    auto restart = [&](int mask) { return sb().call([mask] { return KESTServiceConfServRestart(mask); }).value; };
    EXPECT_EQ(restart(4), 0);
    EXPECT_EQ(restart(0x1c), 0);
    EXPECT_TRUE(sb().calls(kTool).empty());
    EXPECT_TRUE(sb().calls(kIptables).empty());
    EXPECT_TRUE(sb().calls(kRelay).empty());
    EXPECT_EQ(restart(0), -1);
    EXPECT_EQ(restart(32), -1);

    // Bit 1 force-reloads the firewall over /etc/firewall and sends "hup" to the relay, without
    // the router tool.
    EXPECT_EQ(restart(1), 0);
    ASSERT_EQ(sb().calls(kIptables).size(), 1u);
    EXPECT_EQ(sb().calls(kIptables)[0].argv, (std::vector<std::string>{kIptables, "force-reload", "0", "/etc/firewall"}));
    ASSERT_EQ(sb().calls(kRelay).size(), 1u);
    EXPECT_EQ(sb().calls(kRelay)[0].argv, (std::vector<std::string>{kRelay, "hup"}));
    EXPECT_TRUE(sb().calls(kTool).empty());

    // Bit 2 sends --hup to the router tool and another "hup" to the relay, which makes two relay
    // runs.
    EXPECT_EQ(restart(2), 0);
    EXPECT_EQ(tool_calls(), (Argvs{{"--hup"}}));
    EXPECT_EQ(sb().calls(kRelay).size(), 2u);

    // The router tool failing, and relay scripts that cannot run.
    sb().standin(kTool, StandIn{1, "", "", false, ""});
    EXPECT_EQ(restart(2), -1);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "/usr/kest/sbin/kestroutertool --hup failed!").size(), 1u);
    sb().write(kRelay, "#!/bin/sh\nexit 0\n", 0644);
    EXPECT_EQ(restart(1), -1);
    sb().remove(kRelay);
    EXPECT_EQ(restart(1), -1);
    sb().remove(kIptables);
    EXPECT_EQ(restart(1), -1);
}

// Every file under dir with its bytes and mode.
std::string tree(kest::appliance::Sandbox &sb, const std::string &dir) {
    std::string out;
    // Walks dir recursively, giving each entry's path, its permission bits in decimal, and its
    // bytes for files. Comparing two walks shows any change in content, mode or layout.
    for (const std::string &name : sb.list(dir)) {
        const std::string path = dir + "/" + name;
        const struct stat st = sb.lstat(path);
        out += path + " " + std::to_string(st.st_mode & 07777) + "\n";
        out += S_ISDIR(st.st_mode) ? tree(sb, path) : sb.read(path);
    }
    return out;
}

// Flags 1 and 3 stage the system directory, flag 2 the package directory. The firewall and
// port-forward files are staged too, which is why removing them is undone.
TEST_F(WriterSandbox, StagedCopiesRestoreTheTreesExactly) {
    struct Case {
        int flags;
        const char *dir;
    } cases[] = {{1, kSys}, {2, "/usr/local/etc/services.d"}, {3, kSys}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        sb().write(std::string(c.dir) + "/a.sc", "[a]\ntitle=\"A\"\n", 0600);
        sb().write(std::string(c.dir) + "/sub/b.sc", "[b]\n");
        sb().write("/etc/firewall/eth1.conf", "[ADAPTER]\npolicy=0\n");
        sb().write("/etc/portforward/rule.conf", "[r1]\ns_port=80\n");
        const std::string before = tree(sb(), c.dir) + tree(sb(), "/etc/firewall") + tree(sb(), "/etc/portforward");
        KEST_SERVICE_CONF_FILE rq = request(0x7);
        rq.directory_flags = c.flags;
        auto staged = [&](int (*fn)(const KEST_SERVICE_CONF_FILE *)) {
            return sb().call([&] { return fn(&rq); }).value;
        };
        // Each call runs in a child of its own: the copies carry that
        // child's pid, so back up, change and restore in one.
        auto r = sb().call([&] {
            if (KESTServiceConfBackup(&rq) != 0) return 1;
            std::FILE *f = std::fopen((std::string(c.dir) + "/a.sc").c_str(), "w");
            std::fputs("changed\n", f);
            std::fclose(f);
            std::remove("/etc/firewall/eth1.conf");
            std::remove("/etc/portforward/rule.conf");
            if (KESTServiceConfRestore(&rq) != 0) return 2;
            // Moved back: nothing left to remove, which is no failure.
            return KESTServiceConfBackupRemove(&rq) == 0 ? 0 : 3;
        });
        EXPECT_EQ(r.value, 0) << r.err;
        EXPECT_EQ(tree(sb(), c.dir) + tree(sb(), "/etc/firewall") + tree(sb(), "/etc/portforward"), before);
        // In a new child the pid differs and nothing is staged under it; that still returns 0.
        EXPECT_EQ(staged(KESTServiceConfBackupRemove), 0);
        // Nothing staged is left anywhere.
        for (const char *parent : {"/usr/kest/etc", "/usr/local/etc", "/etc", "/etc/portforward"})
            for (const std::string &name : sb().list(parent)) EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
    }
    // Flags 3 stage the system directory only.
    auto r = sb().call([] {
        KEST_SERVICE_CONF_FILE rq = request(0x4);
        rq.directory_flags = 3;
        if (KESTServiceConfBackup(&rq) != 0) return 1;
        const std::string pid = std::to_string(::getpid());
        const bool sys = KLIBCFileCheckDir(("/usr/kest/etc/services.d.tmp." + pid).c_str()) == 1;
        const bool pkg = ::access(("/usr/local/etc/services.d.tmp." + pid).c_str(), F_OK) == 0;
        KESTServiceConfBackupRemove(&rq);
        return sys && !pkg ? 0 : 2;
    });
    EXPECT_EQ(r.value, 0);

    // A missing source fails the backup and leaves no copy; bad requests.
    sb().remove("/etc/portforward/rule.conf");
    auto missing = sb().call([] {
        KEST_SERVICE_CONF_FILE rq = request(0x2);
        const int rc = KESTServiceConfBackup(&rq);
        return rc == -1 && KLIBCErrorGet() == 0x0600 ? 0 : 1;
    });
    EXPECT_EQ(missing.value, 0);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "Source path is not valid (src path: /etc/portforward/rule.conf)").size(), 1u);
    for (int targets : {0, 0x10}) {
        auto bad = sb().call([targets] {
            KEST_SERVICE_CONF_FILE rq = request(targets);
            return KESTServiceConfBackup(&rq) == -1 && KLIBCErrorGet() == 0x0D00 ? 0 : 1;
        });
        EXPECT_EQ(bad.value, 0) << targets;
    }
    // Directory flag 4 is refused by restore as well.
    auto noDir = sb().call([] {
        KEST_SERVICE_CONF_FILE rq = request(0x4);
        rq.directory_flags = 4;
        return KESTServiceConfRestore(&rq) == -1 && KLIBCErrorGet() == 0x0D00 ? 0 : 1;
    });
    EXPECT_EQ(noDir.value, 0);
}

}  // namespace
