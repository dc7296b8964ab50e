// The address-text checks, the plain-name rule and the picker of
// nmblookup's lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kestcore.h"
#include "kestnet.h"
#include "net/net_internal.h"

using namespace kest::sdk::net;

TEST(NetAddress, SepIpCountsThePartsThatEndedRight) {
    struct Case {
        const char *text;
        int count;
        int code;  // the error code set (0: none)
        int parts[4];
    } cases[] = {
        {"1.2.3.4", 4, 0, {1, 2, 3, 4}},
        {"010.0x10.3.4", 4, 0, {8, 16, 3, 4}},
        {"1.2.3.", 3, 0, {1, 2, 3, 0}},
        {"1..2", 1, 0x1000, {1, 0, 0, 0}},
        {"1.2", 1, 0x1000, {1, 2, 0, 0}},
        {"1.2.3.4x", 3, 0x1000, {1, 2, 3, 4}},
        {"1.2.3.4.5", 3, 0x1000, {1, 2, 3, 4}},
        {"", 0, 0x1000, {0, 0, 0, 0}},
        {".1.2.3", 0, 0x1000, {0, 0, 0, 0}},
        {"a.b.c.d", 0, 0x1000, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        // The error is cleared before each call so that the code seen is the one set by this call.
        KLIBCErrorSet(0);
        int parts[4] = {};
        EXPECT_EQ(KESTNetSepIp(c.text, parts), c.count) << c.text;
        EXPECT_EQ(KLIBCErrorGet(), c.code) << c.text;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(parts[i], c.parts[i]) << c.text << " part " << i;
    }
    // Only the first 31 bytes are read.
    int parts[4] = {};
    const std::string longer = "1.2.3.4" + std::string(40, '0');
    EXPECT_EQ(KESTNetSepIp(longer.c_str(), parts), 4);
    // Null text gives a count of 0.
    EXPECT_EQ(KESTNetSepIp(nullptr, parts), 0);
}

TEST(NetAddress, HostAddresses) {
    struct Case {
        const char *text;
        int ok;
    } cases[] = {
        {"127.0.0.1", 0},       {"0.1.2.3", 0},   {"224.0.0.1", 0},       {"223.255.255.255", 1},
        {"010.1.1.1", 1},       {"192.0.2.7", 1}, {"1.256.1.1", 0},       {"1.-2.3.4", 0},
        {"1.2.3.", 0},          {"1.2.3.4 ", 0},  {"0x7f.0.0.1", 0},      {"1.2.3.99999999999", 0},
    };
    for (const Case &c : cases) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KESTNetIsIpAddr(c.text), c.ok) << c.text;
        // Every refusal sets 0x1000, and every acceptance leaves the cleared code alone.
        EXPECT_EQ(KLIBCErrorGet(), c.ok ? 0 : 0x1000) << c.text;
    }
    EXPECT_EQ(KESTNetIsIpAddr(nullptr), 0);
}

TEST(NetAddress, NetmasksAreCheckedAndNormalisedInPlace) {
    struct Case {
        const char *text;
        int ok;
        const char *after;
    } cases[] = {
        {"255.255.255.0", 1, "255.255.255.0"},
        {"0377.0xff.255.0", 1, "255.255.255.0"},
        {"0xff.0200.0.0", 1, "255.128.0.0"},
        {"255.255.255.255", 1, "255.255.255.255"},
        {"128.0.0.0", 1, "128.0.0.0"},
        {"255.0.255.0", 0, "255.0.255.0"},
        {"0.0.0.0", 0, "0.0.0.0"},
        {"255.255.256.0", 0, "255.255.256.0"},
        {"255.255.-1.0", 0, "255.255.-1.0"},
        {"255.255.255", 0, "255.255.255"},
    };
    for (const Case &c : cases) {
        // A writable 32-byte copy is needed because the check rewrites its argument.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s", c.text);
        KLIBCErrorSet(0);
        EXPECT_EQ(KESTNetIsIpMask(buf), c.ok) << c.text;
        EXPECT_STREQ(buf, c.after) << c.text;
        if (!c.ok) {
            EXPECT_EQ(KLIBCErrorGet(), 0x1000) << c.text;
        }
    }
}

TEST(NetAddress, PrefixLengths) {
    struct Case {
        int octets[4];
        int prefix;
        int code;
    } cases[] = {
        {{255, 255, 255, 0}, 24, 0}, {{255, 255, 255, 255}, 32, 0}, {{0, 0, 0, 0}, 0, 0},
        {{255, 254, 0, 0}, 15, 0},   {{255, 0, 255, 0}, 0, 0x1000}, {{0, 255, 0, 0}, 0, 0x1000},
        {{256, 0, 0, 0}, 0, 0x1000}, {{-1, 0, 0, 0}, 0, 0x1000},
    };
    for (const Case &c : cases) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KESTNetCalMask(c.octets), c.prefix) << c.octets[0] << "." << c.octets[1];
        EXPECT_EQ(KLIBCErrorGet(), c.code) << c.octets[0] << "." << c.octets[1];
    }
}

// The results are the Linux values of AF_INET (2) and AF_INET6 (10). Anything that inet_pton
// cannot read gives 0.
TEST(NetAddress, Families) {
    EXPECT_EQ(KESTNetIpFamilyGet("192.0.2.1"), 2);
    EXPECT_EQ(KESTNetIpFamilyGet("2001:db8::1"), 10);
    EXPECT_EQ(KESTNetIpFamilyGet("::ffff:192.0.2.1"), 10);
    EXPECT_EQ(KESTNetIpFamilyGet("dns.example"), 0);
    EXPECT_EQ(KESTNetIpFamilyGet("010.1.1.1"), 0);  // inet_pton takes no octal
    EXPECT_EQ(KESTNetIpFamilyGet(""), 0);
    EXPECT_EQ(KESTNetIpFamilyGet(nullptr), 0);
}

// Names of up to 15 bytes pass, and 16 is too long. Empty names, slashes, whitespace, newlines and
// DEL are refused.
TEST(NetAddress, PlainNames) {
    for (const char *good : {"eth0", "ovs_bond0", "br-lan.10", "abcdefghijklmno"})
        EXPECT_TRUE(plain_name(good)) << good;
    for (const char *bad : {"", "abcdefghijklmnop", "../eth0", "eth 0", "eth\t0", "eth0\n", "a\x7f"})
        EXPECT_FALSE(plain_name(bad)) << bad;
}

// Only lines where an address is followed by the queried name, compared without regard to case,
// and then "<" count. The addresses are returned in report order, and lines with prefixed names or
// junk instead of an address are skipped.
TEST(NetAddress, NmblookupLinesNameTheAddresses) {
    const char report[] =
        "querying FILESRV on 192.0.2.255\n"
        "192.0.2.5 FILESRV<00>\n"
        "192.0.2.9 filesrv<20>\n"
        "198.51.100.1 FILESRVX<00>\n"  // another name that only starts alike
        "junk FILESRV<00>\n"
        "   203.0.113.4\tFILESRV<00>\n"
        "name_query failed to find name FILESRV\n";
    EXPECT_EQ(nmblookup_addresses(report, "FileSrv"),
              (std::vector<std::string>{"192.0.2.5", "192.0.2.9", "203.0.113.4"}));
    EXPECT_TRUE(nmblookup_addresses(report, "OTHER").empty());
    EXPECT_TRUE(nmblookup_addresses("", "FILESRV").empty());
    // An empty name matches nothing, even though this line's name before "<00>" is empty.
    EXPECT_TRUE(nmblookup_addresses("192.0.2.5 <00>\n", "").empty());
    // A last line without its newline still counts.
    EXPECT_EQ(nmblookup_addresses("192.0.2.5 NAS<00>", "NAS"), std::vector<std::string>{"192.0.2.5"});
}
