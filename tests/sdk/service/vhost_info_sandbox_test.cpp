// Both virtual-host files of the appliance, plain hosts first.
#include <cstdio>
#include <string>

#include "kestservice.h"
#include "sandbox_fixture.hpp"

namespace {

class VHostSandbox : public kest::appliance::SandboxTest {};

// Prints the count, then one " kind:port:server_name:folder" group per list element, and frees the
// list. The child's stdout becomes r.out, so the expected strings below follow this exact format.
int list_hosts() {
    KEST_VHOST_INFO *list = nullptr;
    const int n = KESTServiceVHostInfoGet(&list);
    std::printf("%d", n);
    for (const KEST_VHOST_INFO *h = list; h; h = h->next) std::printf(" %d:%d:%s:%s", h->kind, h->port, h->server_name, h->folder);
    std::fflush(stdout);
    KESTServiceVHostInfoFree(list);
    return n;
}

// Both files must open, or the whole call returns -1 (errno 2 is ENOENT for the absent plain
// file). Plain hosts come first as kind 0, then SSL hosts as kind 1. A ":80" suffix on ServerName
// is cut off, and the folder is the last part of DocumentRoot.
TEST_F(VHostSandbox, PlainHostsComeFirstAndEitherFileMissingFails) {
    sb().write(KEST_VHOST_SSL_CONF_FILE, "<VirtualHost *:443>\nServerName s\nDocumentRoot /w/ssl\n</VirtualHost>\n");
    auto r = sb().call(list_hosts);
    EXPECT_EQ(r.out, "-1");
    EXPECT_EQ(kest::appliance::log_matching(sb(), "Fail to open [" KEST_VHOST_CONF_FILE "] file. errno=2/").size(), 1u);

    sb().write(KEST_VHOST_CONF_FILE,
               "<VirtualHost *:80>\nServerName p:80\nDocumentRoot /w/plain\n</VirtualHost>\n"
               "<VirtualHost *:81>\nServerName q\nDocumentRoot /w/q\n</VirtualHost>\n");
    r = sb().call(list_hosts);
    EXPECT_EQ(r.out, "3 0:80:p:plain 0:81:q:q 1:443:s:ssl");

    // An opening tag with no port in the SSL file fails the whole call, even though the plain file
    // still reads well.
    sb().write(KEST_VHOST_SSL_CONF_FILE, "<VirtualHost *>\n</VirtualHost>\n");
    r = sb().call(list_hosts);
    EXPECT_EQ(r.out, "-1");
    EXPECT_EQ(kest::appliance::log_matching(sb(), "VHost wrong format![0x0D00 service_vhost_info_get:").size(), 1u);
}

}  // namespace
