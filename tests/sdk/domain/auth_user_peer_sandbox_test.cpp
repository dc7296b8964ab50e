// The stored domain account as Debian's own `net` prints it: what
// `setauthuser` keeps, `getauthuser` gives back, and the split must take it
// apart the same way, passwords with '%', ':' and blanks included.
#include <cstring>
#include <string>

#include "kestcore.h"
#include "kestdomain.h"
#include "domain_fixture.hpp"
#include "sandbox_fixture.hpp"

namespace {

// The fixture needs the real net tool and links it at /usr/kest/bin/net, where the library runs
// it. It creates the state directories Samba writes to and an smb.conf naming workgroup CORP.
class AuthUserPeer : public DomainSandbox {
protected:
    void prepare_sandbox() override {
        DomainSandbox::prepare_sandbox();
        // Setup stops here when the base fixture has already failed fatally.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(sb().exists("/usr/bin/net")) << "samba-common-bin is missing";
        sb().mkdir("/usr/kest/bin");
        sb().symlink("/usr/bin/net", "/usr/kest/bin/net");
        for (const char *dir : {"/var/lib/samba/private", "/var/cache/samba", "/run/samba", "/var/lock/samba"})
            sb().mkdir(dir);
        sb().write("/etc/samba/smb.conf",
                   "[global]\n\tworkgroup = CORP\n\tsecurity = user\n"
                   "\tprivate dir = /var/lib/samba/private\n\tlock directory = /var/lock/samba\n"
                   "\tstate directory = /var/lib/samba\n\tcache directory = /var/cache/samba\n");
    }

    // store runs net setauthuser with the account. Its ASSERTs only leave store itself, so callers
    // must check HasFatalFailure afterwards.
    void store(const std::string &account) {
        auto r = sb().run({"/usr/kest/bin/net", "setauthuser", "-U", account});
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
};

TEST_F(AuthUserPeer, TheSplitTakesBackWhatNetStored) {
    struct Case {
        const char *stored, *domain, *user, *password;
    } const cases[] = {
        {"CORP\\joiner%plain", "CORP", "joiner", "plain"},
        {"CORP\\bob%pa%ss:w d", "CORP", "bob", "pa%ss:w d"},
        // Without a domain net names the workgroup itself.
        {"alice%x\\y", "CORP", "alice", "x\\y"},
        {"CORP\\carol%a\\b%c", "CORP", "carol", "a\\b%c"},
    };
    // The password is everything after the first '%', so any later '%', ':', blanks and
    // backslashes stay in it, and a backslash that comes after that '%' does not separate a
    // domain.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        store(c.stored);
        if (HasFatalFailure()) return;
        auto r = sb().call([&c] {
            char d[32], u[32], p[32];
            // Distinct return codes tell which field differed.
            if (KESTWinGetWbinfoAuthUser(d, sizeof d, u, sizeof u, p, sizeof p) != 0) return 1;
            if (std::strcmp(d, c.domain) != 0) return 2;
            if (std::strcmp(u, c.user) != 0) return 3;
            if (std::strcmp(p, c.password) != 0) return 4;
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0);
        // The password must appear in no log line.
        for (const std::string &t : sb().log_texts()) EXPECT_EQ(t.find(c.password), std::string::npos) << t;
    }
}

}  // namespace
