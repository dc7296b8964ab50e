// An appliance that comes from an old release (build 2100) boots the new
// one: the start-up scripts run the real updater's migration mode at three
// events, and every setting the old release kept elsewhere is carried over.
// A second boot changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../updater/program_fixture.hpp"
#include "cron_peer.hpp"
#include "kestcipher.h"
#include "kestcore.h"
#include "kestsched.h"

using namespace kest::updt::testing;

namespace {

// Settings file that the migration rewrites in place and that several checks read.
constexpr char kInfo[] = "/etc/kestinfo.conf";
constexpr char kCrontab[] = "/etc/crontab";
constexpr char kPassword[] = "Mail-pw-2100";
constexpr char kSmsPassword[] = "Sms-pw-2100";
// Used as a backup task name: it holds a double quote and shell command substitution, so the
// checks can show that the migrated command quotes it and that /tmp/owned is never created.
constexpr char kOdd[] = "we\"ird $(touch /tmp/owned)";

// Reads a file from the host's own filesystem, not from the sandbox, in binary; a file that can't
// be opened reads as empty.
std::string host_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds the older release's stored form of a password: KESTBufCrypt output, then base64. n goes
// in as the buffer size and comes back as the byte count that is encoded.
std::string older_encoded(const std::string &pw) {
    std::string scrambled(pw.size() + 1, '\0');
    int n = static_cast<int>(scrambled.size());
    KESTBufCrypt(pw.data(), static_cast<int>(pw.size()), scrambled.data(), &n);
    return KESTEncodingBase64EncodeBytes(scrambled.data(), n);
}

// Deciphers a value stored in the new form; a failure returns a marker text so a mismatch shows in
// the message, and c_str() drops the padding NULs.
std::string deciphered(const std::string &stored) {
    std::string plain(stored.size() + 4, '\0');
    if (!KLIBCryptSzDecrypt(stored.c_str(), plain.data(), static_cast<int>(plain.size()))) return "<undecipherable>";
    return plain.c_str();
}

// Returns the quoted value of key="..." at the start of a line, or "<absent>". Prefixing "\n" lets
// the first line match too, and the -1 maps the offset back into text: for a="1", head is \na=" (4
// chars) at 0, so from = 3, the '1'.
std::string value_of(const std::string &text, const std::string &key) {
    const std::string head = "\n" + key + "=\"";
    const std::size_t at = ("\n" + text).find(head);
    if (at == std::string::npos) return "<absent>";
    const std::size_t from = at + head.size() - 1;
    return text.substr(from, text.find('"', from) - from);
}

// Decodes base64; n is passed as the capacity and read back as the decoded length, which trims the
// result.
std::string decode(const std::string &b64) {
    std::string out(b64.size() + 1, '\0');
    int n = static_cast<int>(out.size());
    KESTEncodingBase64Decode(b64.c_str(), static_cast<int>(b64.size()), out.data(), &n);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Every file the migration may write or remove; snapshot() records them all so a second boot can
// be compared byte for byte.
const std::vector<std::string> kMigrated = {
    kInfo,
    kCrontab,
    KEST_SCHED_STORE_MASTER,
    "/etc/kestlocalbkp.conf",
    "/etc/kestnetbkp.conf",
    "/usr/kest/etc/lunbkp/lunbkptask.conf",
    "/usr/kest/etc/smarttasks.info",
    "/usr/kest/etc/kestsms.conf",
    "/etc/ntp.conf",
    "/etc/ntp.conf.pool",
    "/etc/resolv.conf",
    "/etc/ddns.conf",
    "/etc/nsswitch.conf",
    "/usr/kest/etc/smb.conf",
    "/etc/sysconfig/network-scripts/ifcfg-gbr",
    "/etc/dhcpd/dhcpd-gbr-gbr.conf",
    "/etc/dhcpd/dhcpd-gbr-gbr.info",
    "/usr/kest/etc/services.d/kest_tftpsys.sc",
    "/usr/local/etc/rc.d/Installed.sh",
    "/usr/local/etc/rc.d/Removed.sh",
    "/etc/localtime",
    "/etc/TZ",
    "/etc/sysconfig/clock",
    "/usr/kest/etc/snmpd.conf",
    "/usr/kest/etc/private/smbpasswd",
};

}  // namespace

// Lays out an appliance on build 2100 in the sandbox and runs the updater's boot-time migration
// against it.
class BootMigration : public ProgramTest {
protected:
    void prepare_sandbox() override {
        ProgramTest::prepare_sandbox();
        // Stops if the base sandbox could not be set up, before writing anything into it.
        if (HasFatalFailure()) return;
        // The version file that boot() passes to the updater with -p.
        sb().write("/etc.defaults/VERSION", "majorversion=\"3\"\nminorversion=\"1\"\nbuildnumber=\"2100\"\n");
        // The model's defaults; its maxlanport of 2 is expected to replace the 1 kept in the old
        // kestinfo.conf.
        sb().write("/etc.defaults/kestinfo.conf",
                   "unique=\"kest_x86_q4\"\nsupportdomain=\"no\"\nsupport_pci_wifi=\"yes\"\nmaxlanport=\"2\"\n"
                   "internalportcfg=\"0xffff\"\nesataportcfg=\"0x30000\"\nusbportcfg=\"0x300000\"\n");
        sb().write("/usr/kest/etc.defaults/smb.conf", "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n");
        // Old keys that the migration renames, moves to other files, enciphers or resets.
        sb().write(kInfo, std::string("hostname=\"nas\"\nmaxlanport=\"1\"\nrun_ntpdate=\"yes\"\n"
                                      "domain_dns=\"192.0.2.53\"\ndns_mode=\"auto\"\neventpass=\"") +
                              kPassword +
                              "\"\nldapbinded=\"yes\"\ndomainjoined=\"yes\"\nenableduserhome=\"yes\"\n"
                              "timezone=\"Asia/Kolkata\"\nsata_deep_sleep_en=\"yes\"\nsatadeepsleeptimer=\"20\"\n");
        // A mix of lines: some are dropped, the poweroff line is rewritten, and the two backup
        // lines become scheduled tasks.
        sb().write(kCrontab,
                   "SHELL=/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
                   "30\t2\t*\t*\t*\troot\t/usr/bin/vacuumdb -a\n"
                   "0\t5\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html\n"
                   "0\t23\t*\t*\t1,3\troot\t/sbin/poweroff\n"
                   "0\t3\t*\t*\t*\troot\t/usr/sbin/ntpdate -b pool.example\n"
                   "0\t4\t*\t*\t2\troot\t/usr/kest/bin/smartctl -t short /dev/sda\n"
                   "5\t2-20/6\t*\t*\t1,3\troot\t/usr/kest/bin/kestlocalbkp -a \"nightly\"\n"
                   "0\t1\t*\t*\t*\troot\t/usr/kest/bin/kestnetbkp -a \"" + std::string(kOdd) + "\"\n",
                   0644);
        sb().mkdir("/usr/kest/etc");
        sb().mkdir("/usr/kest/bin");
        sb().mkdir("/var/run");
        // A quick SMART test on /dev/sda, expected to become the task "Test on disk 1" and the
        // file removed.
        sb().write("/usr/kest/etc/smarttasks.info", "/dev/sda\tquick\t4\t4:0\n");
        sb().write("/etc/kestlocalbkp.conf", "[nightly]\n\tbkp_shares=\"Public,Media\"\n");
        sb().write("/etc/kestnetbkp.conf", "[" + std::string(kOdd) + "]\n\tbkp_shares=\"Docs\"\n");
        sb().write("/usr/kest/etc/lunbkp/lunbkptask.conf", "[lun1]\n\tbackup_server=\"\"\n");
        // The SMS password in the older encoding, to be re-stored in the form deciphered() reads.
        sb().write("/usr/kest/etc/kestsms.conf", "[kestsms]\n\tuser=\"u\"\n\tpasswd=\"" +
                                                      older_encoded(kSmsPassword) + "\"\n");
        sb().write("/etc/ntp.conf", "logfile /var/log/ntp.log\ndriftfile /etc/ntp.drift\n"
                                    "fudge 127.127.1.0 stratum 10\nrestrict default nomodify\nserver a\n"
                                    "server b prefer\nincludefile /etc/ntp.conf.pool\n");
        sb().write("/etc/ntp.conf.pool", "server pool.example\n");
        sb().write("/etc/sysconfig/network-scripts/ifcfg-lbr0",
                   "DEVICE=lbr0\nIPADDR=192.168.1.1\nNETMASK=255.255.255.0\n");
        sb().write("/etc/ddns.conf",
                   "\n[Kestrava]\n\tservice=true\n\tprovider=Kestrava\n\thostname=nas.example\n\tusername=u\n"
                   "\tpasswd=p\n\tnet=LAN\n\tenable_heartbeat=no\n",
                   0600);
        sb().write("/usr/kest/etc/smb.conf",
                   "[global]\n\tworkgroup=OLD\n\tsecurity=ads\n\trealm=OLD.EXAMPLE.COM\n\tserver string=NAS\n"
                   "\trecycle bin=yes\n[homes]\n\tpath=/home\n");
        sb().write("/usr/kest/etc/private/smbpasswd",
                   "admin:0:XXXX:0123456789ABCDEF0123456789ABCDEF:[U          ]:LCT-00000000:\n"
                   "alice:1001:XXXX:0123456789ABCDEF0123456789ABCDEF:[U          ]:LCT-00000000:\n",
                   0600);
        sb().write("/etc/nsswitch.conf", "passwd: files winbind\nshadow: files winbind\ngroup: files winbind\n");
        sb().write("/usr/local/etc/rc.d/Installed.sh", "#!/bin/sh\n", 0755);
        sb().write("/usr/local/etc/rc.d/Removed.sh", "#!/bin/sh\n", 0755);
        sb().mkdir("/var/packages");
        sb().mkdir("/var/packages/Installed");
        sb().write("/etc/resolv.conf", "nameserver\t198.51.100.1\n");
        // The zone, from the host's tzdata.
        const std::string zone = host_file("/usr/share/zoneinfo/Asia/Kolkata");
        // Zone data comes from the host and is required for the test to run at all.
        ASSERT_GT(zone.size(), 44u) << "tzdata missing on the host";
        // The last byte, the final newline, is cut so that the text after the last remaining
        // newline is the TZ rule line that ends a zone file; tzlist maps the zone name to that
        // line.
        const std::string body = zone.substr(0, zone.size() - 1);
        sb().write("/usr/share/zoneinfo/Timezone/Asia/Kolkata", zone);
        sb().write("/usr/share/zoneinfo/Timezone/tzlist", "Asia/Kolkata=" + body.substr(body.rfind('\n') + 1) + "\n");
        sb().write("/etc/sysconfig/clock", "ZONE=\"Asia/Kolkata\"\nUTC=true\n");

        // The appliance's tools the migrations reach.
        sb().standin("/usr/kest/etc/rc.d/S13kestrelayd.sh");
        sb().standin("/usr/kest/etc/rc.d/S80samba.sh");
        sb().standin("/usr/kest/bin/wbinfo", {1, "", "", false, ""});
        // The process list shows only init, so no other process is found running.
        kest::appliance::StandIn ps;
        ps.out = "  PID TTY      STAT   TIME COMMAND\n    1 ?        S      0:00 init\n";
        sb().standin("/bin/ps", ps);
        // Answers the version query with 1.0; otherwise it appends its argument and the TYPE and
        // DOMAIN variables to /tmp/dirsvs.log, so the test can see how the domain was left.
        sb().write("/usr/libexec/dirsvs_leave/record.sh",
                   "#!/bin/sh\n[ \"$1\" = --sdk-mod-ver ] && { echo 1.0; exit 0; }\n"
                   "echo \"leave $1 $TYPE $DOMAIN\" >> /tmp/dirsvs.log\n",
                   0755);
    }

    // Each boot-time event as the start-up scripts call it; their exit codes.
    std::vector<int> boot() {
        // Runs the updater's migration mode once per event, in the order the start-up scripts use,
        // and collects each exit code.
        std::vector<int> codes;
        for (const char *event : {"before_network_start", "before_space_assemble", "before_service_start"})
            codes.push_back(updater({"-c", event, "-p", "/etc.defaults/VERSION"}).exit_code);
        return codes;
    }

    // Debian's cron loads the migrated table without a complaint.
    void cron_reads_the_table() {
        using namespace kest::appliance;
        // Needs the real cron binary; cron must still be running after reading the table and must
        // load it without complaining.
        ASSERT_EQ(::access(kCron, X_OK), 0) << kCron << " (package cron) is missing";
        cron_lay_out(sb());
        cron_sessions(sb());
        bool ran_on = false;
        const auto lines = cron_reads(sb(), ran_on);
        EXPECT_TRUE(ran_on) << "cron ended";
        EXPECT_FALSE(cron_complains(lines)) << ::testing::PrintToString(lines);
        EXPECT_TRUE(cron_loaded(lines)) << ::testing::PrintToString(lines);
    }

    // Records each migrated file as uid, gid, mode and contents, or "absent"; lstat reports a link
    // itself, so a changed link target or mode shows up as well.
    std::string snapshot() {
        std::string s;
        for (const std::string &p : kMigrated) {
            s += p + ":";
            if (!sb().exists(p)) {
                s += "absent\n";
                continue;
            }
            const struct stat st = sb().lstat(p);
            s += std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + ":" + std::to_string(st.st_mode) +
                 "\n" + sb().read(p) + "\n";
        }
        return s;
    }

    // The tasks of the store by name, "cmd" decoded.
    std::map<std::string, std::map<std::string, std::string>> tasks() {
        std::map<std::string, std::map<std::string, std::string>> byId, out;
        const std::string text = sb().read(KEST_SCHED_STORE_MASTER);
        std::string cur;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            // Steps past the newline; on the last line end equals the size, so the loop ends.
            at = end + 1;
            // A size above 2 needs at least one character between the brackets.
            if (line.size() > 2 && line.front() == '[' && line.back() == ']')
                cur = line.substr(1, line.size() - 2);
            else if (!cur.empty() && line.find('=') != std::string::npos)
                byId[cur][line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
        for (auto &[id, t] : byId) {
            t["cmd"] = decode(t["cmd"]);
            out[t["name"]] = t;
        }
        return out;
    }
};

TEST_F(BootMigration, AnOldReleasesSettingsAreCarriedForwardOnce) {
    // On failure the updater's logs are printed to show which event failed.
    EXPECT_EQ(boot(), (std::vector<int>{0, 0, 0})) << [&] {
        std::string all;
        for (const std::string &l : logs()) all += l + "\n";
        return all;
    }();

    // kestinfo.conf: the model's facts, the renamed and enciphered keys.
    const std::string info = sb().read(kInfo);
    // The model default wins over the old per-unit value.
    EXPECT_EQ(value_of(info, "maxlanport"), "2");
    // run_ntpdate="yes" becomes a client flag of yes and a server flag of no.
    EXPECT_EQ(value_of(info, "run_ntp_client"), "yes");
    EXPECT_EQ(value_of(info, "run_ntp_server"), "no");
    for (const char *gone : {"run_ntpdate", "run_ntpd", "domain_dns", "eventpass", "sata_deep_sleep_en"})
        EXPECT_EQ(value_of(info, gone), "<absent>") << gone;
    EXPECT_EQ(deciphered(value_of(info, "eventpasscrypted")), kPassword);
    EXPECT_EQ(value_of(info, "domainjoined"), "no");
    EXPECT_EQ(value_of(info, "enableduserhome"), "no");
    EXPECT_EQ(value_of(info, "configured"), "no");
    // The old domain_dns becomes the only nameserver, replacing 198.51.100.1.
    EXPECT_EQ(sb().read("/etc/resolv.conf"), "nameserver\t192.0.2.53\n");
    const std::string sms = sb().read("/usr/kest/etc/kestsms.conf");
    // The substring starts at "passwd=", so value_of finds it at a line start; the value must now
    // decipher to the original password.
    EXPECT_EQ(deciphered(value_of(sms.substr(sms.find("\tpasswd=") + 1), "passwd")), kSmsPassword) << sms;

    // The tasks and what stays of the crontab.
    auto t = tasks();
    // Exactly three tasks: the local backup "nightly", the network backup named kOdd, and the
    // SMART test.
    ASSERT_EQ(t.size(), 3u) << sb().read(KEST_SCHED_STORE_MASTER);
    EXPECT_TRUE(t.count("Test on disk 1")) << sb().read(KEST_SCHED_STORE_MASTER);
    EXPECT_EQ(t["nightly"]["cmd"], "/usr/kest/bin/kestlocalbkp -a \"nightly\"");
    // The crontab weekday field 1,3 sets indexes 1 and 3 of the seven-character week string.
    EXPECT_EQ(t["nightly"]["week"], "0101000");
    // The hour field 2-20/6 becomes a 6-hour repeat ending at hour 20.
    EXPECT_EQ(t["nightly"]["repeat hour"], "6");
    EXPECT_EQ(t["nightly"]["last work hour"], "20");
    // The name is put in single quotes, so the shell treats the quote and $( ) in it as plain
    // text.
    EXPECT_EQ(t[kOdd]["cmd"], "/usr/kest/bin/kestnetbkp -a 'we\"ird $(touch /tmp/owned)'");
    EXPECT_EQ(t["Test on disk 1"]["cmd"], "/usr/kest/bin/kest_smart_test --type=quick --disk=sel /dev/sda");
    EXPECT_EQ(t["Test on disk 1"]["week"], "0010000");
    const std::string cron = sb().read(kCrontab);
    // Lines that were dropped or turned into tasks; the two backup lines are gone, since they now
    // run through the task runner.
    for (const char *gone : {"vacuumdb", "*.html", "/sbin/poweroff", "ntpdate", "smartctl", "kestlocalbkp", "kestnetbkp"})
        EXPECT_EQ(cron.find(gone), std::string::npos) << gone << "\n" << cron;
    // The poweroff line keeps its schedule but runs a check program in place of the direct
    // poweroff.
    EXPECT_NE(cron.find("0\t23\t*\t*\t1,3\troot\t/usr/kest/bin/kest_poweroff_feasible_check\n"), std::string::npos)
        << cron;
    EXPECT_NE(cron.find(std::string("root\t") + KEST_SCHED_TASK_RUNNER + " --run id="), std::string::npos) << cron;
    EXPECT_FALSE(sb().exists("/usr/kest/etc/smarttasks.info"));
    const std::string local = sb().read("/etc/kestlocalbkp.conf");
    // schedule_id links the backup to its task, and bkp_shares "Public,Media" becomes bkp_folders
    // "/Public:/Media".
    EXPECT_EQ(local, "[nightly]\n\tschedule_id=\"" + t["nightly"]["id"] + "\"\n\tbkp_folders=\"/Public:/Media\"\n");
    EXPECT_NE(sb().read("/etc/kestnetbkp.conf").find("\tschedule_id=\"" + t[kOdd]["id"] + "\"\n"), std::string::npos);

    // Time, network, name services, services, packages, the domain.
    EXPECT_EQ(sb().read("/etc/ntp.conf"), "restrict default nomodify\nserver b prefer\n");
    EXPECT_FALSE(sb().exists("/etc/ntp.conf.pool"));
    EXPECT_EQ(sb().read("/etc/localtime"), host_file("/usr/share/zoneinfo/Asia/Kolkata"));
    EXPECT_NE(sb().read("/etc/sysconfig/network-scripts/ifcfg-gbr").find("IPADDR=192.168.2.1\n"), std::string::npos);
    EXPECT_NE(sb().read("/etc/dhcpd/dhcpd-gbr-gbr.conf").find("192.168.2.2,192.168.2.254"), std::string::npos);
    EXPECT_NE(sb().read("/etc/ddns.conf").find("enable_heartbeat=yes"), std::string::npos);
    EXPECT_EQ(sb().read("/etc/nsswitch.conf"),
              "passwd: files ldap winbind\nshadow: files ldap winbind\ngroup: files ldap winbind\n");
    EXPECT_TRUE(sb().exists("/usr/kest/etc/services.d/kest_tftpsys.sc"));
    EXPECT_FALSE(sb().exists("/usr/local/etc/rc.d/Installed.sh"));
    EXPECT_TRUE(sb().exists("/usr/local/etc/rc.d/Removed.sh"));
    EXPECT_NE(sb().read("/usr/kest/etc/smb.conf").find("\tworkgroup=WORKGROUP\n"), std::string::npos);
    // The joined domain is left once, with the realm from the old smb.conf.
    EXPECT_EQ(sb().exists("/tmp/dirsvs.log") ? sb().read("/tmp/dirsvs.log") : "", "leave --post domain OLD.EXAMPLE.COM\n");
    EXPECT_FALSE(sb().exists("/tmp/owned"));

    // The admin entry is removed from the Samba password file.
    EXPECT_EQ(sb().read("/usr/kest/etc/private/smbpasswd").find("admin:"), std::string::npos);
    EXPECT_NO_FATAL_FAILURE(cron_reads_the_table());

    // The next boot: every file as it was, byte for byte, owner and mode too.
    const std::string once = snapshot();
    EXPECT_EQ(boot(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(snapshot(), once);
}
