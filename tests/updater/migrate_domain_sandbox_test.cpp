// The domain migrations: the leave on models without domain support, and
// the name-service order of a bound or joined appliance.
#include <gtest/gtest.h>

#include <string>

#include "migrate_fixture.hpp"
#include "updt.h"

using namespace kest::updt::testing;

namespace {

constexpr char kSmb[] = "/usr/kest/etc/smb.conf";
constexpr char kNss[] = "/etc/nsswitch.conf";
// A domain member's global section in ads mode with a realm, plus a [homes] section that the tests
// do not look at.
constexpr char kMember[] =
    "[global]\n\tworkgroup=OLD\n\tsecurity=ads\n\trealm=OLD.EXAMPLE.COM\n\tserver string=NAS\n[homes]\n\tpath=/home\n";
constexpr char kFilesOnly[] = "passwd: files\nshadow: files\ngroup: files\n";

class DomainMigration : public MigrateTest {
protected:
    // The base sandbox is prepared first; after a fatal failure there, writing files would only
    // add noise.
    void prepare_sandbox() override {
        MigrateTest::prepare_sandbox();
        if (HasFatalFailure()) return;
        // The starting state is a joined member: ads smb.conf, winbind and ldap in nsswitch, and
        // both flags set to yes in kestinfo.conf.
        sb().write(kSmb, kMember);
        sb().write(kNss, "passwd: files winbind ldap\nshadow: files winbind ldap\ngroup: files winbind ldap\n");
        sb().write("/etc/kestinfo.conf", "domainjoined=\"yes\"\nenableduserhome=\"yes\"\n");
        // At boot winbind is down: the domain's SID cannot be asked for.
        sb().standin("/usr/kest/bin/wbinfo", {1, "", "", false, ""});
        sb().standin("/usr/kest/etc/rc.d/S80samba.sh");
        // The leave script answers the version query with 1.0 and otherwise appends its first
        // argument and the TYPE and DOMAIN variables to /tmp/dirsvs.log. Mode 0755 lets it run.
        sb().write("/usr/libexec/dirsvs_leave/record.sh",
                   "#!/bin/sh\n[ \"$1\" = --sdk-mod-ver ] && { echo 1.0; exit 0; }\n"
                   "echo \"leave $1 $TYPE $DOMAIN\" >> /tmp/dirsvs.log\n",
                   0755);
    }
    // Returns "<absent>" for a missing file, so a comparison shows the difference instead of
    // failing on the read.
    std::string read_or(const std::string &path) { return sb().exists(path) ? sb().read(path) : "<absent>"; }
};

}  // namespace

TEST_F(DomainMigration, AModelWithoutDomainSupportLeavesTheDomain) {
    sb().write("/etc.defaults/kestinfo.conf", "supportdomain=\"no\"\n");
    ASSERT_EQ(run(MigrateCheckDomainConf), 0);
    // Only the global section is compared. The old workgroup, security and realm lines are gone
    // and their workgroup values are added after "server string".
    EXPECT_EQ(sb().read(kSmb).substr(0, sb().read(kSmb).find("[homes]")),
              "[global]\n\tserver string=NAS\n\tsecurity=user\n\trealm=*\n\tworkgroup=WORKGROUP\n");
    EXPECT_EQ(sb().read(kNss), kFilesOnly);
    const std::string info = sb().read("/etc/kestinfo.conf");
    EXPECT_NE(info.find("domainjoined=\"no\""), std::string::npos) << info;
    EXPECT_NE(info.find("enableduserhome=\"no\""), std::string::npos) << info;
    // The leave script ran once, in its --post step, with type domain and the old realm as DOMAIN.
    EXPECT_EQ(read_or("/tmp/dirsvs.log"), "leave --post domain OLD.EXAMPLE.COM\n");
    EXPECT_TRUE(sb().calls("/usr/kest/etc/rc.d/S80samba.sh").empty());
    EXPECT_EQ(logs().back(), "updater_lib:N [MigrateCheckDomainConf] Success to removing config of domain");

    // The next boot finds a workgroup.
    const std::string smb = sb().read(kSmb);
    // After the first run, domainjoined is "no", so the second run reports is_enabled 0 and
    // changes nothing.
    ASSERT_EQ(run(MigrateCheckDomainConf), 0);
    EXPECT_EQ(sb().read(kSmb), smb);
    EXPECT_EQ(sb().read("/etc/kestinfo.conf"), info);
    EXPECT_EQ(logs(), Lines{"updater_lib:N [MigrateCheckDomainConf] Skip removing domain config (is_support: 0, "
                            "is_enabled: 0)"});
}

// With domain support, the member config, the flags and the absent leave log all stay as written.
TEST_F(DomainMigration, AModelWithDomainSupportKeepsItsDomain) {
    sb().write("/etc.defaults/kestinfo.conf", "supportdomain=\"yes\"\n");
    ASSERT_EQ(run(MigrateCheckDomainConf), 0);
    EXPECT_EQ(sb().read(kSmb), kMember);
    EXPECT_EQ(sb().read("/etc/kestinfo.conf"), "domainjoined=\"yes\"\nenableduserhome=\"yes\"\n");
    EXPECT_FALSE(sb().exists("/tmp/dirsvs.log"));
    EXPECT_EQ(logs(), Lines{"updater_lib:N [MigrateCheckDomainConf] Skip removing domain config (is_support: 1, "
                            "is_enabled: 0)"});
}

TEST_F(DomainMigration, NsswitchFollowsTheDirectoryTheApplianceIsBoundTo) {
    struct Case {
        const char *info, *want;
    };
    // With LDAP bound, ldap comes before winbind. With only a domain join, winbind comes first.
    // With neither, the file keeps files alone.
    const Case cases[] = {
        {"ldapbinded=\"yes\"\ndomainjoined=\"yes\"\n",
         "passwd: files ldap winbind\nshadow: files ldap winbind\ngroup: files ldap winbind\n"},
        {"domainjoined=\"yes\"\n", "passwd: files winbind ldap\nshadow: files winbind ldap\ngroup: files winbind ldap\n"},
        {"ldapbinded=\"no\"\n", kFilesOnly},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.info);
        // Each case starts from files-only, so no case inherits the order left by the one before.
        sb().write(kNss, kFilesOnly);
        sb().write("/etc/kestinfo.conf", c.info);
        // A second pass must give the same file, so the rewrite does not add sources twice.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(run(UpdateNsswitchConf), 0);
            EXPECT_EQ(sb().read(kNss), c.want);
        }
    }
}
