// The package, web-server and SNMP migrations on their real files.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "migrate_fixture.hpp"
#include "updt.h"

using kest::appliance::StandIn;
using namespace kest::updt::testing;

namespace {

// PackageMigration only names the suite; the fixture comes from MigrateTest unchanged.
class PackageMigration : public MigrateTest {};

bool matches(const std::string &line, const std::string &re) { return std::regex_match(line, std::regex(re)); }

}  // namespace

TEST_F(PackageMigration, OldConfigurationFilesAreDeleted) {
    struct Case {
        int (*fn)();
        const char *name;
        const char *path;
        const char *failure;
    };
    // The two deletion migrations share one script but log their failures in different formats, so
    // each case carries its own expected line.
    for (Case c : {Case{UpdateUnlinkManUtil, "UpdateUnlinkManUtil", "/usr/kest/etc/manutil.conf",
                        "updater_lib:N Failed to update [/usr/kest/etc/manutil.conf], errno=Is a directory"},
                   Case{UpdateUnlinkOldPHPConf, "UpdateUnlinkOldPHPConf", "/usr/kest/etc/php.ini",
                        "updater_lib:N Failed to remove /usr/kest/etc/php.ini, errno=(Is a directory)"}}) {
        SCOPED_TRACE(c.name);
        // Success is logged as "<name>, err: 0" even when there was nothing to delete.
        const std::string ok = std::string("updater_lib:N ") + c.name + ", err: 0";
        sb().write(c.path, "old\n");
        EXPECT_EQ(run(c.fn), 0);
        EXPECT_FALSE(sb().exists(c.path));
        EXPECT_EQ(logs(), Lines{ok});
        // Gone already: still 0.
        EXPECT_EQ(run(c.fn), 0);
        EXPECT_EQ(logs(), Lines{ok});
        // Something that unlink cannot take.
        sb().mkdir(c.path);
        EXPECT_EQ(run(c.fn), -1);
        EXPECT_EQ(logs(), (Lines{c.failure, std::string("updater_lib:N ") + c.name + ", err: -1"}));
        // The directory is cleared so the next case starts with an empty path.
        sb().remove(c.path);
    }
}

TEST_F(PackageMigration, ServerCaCertificateMovesToTheCertificateDirectory) {
    const std::string cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    sb().write("/usr/kest/apache/conf/server-ca.crt", cert);
    sb().write("/usr/kest/apache/conf/server.crt", "stays\n");
    // The certificate moves with its content intact. server.crt beside it is not touched.
    EXPECT_EQ(run(UpdateServerCaCrt), 0);
    EXPECT_EQ(sb().read("/usr/kest/etc/ssl/ssl.intercrt/server-ca.crt"), cert);
    EXPECT_FALSE(sb().exists("/usr/kest/apache/conf/server-ca.crt"));
    EXPECT_EQ(sb().read("/usr/kest/apache/conf/server.crt"), "stays\n");
    // Moved already: nothing to do.
    EXPECT_EQ(run(UpdateServerCaCrt), 0);
    EXPECT_EQ(sb().read("/usr/kest/etc/ssl/ssl.intercrt/server-ca.crt"), cert);
    EXPECT_EQ(logs(), Lines{});
}

// A regular file sits where the target directory should be, so mkdir -p fails. The certificate
// must then stay at its old path.
TEST_F(PackageMigration, ServerCaCertificateStaysWhenItsDirectoryCannotBeMade) {
    sb().write("/usr/kest/apache/conf/server-ca.crt", "cert\n");
    sb().write("/usr/kest/etc/ssl/ssl.intercrt", "a file in the way\n");
    EXPECT_EQ(run(UpdateServerCaCrt), -1);
    EXPECT_EQ(sb().read("/usr/kest/apache/conf/server-ca.crt"), "cert\n");
    auto lines = logs();
    ASSERT_EQ(lines.size(), 1u);
    // The errno number and text depend on the host, so only their shape is matched.
    EXPECT_TRUE(matches(lines[0], R"(updater_lib:N /bin/mkdir -p /usr/kest/etc/ssl/ssl\.intercrt failed\.\(errno:\d+/.*\))"))
        << lines[0];
}

namespace {

// One alternate-port site before the migration: RewriteEngine is on, but nothing inherits the main
// server's rules.
const char kSite[] =
    "<VirtualHost *:5000>\n"
    "\tRewriteEngine on\n"
    "\tRewriteRule ^/$ /index.html\n"
    "</VirtualHost>\n";
// The sed replacement puts its newline right after "RewriteEngine on". The inserted line therefore
// has no leading tab, while the tab before RewriteEngine stays.
const char kSiteAfter[] =
    "<VirtualHost *:5000>\n"
    "\tRewriteEngine on\n"
    "RewriteOptions Inherit\n"
    "\tRewriteRule ^/$ /index.html\n"
    "</VirtualHost>\n";

}  // namespace

TEST_F(PackageMigration, AlternatePortSitesInheritTheRewriteRulesOnce) {
    // The appliance's busybox; here its find applet is the host's find.
    StandIn busybox;
    // `exec "$@"` runs busybox's arguments as a command, so "find ..." runs the host's find with
    // the argv checked below.
    busybox.script = "exec \"$@\"";
    sb().standin("/bin/busybox", busybox);
    sb().write("/usr/kest/etc/sites-available/photo.alt_port.conf", kSite);
    sb().write("/usr/kest/etc/sites-enabled/web.alt_port", kSite);
    sb().write("/usr/kest/etc/sites-enabled/web.conf", kSite);
    // The second pass must not insert the line again. In the find expression, "! -exec grep -q"
    // succeeds only for files lacking the line, so sed runs on those alone.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(run(UpdateApacheAltPortConf), 0);
        EXPECT_EQ(sb().read("/usr/kest/etc/sites-available/photo.alt_port.conf"), kSiteAfter);
        EXPECT_EQ(sb().read("/usr/kest/etc/sites-enabled/web.alt_port"), kSiteAfter);
        // web.conf does not match -name '*.alt_port*', so it keeps its original text.
        EXPECT_EQ(sb().read("/usr/kest/etc/sites-enabled/web.conf"), kSite);
        EXPECT_EQ(logs(), Lines{});
    }
    auto calls = sb().calls("/bin/busybox");
    // There is one busybox call per run, both with the same argv; only the first is compared.
    ASSERT_EQ(calls.size(), 2u);
    const std::vector<std::string> want = {
        "/bin/busybox", "find", "/usr/kest/etc/sites-available", "/usr/kest/etc/sites-enabled", "-type", "f",
        "-name", "*.alt_port*", "!", "-exec", "grep", "-q", "RewriteOptions Inherit", "{}", ";", "-exec", "sed",
        "-i", "s/RewriteEngine on/RewriteEngine on\\nRewriteOptions Inherit/g", "{}", ";"};
    EXPECT_EQ(calls[0].argv, want);
}

TEST_F(PackageMigration, AlternatePortSitesWithoutSiteDirectories) {
    StandIn busybox;
    busybox.exit_code = 1;
    sb().standin("/bin/busybox", busybox);
    // With neither site directory present, busybox is never called and the migration returns 0
    // silently.
    EXPECT_EQ(run(UpdateApacheAltPortConf), 0);
    EXPECT_TRUE(sb().calls("/bin/busybox").empty());
    EXPECT_EQ(logs(), Lines{});

    // A failing find is logged and does not fail the migration.
    sb().mkdir("/usr/kest/etc/sites-enabled");
    // Once one of the directories exists, find is called. Its failure is logged but the result
    // stays 0.
    EXPECT_EQ(run(UpdateApacheAltPortConf), 0);
    EXPECT_EQ(sb().calls("/bin/busybox").size(), 1u);
    EXPECT_EQ(logs(), Lines{"updater_lib:N Fail to UpdateApacheAltPortConf"});
}

TEST_F(PackageMigration, StartScriptsOfInstalledPackagesAreRemoved) {
    sb().write("/usr/local/etc/rc.d/photostation.sh", "#!/bin/sh\n", 0755);
    sb().write("/usr/local/etc/rc.d/mine.sh", "#!/bin/sh\n", 0755);
    sb().write("/usr/local/etc/rc.d/notes.txt", "");
    sb().mkdir("/var/packages/photostation");
    sb().mkdir("/var/packages/mine.sh");  // a package whose name still has the suffix
    EXPECT_EQ(run(UpdatePackageRcLinks), 0);
    EXPECT_EQ(sb().list("/usr/local/etc/rc.d"), (std::vector<std::string>{"mine.sh", "notes.txt"}));
    EXPECT_EQ(run(UpdatePackageRcLinks), 0);
    EXPECT_EQ(sb().list("/usr/local/etc/rc.d"), (std::vector<std::string>{"mine.sh", "notes.txt"}));
    EXPECT_EQ(logs(), Lines{});
}

TEST_F(PackageMigration, NoStartScriptAtAllFails) {
    // Both an absent rc.d directory and one holding only notes.txt give -1.
    EXPECT_EQ(run(UpdatePackageRcLinks), -1);
    sb().write("/usr/local/etc/rc.d/notes.txt", "");
    EXPECT_EQ(run(UpdatePackageRcLinks), -1);
}

TEST_F(PackageMigration, SnmpdGetsItsCommunityLineOnce) {
    const std::string line = "rocommunity pqmv localhost\n";
    const std::string own = "syslocation rack 2\nrocommunity public\n";
    struct Case {
        const char *info;
        std::string after;
    };
    // With runsnmpd="yes", the file's own lines stay, followed by a blank line and the community
    // line. With "no", or with no key, the file becomes just the community line. Running twice
    // must not append it a second time.
    for (const Case &c : {Case{"runsnmpd=\"yes\"\n", own + "\n" + line}, Case{"runsnmpd=\"no\"\n", line},
                          Case{"hostname=\"nas\"\n", line}}) {
        SCOPED_TRACE(c.info);
        sb().write("/etc/kestinfo.conf", c.info);
        sb().write(UPDT_SNMPD_CONF, own);
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(run(UpdateSnmpdConf), 0);
            EXPECT_EQ(sb().read(UPDT_SNMPD_CONF), c.after) << pass;
        }
        EXPECT_EQ(logs(), Lines{});
    }
    // A daemon in use without a file yet.
    sb().remove(UPDT_SNMPD_CONF);
    sb().write("/etc/kestinfo.conf", "runsnmpd=\"yes\"\n");
    EXPECT_EQ(run(UpdateSnmpdConf), 0);
    EXPECT_EQ(sb().read(UPDT_SNMPD_CONF), "\n" + line);
}

TEST_F(PackageMigration, SnmpdConfThatCannotBeOpenedFails) {
    sb().write("/etc/kestinfo.conf", "runsnmpd=\"no\"\n");
    // A directory cannot be opened as the config file, so the migration fails; its log line
    // carries errno 21 and its text.
    sb().mkdir(UPDT_SNMPD_CONF);
    EXPECT_EQ(run(UpdateSnmpdConf), -1);
    EXPECT_EQ(logs(), Lines{"updater_lib:N fail to open [/usr/kest/etc/snmpd.conf]! errno=21/Is a directory"});
}

TEST_F(PackageMigration, MailPackageKeepsItsFirstOldConfiguration) {
    const std::string dir = "/usr/kest/letterhaven/etc/";
    const std::string kept = "/usr/kest/etc/packages/CourierHaven/OldConf/";
    sb().write(dir + "aliases", "postmaster: root\n");
    sb().write(dir + "main.cf", "myhostname = old\n");
    sb().write(dir + "master.cf", "smtp inet n - n - - smtpd\n");
    // The first run copies every file from the package's etc directory into OldConf.
    EXPECT_EQ(run(UpdateMailPackageOldConf), 0);
    EXPECT_EQ(sb().list(kept), (std::vector<std::string>{"aliases", "main.cf", "master.cf"}));
    EXPECT_EQ(sb().read(kept + "main.cf"), "myhostname = old\n");

    // The package rewrote its settings; the copy of the old ones stays.
    sb().write(dir + "main.cf", "myhostname = new\n");
    sb().write(dir + "dovecot.conf", "protocols = imap\n");
    // Later runs copy files that are new to OldConf but never overwrite a copy already there;
    // main.cf keeps "old".
    EXPECT_EQ(run(UpdateMailPackageOldConf), 0);
    EXPECT_EQ(sb().read(kept + "main.cf"), "myhostname = old\n");
    EXPECT_EQ(sb().read(kept + "dovecot.conf"), "protocols = imap\n");
    // A missing source ends with a non-zero exit status, which is not logged.
    EXPECT_EQ(logs(), Lines{});
}

TEST_F(PackageMigration, NoopDoesNothing) {
    // MigrateNoop returns 0 and logs nothing.
    EXPECT_EQ(run(MigrateNoop), 0);
    EXPECT_EQ(logs(), Lines{});
}
