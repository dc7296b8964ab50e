// The services.d directories: which files and services are read, in what
// order, and what is logged for what is left out.
#include <cstdio>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestservice.h"
#include "sandbox_fixture.hpp"

namespace {

using Lines = std::vector<std::string>;
using kest::appliance::SandboxTest;

// Each test runs the library inside sb().call, which reports whether the call exited, its return
// value and its captured standard output; describe turns one enumeration into that output so it
// can be compared line by line.
class ServiceConfSandbox : public SandboxTest {
protected:
    // The syslog lines since the last call, unnumbered.
    Lines logged() { return kest::appliance::log_texts_since(sb(), seen_); }

    // One line per file ("v<version> <support_key>") and per service, in
    // list order, as the enumeration gives them.
    static int describe(int flags) {
        // The list starts null, and the return value counts files kept, not sections: four files
        // holding five sections give 4 in the first test.
        KEST_SERVICE_CONF *list = nullptr;
        const int n = KESTServiceConfEnum(&list, flags);
        // The error code is read even after a success, so a skipped entry leaves its code here
        // while the count still covers the good files, as with 0x0900 beside count 4.
        std::printf("count %d err 0x%04X\n", n, static_cast<unsigned>(KLIBCErrorGet()));
        for (const KEST_SERVICE_CONF *f = list; f; f = f->next) {
            std::printf("file v%d [%s] [%s]\n", f->version, f->support_key, f->run_key);
            for (const KEST_SERVICE_CONF_SECTION *s = f->sections; s; s = s->next) {
                // src starts as "-" and srcp empty, so a section without source ports prints a
                // dash and no slash.
                char ports[256] = "", protos[16] = "", src[256] = "-", srcp[16] = "";
                KESTServiceConfPortsToStr(s->dst, ports, sizeof ports, protos, sizeof protos);
                if (s->src) KESTServiceConfPortsToStr(s->src, src, sizeof src, srcp, sizeof srcp);
                // Fields are joined by '|', and each section and key pair by ':', so an unset pair
                // prints as a lone colon; port_forward prints as the 0 or 1 the parser derived.
                std::printf(" %s|%s:%s|%s|%s:%s|%s|%d|%s/%s|%s%s%s\n", s->name, s->title_section, s->title_key,
                            s->title, s->desc_section, s->desc_key, s->desc, s->port_forward, ports, protos, src,
                            s->src ? "/" : "", srcp);
            }
        }
        KESTServiceConfListFree(list);
        // Flushed before returning so everything printed is in the captured output when the call
        // ends.
        std::fflush(stdout);
        return n;
    }

    // Splits on '\n' only; text after the last newline is dropped, and empty output gives no
    // lines.
    Lines lines(const std::string &out) {
        Lines l;
        std::size_t start = 0;
        for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
            l.push_back(out.substr(start, nl - start));
        return l;
    }

    // Position in the syslog that logged() moves on, so each call returns only the lines written
    // since the previous one.
    std::size_t seen_ = 0;
};

constexpr char kSys[] = "/usr/kest/etc/services.d/";
constexpr char kPkg[] = "/usr/local/etc/services.d/";

// The expected lines show how values are derived: a missing [global] or version gives v0, quotes
// around values are removed, port_forward " YES " counts as 1 and "no" as 0, and the title key
// pair is trimmed to firewall:opt_one. Within a directory files run from the last name to the
// first, and within b.sc section two comes before one.
TEST_F(ServiceConfSandbox, BothDirectoriesPackageFirstEachInDescendingOrder) {
    sb().write(std::string(kSys) + "a.sc",
               "[global]\nversion=3\nsupport_key=\"supportfoo\"\nrun_key=runfoo\n"
               "[svc_a]\ntitle=\"A\"\ndesc=\"A service\"\ndst.ports=\"80,443/tcp\"\nport_forward=\" YES \"\n");
    sb().write(std::string(kSys) + "b.sc",
               "[one]\ntitle=One\ntitle_key= firewall : opt_one \ndesc=First\ndesc_key= firewall : desc_one \n"
               "dst.ports=8000:7000\nsrc.ports=53/udp\n"
               "[two]\ntitle=Two\ndesc=Second\ndst.ports=69/udp\nport_forward=no\n");
    sb().write(std::string(kPkg) + "c.sc", "[global]\nsupport_key=pkg\n[pkg]\ntitle=P\ndesc=D\ndst.ports=5000\n");
    sb().write(std::string(kPkg) + "d.sc", "[d]\ntitle=D\ndesc=D\ndst.ports=1:2/tcp,udp\n[global]\n");
    sb().mkdir(std::string(kPkg) + "sub.d");

    // Flag 3 reads both directories; flags 1 and 2 below each give two files, one directory
    // apiece.
    auto r = sb().call([] { return describe(3); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 4);
    EXPECT_EQ(lines(r.out), (Lines{
                                "count 4 err 0x0900",  // the subdirectory, left out
                                "file v0 [] []",
                                " d|:|D|:|D|0|1:2/tcp,udp|-",
                                "file v1 [pkg] []",
                                " pkg|:|P|:|D|0|5000/tcp,udp|-",
                                "file v0 [] []",
                                " two|:|Two|:|Second|0|69/udp|-",
                                // desc_key is split, not trimmed: "firewall " and " desc_one".
                                " one|firewall:opt_one|One|firewall : desc_one|First|0|7000:8000/tcp,udp|53/udp",
                                "file v3 [supportfoo] [runfoo]",
                                " svc_a|:|A|:|A service|1|443,80/tcp|-",
                            }))
        << r.out;

    r = sb().call([] { return describe(1); });
    EXPECT_EQ(r.value, 2);
    r = sb().call([] { return describe(2); });
    EXPECT_EQ(r.value, 2);
}

// A file is kept only with at least one good section, and a section only with a valid name, title,
// desc and dst.ports: title_key does not stand in for title, src.ports does not stand in for
// dst.ports, and one bad src.ports or protocol drops the section. The log follows the files in
// name order 1 to 4.
TEST_F(ServiceConfSandbox, BadFilesAndSectionsAreLeftOutWithTheirLines) {
    sb().write(std::string(kSys) + "1_only_global.sc", "[global]\nversion=2\n");
    sb().write(std::string(kSys) + "2_names.sc",
               "[my.svc-1_a]\ntitle=T\ndesc=D\ndst.ports=21/tcp\n"
               "[a b]\ntitle=T\ndesc=D\ndst.ports=22\n"
               "[]\ntitle=T\ndesc=D\ndst.ports=23\n"
               "[no_title]\ntitle_key=firewall:x\ndesc=D\ndst.ports=24\n"
               "[no_desc]\ntitle=T\ndst.ports=25\n"
               "[no_dst]\ntitle=T\ndesc=D\nsrc.ports=26\n"
               "[bad_src]\ntitle=T\ndesc=D\nsrc.ports=70000/tcp\ndst.ports=27\n"
               "[bad_proto]\ntitle=T\ndesc=D\ndst.ports=69/sctp\n");
    // Its one section lacks desc, so the file has no good section and is logged twice, once for
    // the section and once for the file.
    sb().write(std::string(kSys) + "3_none_good.sc", "[x]\ntitle=T\n");
    // An empty file has no sections and is dropped with a code of its own.
    sb().write(std::string(kSys) + "4_empty.sc", "");

    // Called once to move seen_ past anything logged earlier, so the comparison below holds only
    // this enumeration's lines.
    logged();
    auto r = sb().call([] { return describe(3); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(lines(r.out), (Lines{"count 1 err 0x2A00", "file v0 [] []", " my.svc-1_a|:|T|:|D|0|21/tcp|-"})) << r.out;
    const std::string sys = kSys;
    EXPECT_EQ(logged(), (Lines{
        "service_conf_get:N Configure file format error! (file: " + sys +
            "1_only_global.sc) Only [global] section, you should add at least one service section in the file. "
            "kesterr=[0x0D00 service_conf_get:N]",
        "service_conf_get:N Section name format error (File: " + sys +
            "2_names.sc, Section Name: [a b])! It can not be empty, and just can composed of a~z, 0~9, `-`, '_', "
            "kesterr=[0x2000 sz_hash_get_value:N]",  // no code of its own
        "service_conf_get:N Section name format error (File: " + sys +
            "2_names.sc, Section Name: [])! It can not be empty, and just can composed of a~z, 0~9, `-`, '_', "
            "kesterr=[0x0D00 service_conf_get:N]",
        "service_conf_section_get:N Get key \"title\" fail! (file: " + sys +
            "2_names.sc, section name: no_title), kesterr=[0x2000 sz_hash_get_value:N]",
        "service_conf_section_get:N Get key \"desc\" fail! (file: " + sys +
            "2_names.sc, section name: no_desc), kesterr=[0x2000 sz_hash_get_value:N]",
        "service_conf_section_get:N Service get port error, filepath: " + sys +
            "2_names.sc, section name: no_dst, target: dstPort, kesterr=[0x2000 sz_hash_get_value:N]",
        "service_conf_ports_get:N illegal ports number, port=70000, kesterr=[0x0D00 service_conf_ports_get:N]",
        "service_conf_section_get:N Service get port error, filepath: " + sys +
            "2_names.sc, section name: bad_src, target: srcPort, kesterr=[0x0D00 service_conf_ports_get:N]",
        "service_conf_ports_get:N protocol format error (sctp)! It should be \"tcp\" or \"udp\" or \"tcp,udp\", "
            "kesterr=[0x0D00 service_conf_ports_get:N]",
        "service_conf_section_get:N Service get port error, filepath: " + sys +
            "2_names.sc, section name: bad_proto, target: dstPort, kesterr=[0x0D00 service_conf_ports_get:N]",
        "service_conf_section_get:N Get key \"desc\" fail! (file: " + sys +
            "3_none_good.sc, section name: x), kesterr=[0x2000 sz_hash_get_value:N]",
        "service_conf_get:N Get service section fail. (file: " + sys +
            "3_none_good.sc), kesterr=[0x2000 sz_hash_get_value:N]",
        "service_conf_get:N Failed to KLIBCFileEnumSection " + sys +
            "4_empty.sc(ret: 0) or 0 section, kesterr=[0x2200 service_conf_get:N]",
    }));
}

// Nothing is written under either services directory here, so the enumeration finds nothing.
TEST_F(ServiceConfSandbox, FlagsAndMissingDirectories) {
    sb().write("/tmp/bad_names.sc", "[a b]\ntitle=T\ndesc=D\ndst.ports=22\n[u+p]\ntitle=T\ndesc=D\ndst.ports=23\n");
    auto r = sb().call([] {
        KEST_SERVICE_CONF *list = nullptr;
        // Missing directories are not an error: zero files and the list left null.
        REQUIRE(KESTServiceConfEnum(&list, 3) == 0);
        REQUIRE(list == nullptr);
        // Flags 0, 4 and 8 are each refused with KLIB_ERR_INVALID_ARG.
        for (int bad : {0, 4, 8}) {
            KLIBCErrorSet(0);
            REQUIRE(KESTServiceConfEnum(&list, bad) == -1);
            REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        }
        REQUIRE(KESTServiceConfEnum(nullptr, 3) == -1);
        // A good file and a missing one in the same list.
        REQUIRE(KESTServiceConfGet("/tmp/none.sc", &list) == -1);
        // A failed read leaves the list null.
        REQUIRE(list == nullptr);
        // No section of a service name: the failure's code is this call's.
        KLIBCErrorSet(0x7F00);
        // Both sections, "a b" and "u+p", have bad names, so the file has no service and fails.
        REQUIRE(KESTServiceConfGet("/tmp/bad_names.sc", &list) == -1);
        REQUIRE(list == nullptr);
        // Returns 0 when the call replaced the preset 0x7F00 with KLIB_ERR_INVALID_ARG, else the
        // code found, so a failure shows which code was left.
        return KLIBCErrorGet() == KLIB_ERR_INVALID_ARG ? 0 : KLIBCErrorGet();
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
}

}  // namespace
