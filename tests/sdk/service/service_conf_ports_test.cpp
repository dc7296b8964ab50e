// Port lists of the services.d files: parsing, printing, the
// protocol table and the composers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kestcore.h"
#include "kestservice.h"

namespace {

// Deleter so a Ports handle frees a whole parsed list through the library when it goes out of
// scope, even when an ASSERT leaves the test early.
struct PortsFree {
    void operator()(KEST_SERVICE_CONF_PORT *p) const { KESTServiceConfPortListFree(p); }
};
using Ports = std::unique_ptr<KEST_SERVICE_CONF_PORT, PortsFree>;

// (is_range, from, to, protocol) in list order.
using Entry = std::tuple<int, int, int, int>;

// Flattens a list into tuples, keeping list order, so a whole list compares with one EXPECT_EQ.
std::vector<Entry> entries(const KEST_SERVICE_CONF_PORT *p) {
    std::vector<Entry> out;
    for (; p; p = p->next) out.emplace_back(p->is_range, p->from, p->to, p->protocol);
    return out;
}

struct Printed {
    int rc;
    std::string ports, protos;
};

// Buffers start filled with 'x' and no terminator, so a success must write its own; std::max keeps
// data() valid when a size of 0 is passed, while the call still sees the size given. On failure
// empty strings are returned, not the buffers.
Printed print(const KEST_SERVICE_CONF_PORT *list, int cbPorts = 256, int cbProtos = 16) {
    std::vector<char> ports(static_cast<std::size_t>(std::max(cbPorts, 1)), 'x');
    std::vector<char> protos(static_cast<std::size_t>(std::max(cbProtos, 1)), 'x');
    const int rc = KESTServiceConfPortsToStr(list, ports.data(), cbPorts, protos.data(), cbProtos);
    if (rc != 0) return {rc, "", ""};
    return {rc, ports.data(), protos.data()};
}

// The cases show the parser's rules: no protocol or a bare '/' means tcp,udp (3), tcp is 1 and udp
// 2; a range keeps its ends as written but prints the smaller first; spaces and upper case are
// accepted, and an empty element between commas is skipped, but one holding only spaces is
// refused; leading zeros are allowed up to 65535.
TEST(ServiceConfPorts, SpecificationsParseAndPrintBack) {
    struct Case {
        const char *spec;
        std::vector<Entry> parsed;  // empty: refused with 0x0D00
        const char *ports;
        const char *protos;
    } cases[] = {
        // Entries come out in reverse text order.
        {"80,443/tcp", {{0, 443, 0, 1}, {0, 80, 0, 1}}, "443,80", "tcp"},
        {"8000:7000", {{1, 8000, 7000, 3}}, "7000:8000", "tcp,udp"},
        {"69", {{0, 69, 0, 3}}, "69", "tcp,udp"},
        {"69/", {{0, 69, 0, 3}}, "69", "tcp,udp"},
        {"69/udp", {{0, 69, 0, 2}}, "69", "udp"},
        {" 137:139 , 445 / TCP , udp ", {{0, 445, 0, 3}, {1, 137, 139, 3}}, "445,137:139", "tcp,udp"},
        {"80,,81/tcp", {{0, 81, 0, 1}, {0, 80, 0, 1}}, "81,80", "tcp"},
        {"0,00065535/udp", {{0, 65535, 0, 2}, {0, 0, 0, 2}}, "65535,0", "udp"},
        {"69/sctp", {}, nullptr, nullptr},
        {"70000/tcp", {}, nullptr, nullptr},
        {"65536", {}, nullptr, nullptr},
        {"1:70000", {}, nullptr, nullptr},
        {"80, ,81", {}, nullptr, nullptr},
        {"8o/tcp", {}, nullptr, nullptr},
        {"-1", {}, nullptr, nullptr},
        {":80", {}, nullptr, nullptr},
        {"80:", {}, nullptr, nullptr},
        {"1:2:3", {}, nullptr, nullptr},
        {",,", {}, nullptr, nullptr},
        {"", {}, nullptr, nullptr},
        {"80/ , ", {}, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spec);
        KLIBCErrorSet(0);
        KEST_SERVICE_CONF_PORT *raw = nullptr;
        // Direction 1 is asked for here and copied into every entry, as the loop below checks.
        const int rc = KESTServiceConfPortsGet(c.spec, 1, &raw);
        Ports list(raw);
        // A refusal returns -1, sets KLIB_ERR_INVALID_ARG and leaves the out pointer null.
        if (c.parsed.empty()) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(raw, nullptr);
            EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(entries(raw), c.parsed);
        for (const KEST_SERVICE_CONF_PORT *p = raw; p; p = p->next) EXPECT_EQ(p->direction, 1);
        const Printed out = print(raw);
        EXPECT_EQ(out.rc, 0);
        EXPECT_EQ(out.ports, c.ports);
        EXPECT_EQ(out.protos, c.protos);
    }
}

// Direction must be 0 or 1, and null text or a null out pointer is refused.
TEST(ServiceConfPorts, ParserRefusesBadArguments) {
    KEST_SERVICE_CONF_PORT *list = nullptr;
    EXPECT_EQ(KESTServiceConfPortsGet(nullptr, 0, &list), -1);
    EXPECT_EQ(KESTServiceConfPortsGet("80", 0, nullptr), -1);
    EXPECT_EQ(KESTServiceConfPortsGet("80", 2, &list), -1);
    EXPECT_EQ(KESTServiceConfPortsGet("80", -1, &list), -1);
    ASSERT_EQ(KESTServiceConfPortsGet("80", 0, &list), 0);
    // A list that is not empty is refused and kept as it was.
    KEST_SERVICE_CONF_PORT *kept = list;
    EXPECT_EQ(KESTServiceConfPortsGet("81", 0, &list), -1);
    EXPECT_EQ(list, kept);
    EXPECT_EQ(list->from, 80);
    EXPECT_EQ(list->direction, 0);
    KESTServiceConfPortListFree(list);
}

// A port is decimal digits only, from 0 to 65535; leading zeros do not count against length, and a
// value too large for 64 bits is refused, as are a sign, an inner space and empty text.
TEST(ServiceConfPorts, SinglePortsAreValidatedLikeRangeEnds) {
    struct Case {
        const char *text;
        int valid;
    } cases[] = {{"0", 1},     {"65535", 1}, {"0000000000000080", 1}, {"65536", 0}, {"99999999999999999999", 0},
                 {"", 0},      {"8 0", 0},   {"+80", 0},               {"80a", 0},   {"-0", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KESTServiceConfPortIsValid(c.text), c.valid);
    }
    EXPECT_EQ(KESTServiceConfPortIsValid(nullptr), 0);
}

// The return is the bit mask, tcp 1 and udp 2, or -1; empty text and null both give 3. Only a
// parse that succeeds is checked for its rewritten text, and "tcp,,udp" passes with its empty
// element left in place.
TEST(ServiceConfPorts, ProtocolTextIsTrimmedAndLowerCasedInPlace) {
    struct Case {
        const char *given;
        int bits;
        const char *after;  // the text once parsed (when it parsed)
    } cases[] = {{" TCP ", 1, "tcp"},        {"udp", 2, "udp"},   {"Udp,tcp", 3, "udp,tcp"},
                 {"tcp,,udp", 3, "tcp,,udp"}, {"sctp", -1, nullptr}, {"tcp,icmp", -1, nullptr},
                 {" , ", -1, nullptr},       {"", 3, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        // Copied into a std::string because the parser writes into its argument.
        std::string text = c.given;
        EXPECT_EQ(KESTServiceConfProtocolParse(text.data()), c.bits);
        if (c.after) {
            EXPECT_STREQ(text.c_str(), c.after);
        }
    }
    EXPECT_EQ(KESTServiceConfProtocolParse(nullptr), 3);
}

// Either buffer one byte short fails with KLIB_ERR_ARRAY_TOO_SMALL; a size of 0 or a null list
// fails as well.
TEST(ServiceConfPorts, PrinterChecksProtocolsAndBufferSizes) {
    KEST_SERVICE_CONF_PORT *raw = nullptr;
    ASSERT_EQ(KESTServiceConfPortsGet("443,80/tcp", 1, &raw), 0);
    Ports list(raw);
    // "80,443" needs 7 bytes, "tcp" 4.
    EXPECT_EQ(print(raw, 7, 4).rc, 0);
    // The parser reversed "443,80", so the printer, going in list order, gives "80,443".
    EXPECT_EQ(print(raw, 7, 4).ports, "80,443");
    KLIBCErrorSet(0);
    EXPECT_EQ(print(raw, 6, 4).rc, -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_ARRAY_TOO_SMALL);
    EXPECT_EQ(print(raw, 7, 3).rc, -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_ARRAY_TOO_SMALL);
    EXPECT_EQ(print(raw, 0, 4).rc, -1);
    EXPECT_EQ(print(raw, 7, 0).rc, -1);
    EXPECT_EQ(print(nullptr).rc, -1);

    // Nothing is copied when either text does not fit.
    char ports[7] = "keep", protos[3] = "ke";
    // ports is large enough here and only protos is short, yet ports keeps "keep": both sizes are
    // checked before anything is written.
    EXPECT_EQ(KESTServiceConfPortsToStr(raw, ports, sizeof ports, protos, sizeof protos), -1);
    EXPECT_STREQ(ports, "keep");

    // Mixed protocols, and a first element without a protocol bit.
    raw->next->protocol = 2;
    KLIBCErrorSet(0);
    EXPECT_EQ(print(raw).rc, -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    // With protocol 4 on the head the list is still refused.
    raw->protocol = 4;
    EXPECT_EQ(print(raw).rc, -1);
}

// Parse, print, parse: the same set of (port, protocol) pairs.
TEST(ServiceConfPorts, PrintedListsParseToTheSameSet) {
    // A fixed seed makes the 300 random rounds the same on every run.
    std::mt19937 rng(19);
    auto port = [&] { return static_cast<int>(rng() % 65536); };
    for (int round = 0; round < 300; ++round) {
        // Sets compare contents without order or duplicates, since the parser reverses entries and
        // a range may be written high end first; a single port a is kept as (a, a).
        std::set<std::pair<int, int>> reference;  // (from, to) with from <= to
        std::string spec;
        const int n = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < n; ++i) {
            // An occasional ",," checks that an empty element is skipped in any position between
            // ports.
            if (!spec.empty()) spec += rng() % 5 == 0 ? ",," : ",";
            const int a = port();
            if (rng() % 2) {
                const int b = port();
                spec += std::to_string(a) + ":" + std::to_string(b);
                reference.emplace(std::min(a, b), std::max(a, b));
            } else {
                spec += std::to_string(a);
                reference.emplace(a, a);
            }
        }
        // Five suffixes, where none and a bare "/" both give tcp,udp.
        static const char *const kProtos[] = {"", "/tcp", "/udp", "/tcp,udp", "/"};
        spec += kProtos[rng() % 5];
        SCOPED_TRACE(spec);
        KEST_SERVICE_CONF_PORT *first = nullptr;
        ASSERT_EQ(KESTServiceConfPortsGet(spec.c_str(), 0, &first), 0);
        Ports a(first);
        // 1024 bytes fit the longest case: eight "65535:65535" ranges with seven commas and a
        // terminator take 96.
        const Printed out = print(first, 1024, 16);
        ASSERT_EQ(out.rc, 0);
        KEST_SERVICE_CONF_PORT *second = nullptr;
        ASSERT_EQ(KESTServiceConfPortsGet((out.ports + "/" + out.protos).c_str(), 0, &second), 0);
        Ports b(second);
        std::set<std::pair<int, int>> got;
        for (const KEST_SERVICE_CONF_PORT *p = second; p; p = p->next) {
            // The one protocol suffix applies to every entry, so the reparsed list carries the
            // first list's head value throughout.
            EXPECT_EQ(p->protocol, first->protocol);
            if (p->is_range) {
                EXPECT_LE(p->from, p->to);  // printed smaller end first
                got.emplace(p->from, p->to);
            } else {
                // A single port's to is 0, so it is recorded as (from, from) to match the
                // reference.
                got.emplace(p->from, p->from);
            }
        }
        EXPECT_EQ(got, reference);
    }
}

// The protocol table has two rows: index 0 is tcp with bit 1, index 1 udp with bit 2; a name needs
// room for its terminator, so 3 bytes fail for "udp", and indexes -1 and 2 are refused by both
// getters.
TEST(ServiceConfProtocols, TableHasTcpThenUdp) {
    EXPECT_EQ(KESTServiceConfProtoCount(), 2);
    int bit = 0;
    char name[4];
    ASSERT_EQ(KESTServiceConfProtoBitGet(0, &bit), 0);
    EXPECT_EQ(bit, 1);
    ASSERT_EQ(KESTServiceConfProtoNameGet(0, name, sizeof name), 0);
    EXPECT_STREQ(name, "tcp");
    ASSERT_EQ(KESTServiceConfProtoBitGet(1, &bit), 0);
    EXPECT_EQ(bit, 2);
    ASSERT_EQ(KESTServiceConfProtoNameGet(1, name, sizeof name), 0);
    EXPECT_STREQ(name, "udp");
    KLIBCErrorSet(0);
    EXPECT_EQ(KESTServiceConfProtoNameGet(1, name, 3), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_ARRAY_TOO_SMALL);
    for (int bad : {-1, 2}) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KESTServiceConfProtoBitGet(bad, &bit), -1);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
        EXPECT_EQ(KESTServiceConfProtoNameGet(bad, name, sizeof name), -1);
    }
    EXPECT_EQ(KESTServiceConfProtoBitGet(0, nullptr), -1);
    EXPECT_EQ(KESTServiceConfProtoNameGet(0, nullptr, 4), -1);
    EXPECT_EQ(KESTServiceConfProtoNameGet(0, name, 0), -1);
}

// Each refused case differs from an accepted one in a single value: 2 or -1 in the first member, 2
// in the second, protocol 0 or 4, or a range with from above to. The parser accepts "8000:7000",
// but this composer refuses reversed ends.
TEST(ServiceConfCompose, PortInfoChecksAndPushesAtTheHead) {
    struct Case {
        KEST_SERVICE_CONF_PORT port;
        int rc;
    } cases[] = {
        {{1, 0, 1, 80, 0, nullptr}, 0},    {{0, 1, 3, 10, 20, nullptr}, 0}, {{1, 1, 2, 20, 20, nullptr}, 0},
        {{2, 0, 1, 80, 0, nullptr}, -1},   {{-1, 0, 1, 80, 0, nullptr}, -1}, {{0, 2, 1, 80, 0, nullptr}, -1},
        {{0, 0, 0, 80, 0, nullptr}, -1},   {{0, 0, 4, 80, 0, nullptr}, -1},  {{0, 1, 1, 20, 10, nullptr}, -1},
    };
    for (const Case &c : cases) {
        KEST_SERVICE_CONF_PORT *list = nullptr;
        EXPECT_EQ(KESTServiceComposePortInfo(c.port, &list), c.rc);
        if (c.rc == 0) {
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(entries(list), (std::vector<Entry>{{c.port.is_range, c.port.from, c.port.to, c.port.protocol}}));
        } else {
            EXPECT_EQ(list, nullptr);
        }
        KESTServiceConfPortListFree(list);
    }
    KEST_SERVICE_CONF_PORT *list = nullptr;
    // Each call pushes at the head, so the port added last comes first.
    ASSERT_EQ(KESTServiceComposePortInfo({0, 0, 1, 1, 0, nullptr}, &list), 0);
    ASSERT_EQ(KESTServiceComposePortInfo({0, 0, 1, 2, 0, nullptr}, &list), 0);
    EXPECT_EQ(list->from, 2);
    EXPECT_EQ(list->next->from, 1);
    KESTServiceConfPortListFree(list);
    EXPECT_EQ(KESTServiceComposePortInfo({0, 0, 1, 1, 0, nullptr}, nullptr), -1);
}

// Each compose copies the section and its port lists and pushes the copy at the head, so two calls
// make a list of two with separate port lists.
TEST(ServiceConfCompose, SectionInfoDeepCopiesPortListsInOrder) {
    KEST_SERVICE_CONF_SECTION s{};
    std::strcpy(s.name, "svc1");
    std::strcpy(s.title, "Service one");
    std::strcpy(s.desc_section, "firewall");
    s.port_forward = 1;
    ASSERT_EQ(KESTServiceConfPortsGet("80,8000:8010/tcp", 1, &s.dst), 0);
    ASSERT_EQ(KESTServiceConfPortsGet("53/udp", 0, &s.src), 0);
    // Fields the caller did not terminate are cut to their size.
    std::memset(s.title_key, 'k', sizeof s.title_key);

    KEST_SERVICE_CONF_SECTION *list = nullptr;
    ASSERT_EQ(KESTServiceComposeSectionInfo(&s, &list), 0);
    ASSERT_EQ(KESTServiceComposeSectionInfo(&s, &list), 0);
    ASSERT_NE(list->next, nullptr);
    EXPECT_NE(list->dst, s.dst);
    EXPECT_EQ(entries(list->dst), entries(s.dst));
    EXPECT_EQ(entries(list->src), entries(s.src));
    EXPECT_STREQ(list->name, "svc1");
    EXPECT_STREQ(list->title, "Service one");
    // The unterminated title_key comes back cut to one byte less than its field, with a
    // terminator.
    EXPECT_EQ(std::strlen(list->title_key), sizeof s.title_key - 1);
    EXPECT_EQ(list->port_forward, 1);
    EXPECT_EQ(list->next->next, nullptr);

    // The copies outlive the caller's lists.
    KESTServiceConfPortListFree(s.dst);
    KESTServiceConfPortListFree(s.src);
    s.src = nullptr;
    s.dst = nullptr;
    // From "80,8000:8010/tcp" the head entry is the range, so from reads 8000 after the caller's
    // lists are freed.
    EXPECT_EQ(list->dst->from, 8000);
    // Null port lists are copied as null.
    ASSERT_EQ(KESTServiceComposeSectionInfo(&s, &list), 0);
    EXPECT_EQ(list->src, nullptr);
    EXPECT_EQ(list->dst, nullptr);
    KESTServiceConfSectionListFree(list);

    EXPECT_EQ(KESTServiceComposeSectionInfo(nullptr, &list), -1);
    EXPECT_EQ(KESTServiceComposeSectionInfo(&s, nullptr), -1);
    KESTServiceConfSectionListFree(nullptr);
    KESTServiceConfListFree(nullptr);
}

}  // namespace
