// DDNS provider settings: sections of /etc/ddns.conf (and the trial
// account's /tmp/ddns.tmp) read into and written from KEST_DDNS_CONF, with
// the daemon's reports in /tmp.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestddns.h"
#include "sandbox_fixture.hpp"

using kest::appliance::log_matching;

namespace {

constexpr char kConf[] = "/etc/ddns.conf";
constexpr char kTmp[] = "/tmp/ddns.tmp";
// The passwd value in both kManualBody and record(), so TearDown's log scan covers the Get and the
// Set paths alike.
constexpr char kPassword[] = "Dyn-pw-91";

// The leading newline matches how sections appear in the written files, e.g. section("B",
// "\tservice=true\n") gives "\n[B]\n\tservice=true\n", which the tests compare byte for byte.
std::string section(const std::string &name, const std::string &body) { return "\n[" + name + "]\n" + body; }

// net=MANUAL with its own ip, and status=- so a test can see Get replace it with the line from
// /tmp/ddns.status.
constexpr char kManualBody[] =
    "\tservice=true\n\tprovider=DynDNS\n\thostname=nas.example.org\n\tusername=alice\n\tpasswd=Dyn-pw-91\n"
    "\tnet=MANUAL\n\tip=198.51.100.4\n\tenable_heartbeat=yes\n\tstatus=-\n";

// Zeroed first, so fields not set here (lastupdated) are empty strings; only net and ip vary
// between callers, and the record is always filed as provider NoIP.
KEST_DDNS_CONF record(const char *net, const char *ip = "") {
    KEST_DDNS_CONF c;
    std::memset(&c, 0, sizeof c);
    std::strcpy(c.service, "true");
    std::strcpy(c.provider, "NoIP");
    std::strcpy(c.hostname, "box.example.net");
    std::strcpy(c.username, "bob");
    std::strcpy(c.passwd, kPassword);
    std::strcpy(c.net, net);
    std::strcpy(c.ip, ip);
    std::strcpy(c.enable_heartbeat, "no");
    std::strcpy(c.status, "-");
    return c;
}

// The section's lines as a sorted set: the file is written in the hash's
// order, which is no promise.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    // A leading newline yields an empty first element and a trailing one yields none, e.g.
    // "\n[A]\nx\n" gives "", "[A]", "x"; both sides of a comparison go through the same split.
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        out.push_back(text.substr(pos, end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

class DdnsConfig : public kest::appliance::SandboxTest {
protected:
    // Only the unique key is present, so there are no ddns_update or ddns_select settings unless a
    // test rewrites this file.
    void prepare_sandbox() override {
        sb().write("/etc/kestinfo.conf", "unique=\"kest_x86\"\n");
    }
    void TearDown() override {
        if (!IsSkipped()) {
            // Skipped tests ran no calls, so their logs are not scanned.
            for (const std::string &line : sb().log_texts()) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        }
        SandboxTest::TearDown();
    }
};

TEST_F(DdnsConfig, ManualProviderKeepsItsAddressThroughGetAndSet) {
    // The Other section follows DynDNS, so the test can check that a Set leaves a later section in
    // place and unchanged; mode 0600 is checked again after the Set.
    sb().write(kConf, section("DynDNS", kManualBody) + section("Other", "\tservice=false\n"), 0600);
    sb().write("/tmp/ddns.status", "DynDNS=good 198.51.100.4\n");
    // Only the leading date and time of this report reach lastupdated, as the check below shows.
    sb().write("/tmp/ddns.lastupdated", "DynDNS=2024-05-01 10:20:30 and more\n");
    const auto r = sb().call([] {
        KEST_DDNS_CONF c;
        std::memset(&c, 0, sizeof c);
        REQUIRE(KESTDDNSConfigGet("DynDNS", &c) == 1);
        REQUIRE(std::strcmp(c.service, "true") == 0);
        REQUIRE(std::strcmp(c.provider, "DynDNS") == 0);
        REQUIRE(std::strcmp(c.hostname, "nas.example.org") == 0);
        REQUIRE(std::strcmp(c.username, "alice") == 0);
        REQUIRE(std::strcmp(c.passwd, kPassword) == 0);
        REQUIRE(std::strcmp(c.net, "MANUAL") == 0);
        REQUIRE(std::strcmp(c.ip, "198.51.100.4") == 0);
        REQUIRE(std::strcmp(c.enable_heartbeat, "yes") == 0);
        REQUIRE(std::strcmp(c.status, "good 198.51.100.4") == 0);
        REQUIRE(std::strcmp(c.lastupdated, "2024-05-01 10:20:30") == 0);  // cut to its field
        // Set reports success as 0, while Get returns 1 for a section it found.
        REQUIRE(KESTDDNSConfigSet("DynDNS", &c) == 0);
        KEST_DDNS_CONF again;
        std::memset(&again, 0, sizeof again);
        REQUIRE(KESTDDNSConfigGet("DynDNS", &again) == 1);
        REQUIRE(std::strcmp(again.ip, "198.51.100.4") == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    const std::string conf = sb().read(kConf);
    const std::string other = section("Other", "\tservice=false\n");
    // The untouched section must still end the file, exactly as written.
    ASSERT_EQ(conf.substr(conf.size() - other.size()), other);
    // The rewritten DynDNS section keeps every original line except status, which now holds the
    // report's text (the 8 characters of "status=-" replaced); lastupdated is not written back.
    EXPECT_EQ(lines_of(conf.substr(0, conf.size() - other.size())),
              lines_of(section("DynDNS", std::string(kManualBody).replace(std::string(kManualBody).find("status=-"),
                                                                          8, "status=good 198.51.100.4"))));
    // Rewriting keeps the existing file's permission bits.
    EXPECT_EQ(sb().lstat(kConf).st_mode & 07777, 0600u);
}

TEST_F(DdnsConfig, NetTellsWhereTheStoredAddressComesFrom) {
    struct Case {
        const char *net, *ip;
        const char *info;  // /tmp/ddns.info, nullptr: none
        const char *stored_net, *stored_ip;
    } cases[] = {
        {"192.0.2.7", "", nullptr, "MANUAL", "192.0.2.7"},  // an address given as the net
        {"MANUAL", "203.0.113.9", nullptr, "MANUAL", "203.0.113.9"},
        {"LAN", "203.0.113.9", "IP_LAN=10.0.0.5\nIP_PPPOE=100.64.1.2\n", "LAN", "10.0.0.5"},
        {"PPPOE", "", "IP_LAN=10.0.0.5\nIP_PPPOE=100.64.1.2\n", "PPPOE", "100.64.1.2"},
        {"PPPOE", "", nullptr, "PPPOE", "0.0.0.0"},
    };
    for (const Case &c : cases) {
        // Both files go each round, so every Set creates ddns.conf anew and only the case's own
        // info file is seen.
        for (const char *path : {kConf, "/tmp/ddns.info"})
            if (sb().exists(path)) sb().remove(path);
        if (c.info) sb().write("/tmp/ddns.info", c.info);
        // umask(0) in the called code lets a test see the mode Set itself chooses for the new
        // file.
        const auto r = sb().call([&] {
            ::umask(0);
            const KEST_DDNS_CONF rec = record(c.net, c.ip);
            return KESTDDNSConfigSet("NoIP", &rec);
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0) << c.net;
        const std::string conf = sb().read(kConf);
        // The file starts with the NoIP section, the only one since it was removed before the
        // call.
        EXPECT_EQ(conf.rfind("\n[NoIP]\n", 0), 0u) << conf;
        EXPECT_NE(conf.find(std::string("\n\tnet=") + c.stored_net + "\n"), std::string::npos) << conf;
        EXPECT_NE(conf.find(std::string("\n\tip=") + c.stored_ip + "\n"), std::string::npos) << conf;
        // A new file holding a password is nobody else's, whatever the umask.
        EXPECT_EQ(sb().lstat(kConf).st_mode & 07777, 0600u) << c.net;
    }
    // Across all five cases the address lookup logs a failure once, for PPPOE with no info file.
    EXPECT_EQ(log_matching(sb(), "KESTDDNSIpGet(ddns_ip_get:").size(), 1u);
    EXPECT_EQ(log_matching(sb(), "): Get [IP_PPPOE] IP failed\n").size(), 1u);
}

TEST_F(DdnsConfig, SectionMissingARequiredKeyIsDeletedWithItsReports) {
    // Each round drops one of these keys; Get then removes the whole section and Gone's lines in
    // both report files.
    for (const char *dropped : {"passwd", "hostname", "enable_heartbeat"}) {
        std::string body = "\tservice=true\n\thostname=h\n\tusername=u\n\tpasswd=p\n\tenable_heartbeat=yes\n";
        const std::size_t at = body.find(std::string("\t") + dropped + "=");
        // Erases the key's line through its newline, e.g. "\tpasswd=p\n" for passwd.
        body.erase(at, body.find('\n', at) + 1 - at);
        // Rewritten each round because the previous round's Get deleted the Gone section.
        sb().write(kConf, section("Gone", body) + section("Kept", "\tservice=true\n"));
        sb().write("/tmp/ddns.status", "Gone=bad auth\nKept=good\n");
        sb().write("/tmp/ddns.lastupdated", "Kept=yesterday\nGone=today\n");
        const auto r = sb().call([] {
            KEST_DDNS_CONF c;
            std::memset(&c, 0, sizeof c);
            // A preset code that Get must overwrite, so the 0x2000 seen below comes from Get.
            KLIBCErrorSet(0x7F00);
            // A Get that does not fail returns 1, which can never match the expected code.
            return KESTDDNSConfigGet("Gone", &c) == -1 ? KLIBCErrorGet() : 1;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0x2000) << dropped << ": -1 with the absent key's code";
        EXPECT_EQ(sb().read(kConf), section("Kept", "\tservice=true\n")) << dropped;
        // Only Gone's line goes; Kept's lines remain in their order in both reports.
        EXPECT_EQ(sb().read("/tmp/ddns.status"), "Kept=good\n");
        EXPECT_EQ(sb().read("/tmp/ddns.lastupdated"), "Kept=yesterday\n");
        EXPECT_EQ(log_matching(sb(), std::string("): Get Gone[") + dropped + "] = NULL\n").size(), 1u) << dropped;
    }
    // One such log line per round, three in all.
    EXPECT_EQ(log_matching(sb(), "KESTDDNSConfigGet(ddns_config_get:").size(), 3u);
}

// Unlike a missing passwd, hostname or enable_heartbeat, a MANUAL net without an ip key fails the
// Get but leaves the section in the file.
TEST_F(DdnsConfig, ManualSettingWithoutAnAddressFailsButStays) {
    const std::string conf =
        section("Man", "\tservice=true\n\thostname=h\n\tusername=u\n\tpasswd=p\n\tnet=MANUAL\n\tenable_heartbeat=no\n");
    sb().write(kConf, conf);
    const auto r = sb().call([] {
        KEST_DDNS_CONF c;
        std::memset(&c, 0, sizeof c);
        KLIBCErrorSet(0x7F00);
        return KESTDDNSConfigGet("Man", &c) == -1 ? KLIBCErrorGet() : 1;
    });
    EXPECT_EQ(r.value, 0x2000) << "-1 with the absent key's code";
    EXPECT_EQ(sb().read(kConf), conf);
    EXPECT_EQ(log_matching(sb(), "): Get Man[ip] = NULL\n").size(), 1u);
}

TEST_F(DdnsConfig, DefaultsWhereKeysAndReportsAreMissing) {
    // No service key: in use only when the system's settings select it.
    struct Case {
        const char *info;
        const char *service;
    } cases[] = {
        {"ddns_update=\"yes\"\nddns_select=\"Mine\"\n", "true"},
        {"ddns_update=\"no\"\nddns_select=\"Mine\"\n", "false"},
        {"ddns_update=\"yes\"\nddns_select=\"Other\"\n", "false"},
        {"ddns_update=\"yes\"\n", "false"},
    };
    // Without service, provider, net, status or lastupdated keys, Get derives each: provider is
    // the section name, net LAN, ip from IP_LAN, and "-" for each report with no file.
    sb().write(kConf, section("Mine", "\thostname=h\n\tusername=u\n\tpasswd=p\n\tenable_heartbeat=no\n"));
    sb().write("/tmp/ddns.info", "IP_LAN=10.1.2.3\n");
    for (const Case &c : cases) {
        // Replaces the fixture's settings each case; service comes out true only when ddns_update
        // is "yes" and ddns_select names this section.
        sb().write("/etc/kestinfo.conf", c.info);
        const auto r = sb().call([&] {
            KEST_DDNS_CONF g;
            std::memset(&g, 0, sizeof g);
            REQUIRE(KESTDDNSConfigGet("Mine", &g) == 1);
            REQUIRE(std::strcmp(g.service, c.service) == 0);
            REQUIRE(std::strcmp(g.provider, "Mine") == 0);
            REQUIRE(std::strcmp(g.net, "LAN") == 0);
            REQUIRE(std::strcmp(g.ip, "10.1.2.3") == 0);
            REQUIRE(std::strcmp(g.status, "-") == 0);
            REQUIRE(std::strcmp(g.lastupdated, "-") == 0);
            return 0;
        });
        EXPECT_EQ(r.value, 0) << c.info;
    }
}

TEST_F(DdnsConfig, AbsentSectionsAndFiles) {
    sb().write(kConf, section("Empty", "") + section("Full", "\tservice=true\n"));
    const auto r = sb().call([] {
        KEST_DDNS_CONF c;
        std::memset(&c, 0, sizeof c);
        // A section that is absent and one with no keys both give 0, not -1.
        REQUIRE(KESTDDNSConfigGet("Nobody", &c) == 0);
        REQUIRE(KESTDDNSConfigGet("Empty", &c) == 0);
        // The trial account is read from /tmp/ddns.tmp, and a missing file is a failure logged
        // under its section name.
        REQUIRE(KESTDDNSConfigGet(KEST_DDNS_TEMP_PROVIDER, &c) == -1);  // no /tmp/ddns.tmp
        REQUIRE(KESTDDNSConfigGet(nullptr, &c) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // Both a null name and a null record are refused with KLIB_ERR_INVALID_ARG.
        REQUIRE(KESTDDNSConfigSet("x", nullptr) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(log_matching(sb(), "): Failed to get section Temp.Provider from /tmp/ddns.tmp\n").size(), 1u);
}

TEST_F(DdnsConfig, EmptyServiceDeletesTheSection) {
    sb().write(kConf, section("A", "\tservice=true\n") + section("B", "\tservice=true\n"));
    const auto r = sb().call([] {
        KEST_DDNS_CONF c = record("LAN");
        // An empty service makes Set delete the named section instead of writing it; the other
        // section is kept.
        c.service[0] = '\0';
        return KESTDDNSConfigSet("A", &c);
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read(kConf), section("B", "\tservice=true\n"));
}

TEST_F(DdnsConfig, TrialAccountReplacesItsOwnFileWholeAndNothingElse) {
    const std::string conf = section("DynDNS", kManualBody);
    sb().write(kConf, conf, 0644);
    // Mode 0644 with a stale key and a second section, so the checks show the file is replaced
    // whole and its mode reset.
    sb().write(kTmp, section("Temp.Provider", "\tservice=true\n\tstale=1\n") + section("Extra", "\tx=y\n"), 0644);
    const auto r = sb().call([] {
        ::umask(0);
        const KEST_DDNS_CONF rec = record("MANUAL", "192.0.2.44");
        REQUIRE(KESTDDNSConfigSet(KEST_DDNS_TEMP_PROVIDER, &rec) == 0);
        KEST_DDNS_CONF back;
        std::memset(&back, 0, sizeof back);
        REQUIRE(KESTDDNSConfigGet(KEST_DDNS_TEMP_PROVIDER, &back) == 1);
        REQUIRE(std::strcmp(back.ip, "192.0.2.44") == 0);
        REQUIRE(std::strcmp(back.passwd, kPassword) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    // The trial account's Set leaves ddns.conf byte for byte as it was.
    EXPECT_EQ(sb().read(kConf), conf);
    // Only the record's fields are written; the empty lastupdated is not, and stale and Extra are
    // gone.
    EXPECT_EQ(lines_of(sb().read(kTmp)),
              lines_of(section("Temp.Provider",
                               "\tservice=true\n\tprovider=NoIP\n\thostname=box.example.net\n\tusername=bob\n"
                               "\tpasswd=Dyn-pw-91\n\tnet=MANUAL\n\tip=192.0.2.44\n\tenable_heartbeat=no\n"
                               "\tstatus=-\n")));
    EXPECT_EQ(sb().lstat(kTmp).st_mode & 07777, 0600u);
}

TEST_F(DdnsConfig, LinkPlantedAtTheTrialFileIsRemovedNotFollowed) {
    sb().write("/etc/victim", "root-owned text\n", 0644);
    // Checked with a link to an existing file and a link to a path that does not exist.
    for (const char *target : {"/etc/victim", "/etc/not-there"}) {
        if (sb().exists(kTmp)) sb().remove(kTmp);
        sb().symlink(target, kTmp);
        const auto r = sb().call([] {
            const KEST_DDNS_CONF rec = record("MANUAL", "192.0.2.1");
            return KESTDDNSConfigSet(KEST_DDNS_TEMP_PROVIDER, &rec);
        });
        EXPECT_EQ(r.value, 0) << target;
        // lstat shows a regular file now holds the name, not the link.
        EXPECT_TRUE(S_ISREG(sb().lstat(kTmp).st_mode)) << target;
        EXPECT_EQ(sb().read(kTmp).rfind("\n[Temp.Provider]\n", 0), 0u);
    }
    // The link's target keeps its text and the missing target is never created.
    EXPECT_EQ(sb().read("/etc/victim"), "root-owned text\n");
    EXPECT_FALSE(sb().exists("/etc/not-there"));
}

// A directory another user made at the trial file's name first stops no
// write: it is moved aside as it is, and the file takes the name.
TEST_F(DdnsConfig, DirectoryPlantedAtTheTrialFileIsMovedAside) {
    struct Case {
        const char *what;
        bool with_file;
    };
    const Case cases[] = {{"an empty directory of another user's", false},
                          {"another user's directory with their file", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Also clears ddns.tmp.* names left by the previous case, so the count below sees only
        // this one.
        sb().call([] { return ::system("rm -rf /tmp/ddns.tmp*"); });
        // A directory owned by uid and gid 65534.
        sb().mkdir(kTmp, 0755, 65534, 65534);
        if (c.with_file) sb().write(std::string(kTmp) + "/theirs", "x", 0644, 65534, 65534);
        // Its inode shows later that the entry moved aside is this same directory.
        const ino_t planted = sb().lstat(kTmp).st_ino;
        const auto r = sb().call([] {
            const KEST_DDNS_CONF rec = record("MANUAL", "192.0.2.1");
            return KESTDDNSConfigSet(KEST_DDNS_TEMP_PROVIDER, &rec);
        });
        EXPECT_TRUE(r.exited && r.value == 0) << r.err;
        const struct stat st = sb().lstat(kTmp);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The new file belongs to uid 0 with mode 0600, not to the directory's owner.
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(sb().read(kTmp).rfind("\n[Temp.Provider]\n", 0), 0u);
        std::vector<std::string> left;
        for (const std::string &name : sb().list("/tmp"))
            if (name.rfind("ddns.tmp.", 0) == 0) left.push_back(name);
        ASSERT_EQ(left.size(), 1u) << "only the directory moved aside";
        EXPECT_EQ(sb().lstat("/tmp/" + left[0]).st_ino, planted);
    }
}

TEST_F(DdnsConfig, LineBreaksAreRefusedBeforeAnythingChanges) {
    // Each case writes a carriage return or newline into one field or the section name; Set must
    // return -1 with KLIB_ERR_INVALID_ARG and leave both files unchanged.
    const std::string conf = section("NoIP", kManualBody), tmp = section("Temp.Provider", "\tservice=true\n");
    struct Case {
        const char *name;
        std::size_t offset;  // of the field in the record
        const char *text;
    } cases[] = {
        {"NoIP", offsetof(KEST_DDNS_CONF, hostname), "h\n[Evil]"},
        {"NoIP", offsetof(KEST_DDNS_CONF, passwd), "p\r"},
        {"NoIP", offsetof(KEST_DDNS_CONF, net), "LAN\nip=1"},
        {"NoIP", offsetof(KEST_DDNS_CONF, ip), "1.2.3.4\n"},
        {"NoIP", offsetof(KEST_DDNS_CONF, status), "\rok"},
        {"No\nIP", offsetof(KEST_DDNS_CONF, provider), "NoIP"},
        {KEST_DDNS_TEMP_PROVIDER, offsetof(KEST_DDNS_CONF, username), "u\nx=y"},
        {"NoIP", offsetof(KEST_DDNS_CONF, service), "\n"},  // not even the deletion
    };
    for (const Case &c : cases) {
        // Both files are rewritten each case so a change made in one case cannot hide in the next.
        sb().write(kConf, conf, 0600);
        sb().write(kTmp, tmp, 0600);
        const auto r = sb().call([&] {
            KEST_DDNS_CONF rec = record("MANUAL", "192.0.2.2");
            // Overwrites the field at that offset; each text is shorter than its field.
            std::strcpy(reinterpret_cast<char *>(&rec) + c.offset, c.text);
            // Cleared so the code checked afterwards is the one Set left.
            KLIBCErrorSet(0);
            return KESTDDNSConfigSet(c.name, &rec) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG ? 0 : 1;
        });
        EXPECT_EQ(r.value, 0) << c.offset;
        EXPECT_EQ(sb().read(kConf), conf) << c.offset;
        EXPECT_EQ(sb().read(kTmp), tmp) << c.offset;
    }
}

TEST_F(DdnsConfig, DeleteRemovesReportsThenTheSection) {
    sb().write(kConf, section("A", "\tservice=true\n") + section("B", "\tservice=true\n"));
    sb().write("/tmp/ddns.status", "A=ok\nB=ok\n");
    const auto r = sb().call([] {
        // Del's return value is not checked; only the files and the error code are.
        KESTDDNSConfigDel("A");  // no lastupdated file: nothing to do there
        KLIBCErrorSet(0);
        KESTDDNSConfigDel(nullptr);
        // A null name is refused with KLIB_ERR_INVALID_ARG.
        return KLIBCErrorGet() == KLIB_ERR_INVALID_ARG ? 0 : 1;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read(kConf), section("B", "\tservice=true\n"));
    // A's line is gone from the status report and B's is kept.
    EXPECT_EQ(sb().read("/tmp/ddns.status"), "B=ok\n");
    // Deleting does not create the lastupdated file when it is absent.
    EXPECT_FALSE(sb().exists("/tmp/ddns.lastupdated"));
}
