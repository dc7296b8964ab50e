// The firewall's service list: the built-in rows with their port settings
// and the services of the services.d files.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestfirewall.h"
#include "sandbox_fixture.hpp"

namespace {

using Lines = std::vector<std::string>;

class FirewallServiceSandbox : public kest::appliance::SandboxTest {
protected:
    // "<name> s<supported> f<port_forward> <dst protocol>:<items> [<src ...>]"
    // per entry, in list order, after "count <n>".
    Lines list() {
        // Prints each service in list order: name, supported, port_forward, then the dst protocol
        // with its ports joined by commas. The src part appears only when src.ports is set; a null
        // dst.ports leaves nothing after the colon.
        auto r = sb().call([] {
            KEST_FW_SERVICE *list = nullptr;
            const int n = KESTFirewallServiceEnum(&list);
            std::printf("count %d\n", n);
            for (const KEST_FW_SERVICE *s = list; s; s = s->next) {
                std::string line = std::string(s->name) + " s" + std::to_string(s->supported) + " f" +
                                   std::to_string(s->port_forward) + " " + std::to_string(s->dst.protocol) + ":";
                for (int i = 0; s->dst.ports && i < s->dst.ports->nItem; ++i)
                    line += std::string(i ? "," : "") + KLIBCSzListGet(s->dst.ports, i);
                if (s->src.ports) {
                    line += " src " + std::to_string(s->src.protocol) + ":";
                    for (int i = 0; i < s->src.ports->nItem; ++i)
                        line += std::string(i ? "," : "") + KLIBCSzListGet(s->src.ports, i);
                }
                std::printf("%s\n", line.c_str());
            }
            KESTFirewallServiceListFree(list);
            // Flushed so the buffered lines reach r.out before the call ends.
            std::fflush(stdout);
            return n;
        });
        Lines out;
        std::size_t start = 0;
        for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(r.out.substr(start, nl - start));
        return out;
    }

    // The line of one service, "" when it is not listed.
    std::string entry(const std::string &name) {
        // Matching the name plus a space keeps "dms" from taking the "dms_https" line.
        for (const std::string &l : list())
            if (l.compare(0, name.size() + 1, name + " ") == 0) return l;
        return "";
    }
};

TEST_F(FirewallServiceSandbox, PortSettingsAndSupportKeys) {
    // A support key of "no" in the defaults only turns s to 0; the row stays. webdav_http shows
    // only with a port set and runWebDav not "no", and http_extra only with addport "yes" and a
    // port. FTP with low and high port 0 gets 55536-55543 after its control port, cut to
    // 55536-55539 when maxservices is 64; a low port alone gives no range.
    struct Case {
        std::string info;      // /etc/kestinfo.conf
        std::string defaults;  // /etc.defaults/kestinfo.conf
        std::string service;
        std::string line;      // "" when the service is left out
    } cases[] = {
        {"", "", "mysql", "mysql s1 f0 1:3306"},
        {"", "supportmysql=\"no\"\n", "mysql", "mysql s0 f0 1:3306"},
        {"", "", "dms", "dms s1 f1 1:5000"},
        {"admin_port=\"5005\"\n", "", "dms", "dms s1 f1 1:5005"},
        {"secure_admin_port=\"5006\"\n", "", "dms_https", "dms_https s1 f1 1:5006"},
        {"runWebDav=\"no\"\nWebDavPort=\"5005\"\n", "", "webdav_http", ""},
        {"WebDavPort=\"5005\"\n", "", "webdav_http", "webdav_http s1 f1 1:5005"},
        {"runWebDav=\"yes\"\n", "", "webdav_http", ""},
        {"secure_WebDavPort=\"5443\"\n", "", "webdavs_https", "webdavs_https s1 f1 1:5443"},
        {"addport=\"yes\"\nhttpport=\"8080\"\n", "", "http_extra", "http_extra s1 f1 1:8080"},
        {"addport=\"no\"\nhttpport=\"8080\"\n", "", "http_extra", ""},
        {"addport=\"yes\"\n", "", "http_extra", ""},
        {"ftpport=\"\"\nftplowport=\"0\"\nftphighport=\"0\"\n", "", "ftp", "ftp s1 f1 1:21,55536-55543"},
        {"ftpport=\"2121\"\nftplowport=\"0\"\nftphighport=\"0\"\n", "maxservices=\"64\"\n", "ftp",
         "ftp s1 f1 1:2121,55536-55539"},
        {"ftpport=\"2121\"\nftplowport=\"6000\"\nftphighport=\"6010\"\n", "", "ftp", "ftp s1 f1 1:2121,6000-6010"},
        {"ftplowport=\"6000\"\n", "", "ftp", "ftp s1 f1 1:21"},
        {"", "", "mfp", "mfp s1 f0 1:3240-3259"},
        {"", "supportMFP=\"no\"\n", "mfp", "mfp s0 f0 1:3240-3259"},
        {"", "", "surveillance_ipcam", "surveillance_ipcam s1 f0 2:55900-55910"},
        {"", "", "cifs", "cifs s1 f1 1:137,138,139,445 src 2:137"},
        {"", "", "nfs", "nfs s1 f1 3:111,2049,892"},
        {"", "", "findhostd", "findhostd s1 f0 2:1234,9997,9998,9999"},
    };
    // Both files are rewritten for every case, so no case keeps the settings of the one before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.info + c.defaults + c.service);
        sb().write("/etc/kestinfo.conf", c.info);
        sb().write("/etc.defaults/kestinfo.conf", c.defaults);
        EXPECT_EQ(entry(c.service), c.line);
    }
}

TEST_F(FirewallServiceSandbox, UnreadableSettingsLeaveTheirRowsOut) {
    // No /etc/kestinfo.conf: every row with a port routine that reads it.
    Lines got = list();
    ASSERT_FALSE(got.empty());
    // 19 is the 25 built-in rows, counted by the next test, less the six named below.
    EXPECT_EQ(got.front(), "count 19");
    for (const char *name : {"dms ", "dms_https ", "webdav_http ", "webdavs_https ", "ftp ", "http_extra "})
        for (const std::string &l : got) EXPECT_NE(l.rfind(name, 0), 0u) << l;
    EXPECT_EQ(kest::appliance::log_matching(sb(), "firewall_service_enum:").size() >= 5u, true);
    EXPECT_EQ(kest::appliance::log_matching(
                  sb(), "firewall_service_register:").size() >= 5u, true);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "Failed to enum dst ports in firewall services: ftp").size(), 1u);
}

TEST_F(FirewallServiceSandbox, ServicesDEntriesComeFirstAndTelnetLast) {
    sb().write("/etc/kestinfo.conf", "");
    sb().write("/etc.defaults/kestinfo.conf", "supportfoo=\"no\"\n");
    const std::string longName(70, 'n');
    // Both services in a.sc take supportfoo from the file's [global] section, and the defaults set
    // it to "no", so both show s0.
    sb().write("/usr/kest/etc/services.d/a.sc",
               "[global]\nsupport_key=supportfoo\n[svc1]\ntitle=S\ndesc=D\ndst.ports=137:139,445/tcp\n"
               "port_forward=yes\n[" + longName + "]\ntitle=L\ndesc=D\ndst.ports=1/udp\nsrc.ports=2,3:4\n");
    sb().write("/usr/local/etc/services.d/p.sc", "[pkg]\ntitle=P\ndesc=D\ndst.ports=9000\n");
    const Lines got = list();
    // The three WebDAV and extra-port rows have no port set.
    ASSERT_EQ(got.size(), 1u + 22 + 3);
    EXPECT_EQ(got[0], "count 25");
    // Files come package first, sections in reverse file order, and each is
    // pushed at the head: the system file's first service is first.
    EXPECT_EQ(got[1], "svc1 s0 f1 1:445,137-139");
    EXPECT_EQ(got[2], std::string(63, 'n') + " s0 f0 2:1 src 3:3-4,2");
    EXPECT_EQ(got[3], "pkg s1 f0 3:9000");
    EXPECT_EQ(got[4], "ipp s1 f0 1:631");
    EXPECT_EQ(got.back(), "telnet s1 f1 1:23");
}

TEST_F(FirewallServiceSandbox, FindAndProtocolMap) {
    auto r = sb().call([] {
        KEST_FW_SERVICE *list = nullptr;
        REQUIRE(KESTFirewallServiceEnum(&list) > 0);
        REQUIRE(KESTFirewallServiceFind(list, "ssh") != nullptr);
        REQUIRE(std::string(KESTFirewallServiceFind(list, "ssh")->title_key) == "firewall_service_opt_ssh");
        REQUIRE(std::string(KESTFirewallServiceFind(list, "bonjour")->title_key) == "firewall_service_desc_bonjour");
        REQUIRE(std::string(KESTFirewallServiceFind(list, "bonjour")->desc_key) == "firewall_service_opt_bonjour");
        REQUIRE(std::string(KESTFirewallServiceFind(list, "afp")->title_section) == "network");
        // A miss is a failure like the others: it leaves a code of its own.
        KLIBCErrorSet(0x7F00);
        // Lookups match the name exactly, so "SSH" misses and replaces the 0x7F00 set before with
        // KLIB_ERR_NOT_FOUND.
        REQUIRE(KESTFirewallServiceFind(list, "SSH") == nullptr && KLIBCErrorGet() == KLIB_ERR_NOT_FOUND);
        REQUIRE(KESTFirewallServiceFind(list, nullptr) == nullptr && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(KESTFirewallServiceFind(nullptr, "ssh") == nullptr);
        KESTFirewallServiceListFree(list);
        REQUIRE(KESTFirewallServiceEnum(nullptr) == -1);
        // Protocols 1 to 3 map to themselves; 0, 4 and -1 all map to 0.
        REQUIRE(KESTFirewallProtoMap(1) == 1 && KESTFirewallProtoMap(2) == 2 && KESTFirewallProtoMap(3) == 3);
        REQUIRE(KESTFirewallProtoMap(0) == 0 && KESTFirewallProtoMap(4) == 0 && KESTFirewallProtoMap(-1) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
}

}  // namespace
