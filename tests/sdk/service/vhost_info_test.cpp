// The web server's virtual-host files: Listen ports and named hosts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kestcore.h"
#include "kestservice.h"
#include "testsupport.hpp"

namespace {

using kest::testing::TempDir;
using kest::testing::write_file;

// (kind, port, server name, folder) in list order.
using Host = std::tuple<int, int, std::string, std::string>;

// Frees the list when read_hosts returns, whichever assertions fail.
struct HostsFree {
    void operator()(KEST_VHOST_INFO *h) const { KESTServiceVHostInfoFree(h); }
};

// One read flattened for comparison: the return code and each element as a Host tuple, in list
// order.
struct Read {
    int rc;
    std::vector<Host> hosts;
};

// Writes text to a file in a fresh temporary directory and reads it with the given kind. Each
// element reports that kind: passing 1 yields kind 1 below.
Read read_hosts(const std::string &text, int kind = 0) {
    TempDir dir;
    write_file(dir / "vhost.conf", text);
    KEST_VHOST_INFO *raw = nullptr;
    const int rc = KESTServiceVHostInfoFileGet((dir / "vhost.conf").c_str(), kind, &raw);
    std::unique_ptr<KEST_VHOST_INFO, HostsFree> hold(raw);
    Read r{rc, {}};
    for (const KEST_VHOST_INFO *h = raw; h; h = h->next) r.hosts.emplace_back(h->kind, h->port, h->server_name, h->folder);
    // raw starts null, so a null list after a failure shows that the failing read appended
    // nothing.
    if (rc < 0) {
        EXPECT_EQ(raw, nullptr);
    }
    return r;
}

// Traced from the cases: "alpha:8080" is reported as "alpha". A DocumentRoot of
// "/var/services/web/site1" gives the folder "site1". A block whose name starts with "*", that
// lacks a name or root, or whose root ends in '/' is skipped with rc 0. A root with no '/' or a
// malformed opening tag fails the whole file with -1.
TEST(VHostInfo, BlocksListTheirPortNameAndFolder) {
    struct Case {
        const char *name;
        std::string text;
        int rc;
        std::vector<Host> hosts;
    } cases[] = {
        {"one block",
         "NameVirtualHost *:8080\n# a comment\n<VirtualHost *:8080>\n  ServerName alpha:8080\n"
         "  DocumentRoot \"/var/services/web/site1\"\n</VirtualHost>\n",
         1, {{0, 8080, "alpha", "site1"}}},
        {"tabs and quotes, file order kept",
         "<VirtualHost 10.0.0.1:80>\n\tServerName\tbeta\n\tDocumentRoot /web/b\n\t</VirtualHost>\r\n"
         "\"<VirtualHost *:81>\"\nServerName gamma\nDocumentRoot /web/g\n</VirtualHost>\n",
         2, {{0, 80, "beta", "b"}, {0, 81, "gamma", "g"}}},
        {"wildcard name, its later lines ignored",
         "<VirtualHost *:80>\nServerName *\nDocumentRoot nofolder\n</VirtualHost>\n", 0, {}},
        {"wildcard prefix", "<VirtualHost *:80>\nServerName *.example\nDocumentRoot /w/x\n</VirtualHost>\n", 0, {}},
        {"no document root", "<VirtualHost *:80>\nServerName alpha\n</VirtualHost>\n", 0, {}},
        {"no server name", "<VirtualHost *:80>\nDocumentRoot /w/x\n</VirtualHost>\n", 0, {}},
        {"document root ending in '/'", "<VirtualHost *:80>\nServerName a\nDocumentRoot /w/\n</VirtualHost>\n", 0, {}},
        {"lines outside a block are ignored", "ServerName x\nDocumentRoot nofolder\nListen 80\n", 0, {}},
        // An unclosed block at the end is dropped, the closed ones kept.
        {"unclosed block at the end",
         "<VirtualHost *:80>\nServerName a\nDocumentRoot /w/a\n</VirtualHost>\n"
         "<VirtualHost *:81>\nServerName b\nDocumentRoot /w/b\n",
         1, {{0, 80, "a", "a"}}},
        {"two openings", "<VirtualHost *:80>\n<VirtualHost *:81>\n</VirtualHost>\n", -1, {}},
        {"closing without opening", "</VirtualHost>\n", -1, {}},
        {"document root without '/'", "<VirtualHost *:80>\nServerName a\nDocumentRoot site\n</VirtualHost>\n", -1, {}},
        {"opening without a port", "<VirtualHost *>\nServerName a\nDocumentRoot /w/a\n</VirtualHost>\n", -1, {}},
        {"opening with an empty port", "<VirtualHost *:>\n</VirtualHost>\n", -1, {}},
        {"opening with a port out of range", "<VirtualHost *:70000>\n</VirtualHost>\n", -1, {}},
        {"opening not closed by '>'", "<VirtualHost *:80\n</VirtualHost>\n", -1, {}},
        {"empty file", "", 0, {}},
    };
    // SCOPED_TRACE labels any failure with the case name, since all cases share one loop.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read_hosts(c.text);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.hosts, c.hosts);
    }
    EXPECT_EQ(read_hosts("<VirtualHost *:443>\nServerName s\nDocumentRoot /w/s\n</VirtualHost>\n", 1).hosts,
              (std::vector<Host>{{1, 443, "s", "s"}}));
}

// File "b" holds a valid block followed by an opening with no port, so reading it must fail as a
// whole and append nothing.
TEST(VHostInfo, HostsAreAppendedAfterTheCallersAndBadArgumentsRefused) {
    TempDir dir;
    write_file(dir / "a", "<VirtualHost *:1>\nServerName a\nDocumentRoot /a\n</VirtualHost>\n");
    write_file(dir / "b", "<VirtualHost *:2>\nServerName b\nDocumentRoot /b\n</VirtualHost>\n<VirtualHost *>\n");
    KEST_VHOST_INFO *list = nullptr;
    ASSERT_EQ(KESTServiceVHostInfoFileGet((dir / "a").c_str(), 0, &list), 1);
    // A failing read leaves the caller's list as it was.
    EXPECT_EQ(KESTServiceVHostInfoFileGet((dir / "b").c_str(), 1, &list), -1);
    // Appends one kind-1 host after the existing kind-0 host, so the list is exactly two long in
    // call order.
    ASSERT_EQ(KESTServiceVHostInfoFileGet((dir / "a").c_str(), 1, &list), 1);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->kind, 0);
    EXPECT_EQ(list->next->kind, 1);
    EXPECT_EQ(list->next->next, nullptr);
    KESTServiceVHostInfoFree(list);
    // Reset after freeing so the failing calls below can be seen to leave the out-pointer null. A
    // missing file, a kind other than 0 or 1, and a null path or out-pointer all give -1.
    list = nullptr;
    EXPECT_EQ(KESTServiceVHostInfoFileGet((dir / "none").c_str(), 0, &list), -1);
    EXPECT_EQ(KESTServiceVHostInfoFileGet((dir / "a").c_str(), 2, &list), -1);
    EXPECT_EQ(KESTServiceVHostInfoFileGet((dir / "a").c_str(), -1, &list), -1);
    EXPECT_EQ(KESTServiceVHostInfoFileGet(nullptr, 0, &list), -1);
    EXPECT_EQ(KESTServiceVHostInfoFileGet((dir / "a").c_str(), 0, nullptr), -1);
    EXPECT_EQ(KESTServiceVHostInfoGet(nullptr), -1);
    // Freeing a null list must be accepted.
    KESTServiceVHostInfoFree(nullptr);
}

TEST(VHostPorts, ListenLinesUpToTheCapacity) {
    TempDir dir;
    struct Case {
        const char *name;
        std::string text;
        int cap;
        int rc;
        std::vector<int> ports;
    } cases[] = {
        {"blank and tab", "Listen 8080\nListen\t8443\n", 2, 2, {8080, 8443}},
        {"beyond the capacity", "Listen 8080\nListen\t8443\nListen 9000\n", 2, -1, {8080, 8443}},
        {"other lines and a malformed one", "# Listen 1\n\n  Listen 80  \nServerName x 9\nListen\nListen 81\n", 4, 2,
         {80, 81}},
        {"address and port: the text after the last blank", "Listen 0.0.0.0 90\n", 1, 1, {90}},
        {"none", "NameVirtualHost *:80\n", 3, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "v", c.text);
        // Slots are pre-filled with -7 so unwritten ones show. Only the first expected-count slots
        // are compared after the resize.
        std::vector<int> ports(static_cast<std::size_t>(c.cap), -7);
        EXPECT_EQ(KESTVHostPortGet((dir / "v").c_str(), ports.data(), c.cap), c.rc);
        ports.resize(c.ports.size());
        EXPECT_EQ(ports, c.ports);
    }
    int port = 0;
    // A missing file reads as zero ports, not as an error. A capacity of 0, a null buffer and a
    // null path are refused with -1.
    EXPECT_EQ(KESTVHostPortGet((dir / "none").c_str(), &port, 1), 0);
    EXPECT_EQ(KESTVHostPortGet((dir / "v").c_str(), &port, 0), -1);
    EXPECT_EQ(KESTVHostPortGet((dir / "v").c_str(), nullptr, 1), -1);
    EXPECT_EQ(KESTVHostPortGet(nullptr, &port, 1), -1);
}

}  // namespace
