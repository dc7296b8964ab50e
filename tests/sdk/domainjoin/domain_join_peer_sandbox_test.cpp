// The join's hand-over of the password to Debian's own tools: Samba's net
// reads it from the pipe PASSWD_FD names (no prompt, no hang, even with no
// controller to join), stores it for winbind, and kinit takes its one
// principal argument and the pipe on its input.
#include <cstring>
#include <string>

#include "domain_fixture.hpp"
#include "kestdomain.h"

namespace {

// The password holds a space, a '%' and a ':', so the getauthuser check below only matches if the
// password reaches and leaves net whole, with nothing split or cut at those characters.
constexpr char kSecret[] = "pa ss%w:rd";

class DomainJoinPeer : public DomainSandbox {
protected:
    void prepare_sandbox() override {
        DomainSandbox::prepare_sandbox();
        // A failure in the base setup ends here, so the asserts below never run against a
        // half-built sandbox.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(sb().exists("/usr/bin/net")) << "samba-common-bin is missing";
        ASSERT_TRUE(sb().exists("/usr/bin/kinit")) << "krb5-user is missing";
        sb().mkdir("/usr/kest/bin");
        sb().mkdir("/usr/kest/sbin");
        sb().symlink("/usr/bin/net", "/usr/kest/bin/net");
        sb().symlink("/usr/bin/kinit", "/usr/kest/sbin/kinit");
        sb().standin("/usr/kest/bin/kestsyncdctime");
        for (const char *dir : {"/var/lib/samba/private", "/var/cache/samba", "/run/samba", "/var/lock/samba"})
            sb().mkdir(dir);
        sb().write("/etc/samba/smb.conf",
                   "[global]\n\tworkgroup = CORP\n\tsecurity = user\n"
                   "\tprivate dir = /var/lib/samba/private\n\tlock directory = /var/lock/samba\n"
                   "\tstate directory = /var/lib/samba\n\tcache directory = /var/cache/samba\n");
    }

    // Searches every log text the sandbox holds for the exact password, and prints the whole text
    // on a hit.
    void no_secret_in_logs() {
        for (const std::string &t : sb().log_texts()) EXPECT_EQ(t.find(kSecret), std::string::npos) << t;
    }
};

// info holds only pointers to these stack arrays, so fn must run inside this frame; password is a
// writable copy sized to include the terminator.
int with_request(int (*fn)(KEST_WIN_JOIN_INFO *)) {
    KEST_WIN_JOIN_INFO info{};
    info.join = 1;
    char domain[] = "CORP.EXAMPLE.COM", user[] = "bob", password[sizeof kSecret];
    std::memcpy(password, kSecret, sizeof kSecret);
    info.domain = domain;
    info.user = user;
    info.password = password;
    std::strcpy(info.server, "127.0.0.1");
    std::strcpy(info.realm, "CORP.EXAMPLE.COM");
    std::strcpy(info.workgroup, "CORP");
    return fn(&info);
}

}  // namespace

// r.exited false means the call ran out of time, which here can only mean net sat waiting for the
// password instead of reading the pipe.
TEST_F(DomainJoinPeer, NetJoinReadsThePasswordFromThePipe) {
    auto r = sb().call([] { return with_request([](KEST_WIN_JOIN_INFO *i) { return WINICheckAndJoinDomain(i, 1, 0); }); },
                       60);
    ASSERT_TRUE(r.exited) << "the join tool hung";
    EXPECT_EQ(r.value, -1);  // no controller to join
    // The failure text proves net really ran; the absence of a "Password for" prompt proves it
    // took the password from the pipe.
    const std::string out = sb().read(KEST_DOMAIN_LAST_JOIN_FILE);
    EXPECT_NE(out.find("Failed to join domain"), std::string::npos) << out;
    EXPECT_EQ(out.find("Password for"), std::string::npos) << out;
    EXPECT_FALSE(sb().exists(KEST_SMB_ADS_FILE));
    no_secret_in_logs();
}

TEST_F(DomainJoinPeer, TheWinbindAccountIsStoredWithItsPassword) {
    // Stores the account through the real net, then reads it back with getauthuser, which prints
    // user%password; the expected line is CORP\joiner%pa ss%w:rd followed by a newline.
    auto r = sb().call([] { return KESTWinSetAuthUser("CORP\\joiner", kSecret); }, 60);
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.value, 0);
    auto got = sb().run({"/usr/kest/bin/net", "getauthuser"});
    ASSERT_TRUE(got.exited);
    EXPECT_EQ(got.out, std::string("CORP\\joiner%") + kSecret + "\n");
    no_secret_in_logs();
}

TEST_F(DomainJoinPeer, KinitTakesThePrincipalAndThePipe) {
    // The limit is longer than the join's because the login is tried twice against a loopback
    // address where no KDC answers.
    auto r = sb().call([] { return with_request([](KEST_WIN_JOIN_INFO *i) { return WINIDoKrb5Login(i, 1); }); }, 90);
    ASSERT_TRUE(r.exited) << "kinit hung";
    EXPECT_EQ(r.value, -1);  // no KDC answers on 127.0.0.1
    // The state file keeps kinit's error under the function's name, so this line proves kinit got
    // the realm from the principal argument.
    const std::string state = sb().read(KEST_DOMAIN_STATE_FILE);
    EXPECT_NE(state.find("WINIDoKrb5Login=kinit: Cannot contact any KDC for realm 'CORP.EXAMPLE.COM'"),
              std::string::npos)
        << state;
    // The second try names the server as the only KDC.
    EXPECT_NE(sb().read(KEST_KRB5_CONF_FILE).find("\tdns_lookup_kdc = false\n"), std::string::npos);
    // Both lines come from the second try's krb5.conf: DNS lookup of KDCs off and the given server
    // as the realm's KDC.
    EXPECT_NE(sb().read(KEST_KRB5_CONF_FILE).find("\t\tkdc = 127.0.0.1\n"), std::string::npos);
    no_secret_in_logs();
}
