// The Samba and backup-share migrations on real configuration files.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "migrate_fixture.hpp"
#include "updt.h"

using namespace kest::updt::testing;

namespace {

// In this sample, [global] has a max protocol line among other keys, followed by a blank line and
// a [homes] section.
const char kSmbConf[] =
    "# Samba settings\n"
    "[global]\n"
    "\tworkgroup = WORKGROUP\n"
    "\tmax protocol = SMB2\n"
    "\tsecurity = user\n"
    "\n"
    "[homes]\n"
    "\tbrowseable = no\n";

// [global] rewritten as the migration writes sections (keys in the hash's
// slot order), the rest as it was.
const char kSmbConfAfter[] =
    "# Samba settings\n"
    "[global]\n"
    "\tsecurity=user\n"
    "\tworkgroup=WORKGROUP\n"
    "[homes]\n"
    "\tbrowseable = no\n";

// SmbMigration only names the suite; the fixture is MigrateTest.
class SmbMigration : public MigrateTest {};

}  // namespace

TEST_F(SmbMigration, MaxProtocolLeavesBothSmbConfsAndASecondRunChangesNothing) {
    sb().write(UPDT_SMB_CONF_DEFAULTS, kSmbConf);
    sb().write(UPDT_SMB_CONF, kSmbConf, 0600);
    // Both functions rewrite both the defaults file and the live file. The second one finds no max
    // protocol left and writes the same text again. The live file keeps mode 0600.
    for (auto fn : {MigrateRemoveSmbMaxProtocol, UpdateSmbMaxProtocol}) {
        EXPECT_EQ(run(fn), 0);
        EXPECT_EQ(sb().read(UPDT_SMB_CONF_DEFAULTS), kSmbConfAfter);
        EXPECT_EQ(sb().read(UPDT_SMB_CONF), kSmbConfAfter);
        EXPECT_EQ(sb().lstat(UPDT_SMB_CONF).st_mode & 07777, 0600u);
        EXPECT_EQ(logs(), Lines{});
    }
}

TEST_F(SmbMigration, ASmbConfWithoutGlobalFailsAndTheOtherIsStillDone) {
    const std::string no_global = "[homes]\n\tbrowseable = no\n";
    sb().write(UPDT_SMB_CONF_DEFAULTS, no_global);
    sb().write(UPDT_SMB_CONF, kSmbConf);
    // The defaults file has no [global], so it is left as it was and the result is -1. The live
    // file is still migrated.
    EXPECT_EQ(run(MigrateRemoveSmbMaxProtocol), -1);
    EXPECT_EQ(sb().read(UPDT_SMB_CONF_DEFAULTS), no_global);
    EXPECT_EQ(sb().read(UPDT_SMB_CONF), kSmbConfAfter);
    auto lines = logs();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(updater_lib:N KLIBCFileGetSection\()"
                                                      R"(/usr/kest/etc\.defaults/smb\.conf, global\) )"
                                                      R"(fail \(.*\)\[0x[0-9A-F]{4} .*:N\])")))
        << lines[0];

    // A missing file fails the same way.
    sb().remove(UPDT_SMB_CONF_DEFAULTS);
    // A missing defaults file also gives -1 and logs one line.
    EXPECT_EQ(run(MigrateRemoveSmbMaxProtocol), -1);
    EXPECT_EQ(logs().size(), 1u);
}

TEST_F(SmbMigration, AGlobalWithoutMaxProtocolIsLeftAsItIs) {
    const std::string conf = "[global]\n  workgroup = HOME   \n; kept\n\n[printers]\n";
    sb().write(UPDT_SMB_CONF, conf);
    // If [global] has no max protocol, the file is not rewritten at all, so its spacing, comment
    // and blank line survive.
    EXPECT_EQ(run([] { return MigrateSmbConfRemoveMaxProtocol(UPDT_SMB_CONF); }), 0);
    EXPECT_EQ(sb().read(UPDT_SMB_CONF), conf);
    EXPECT_EQ(logs(), Lines{});
}

// A line is dropped when the text between its first and second colon reads as a number below 1024.
// The examples are root:0, admin:1023, and indented:12, since leading spaces and tabs do not save
// a line. Kept lines include the comment, 1024 and up, 4294967295, an overflowing number, names
// and trailing letters ("abc", "12x"), a number with no colon after it, and lines without colons.
TEST_F(SmbMigration, SmbPasswdLosesTheSystemAccountsOnly) {
    const std::string hash = ":AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:LCT-5F0C1B2A:\n";
    const std::string kept = "# uid:5: a comment stays\n"
                             "guest:1024" + hash +
                             "nobody:4294967295" + hash +
                             "huge:99999999999999999999" + hash +
                             "no colon on this line\n"
                             "\n"
                             "named:abc" + hash +
                             "trailing:12x" + hash +
                             "nocolonafter:12";
    const std::string dropped = "root:0" + hash +
                                "admin:1023" + hash +
                                " \tindented:12" + hash;
    // The dropped lines are mixed in among the kept ones. hash.size() + 6 covers "root:0" plus its
    // hash, and 25 is the length of the comment line. The file thus reads: root, comment, admin,
    // indented, then the rest of kept.
    sb().write(UPDT_SMB_PASSWD, dropped.substr(0, hash.size() + 6) + kept.substr(0, 25) +
                                    dropped.substr(hash.size() + 6) + kept.substr(25),
               0600, 0, 0);
    EXPECT_EQ(run(UpdateSmbPasswd), 0);
    EXPECT_EQ(sb().read(UPDT_SMB_PASSWD), kept);
    EXPECT_EQ(sb().lstat(UPDT_SMB_PASSWD).st_mode & 07777, 0600u);
    EXPECT_EQ(sb().list("/usr/kest/etc/private"), std::vector<std::string>{"smbpasswd"});

    // The inode stays the same on the second run, because nothing needs dropping and so no rewrite
    // happens.
    const auto before = sb().lstat(UPDT_SMB_PASSWD).st_ino;
    EXPECT_EQ(run(UpdateSmbPasswd), 0);
    EXPECT_EQ(sb().read(UPDT_SMB_PASSWD), kept);
    EXPECT_EQ(sb().lstat(UPDT_SMB_PASSWD).st_ino, before) << "rewritten without cause";
    EXPECT_EQ(sb().list("/usr/kest/etc/private"), std::vector<std::string>{"smbpasswd"});
    EXPECT_EQ(logs(), Lines{});
}

TEST_F(SmbMigration, SmbPasswdThatIsMissingFailsQuietly) {
    sb().mkdir("/usr/kest/etc/private", 0700);
    // A missing smbpasswd returns -1 without logging and without leaving a temporary file.
    EXPECT_EQ(run(UpdateSmbPasswd), -1);
    EXPECT_EQ(sb().list("/usr/kest/etc/private"), std::vector<std::string>{});
    EXPECT_EQ(logs(), Lines{});
}

TEST_F(SmbMigration, BackupSharesBecomeFolders) {
    sb().write(UPDT_LOCAL_BKP_CONF,
               "[task1]\n"
               "bkp_shares=\"music,photo\"\n"
               "name=\"daily\"\n"
               "[task2]\n"
               "bkp_folders=\"/docs\"\n"
               "name=\"done already\"\n"
               "[task3]\n"
               "bkp_shares=\"\"\n");
    sb().write(UPDT_S3_BKP_CONF, "[cloud]\nbkp_shares=\"a,,b\"\n");
    // A rewritten section is written with tab-indented keys. "music,photo" becomes "/music:/photo"
    // and an empty list stays empty. [task2] already has bkp_folders, so it keeps its original
    // lines.
    const std::string after_local =
        "[task1]\n"
        "\tbkp_folders=\"/music:/photo\"\n"
        "\tname=\"daily\"\n"
        "[task2]\n"
        "bkp_folders=\"/docs\"\n"
        "name=\"done already\"\n"
        "[task3]\n"
        "\tbkp_folders=\"\"\n";
    // Empty entries are kept: "a,,b" becomes "/a:/:/b".
    const std::string after_s3 = "[cloud]\n\tbkp_folders=\"/a:/:/b\"\n";
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(run(UpdateBkpSharesToFolders), 0);
        EXPECT_EQ(sb().read(UPDT_LOCAL_BKP_CONF), after_local);
        EXPECT_EQ(sb().read(UPDT_S3_BKP_CONF), after_s3);
        // An absent net backup file is skipped, not created.
        EXPECT_FALSE(sb().exists(UPDT_NET_BKP_CONF));
        EXPECT_EQ(logs(), Lines{});
    }
}

TEST_F(SmbMigration, BothKeysLeaveOnlyTheFolders) {
    sb().write(UPDT_NET_BKP_CONF, "[t]\nbkp_folders=\"/new\"\nbkp_shares=\"old\"\n");
    EXPECT_EQ(run(UpdateBkpSharesToFolders), 0);
    // When both keys are present, bkp_shares is dropped and bkp_folders keeps its value.
    EXPECT_EQ(sb().read(UPDT_NET_BKP_CONF), "[t]\n\tbkp_folders=\"/new\"\n");
}

TEST_F(SmbMigration, ASectionWithNeitherKeyStopsTheConversion) {
    const std::string local = "[a]\nname=\"x\"\n[b]\nbkp_shares=\"s\"\n";
    const std::string net = "[n]\nbkp_shares=\"s\"\n";
    sb().write(UPDT_LOCAL_BKP_CONF, local);
    sb().write(UPDT_NET_BKP_CONF, net);
    // Section [a] has neither key, so the local file fails at that point: [b] is not converted and
    // the net file is never reached.
    EXPECT_EQ(run(UpdateBkpSharesToFolders), -1);
    // Neither the later section nor the later files are touched.
    EXPECT_EQ(sb().read(UPDT_LOCAL_BKP_CONF), local);
    EXPECT_EQ(sb().read(UPDT_NET_BKP_CONF), net);
    EXPECT_EQ(logs(), (Lines{"updater_lib:N Fail to convert bkp_share to bkp_folder in /etc/kestlocalbkp.conf",
                             "updater_lib:N Failed to UpdateLocalBkpConf"}));

    sb().write(UPDT_LOCAL_BKP_CONF, "[b]\nbkp_shares=\"s\"\n");
    sb().write(UPDT_S3_BKP_CONF, "[c]\n");
    // This time the local file converts, and the net file is converted too before the S3 file's
    // [c] fails. The files are processed in the order local, net, S3.
    EXPECT_EQ(run(UpdateBkpSharesToFolders), -1);
    EXPECT_EQ(sb().read(UPDT_NET_BKP_CONF), "[n]\n\tbkp_folders=\"/s\"\n");
    EXPECT_EQ(logs(), (Lines{"updater_lib:N Fail to convert bkp_share to bkp_folder in /etc/kestnetbkps3.conf",
                             "updater_lib:N Failed to UpdateS3BkpConf"}));
}

TEST_F(SmbMigration, FoldersOf4094CharactersAreRefused) {
    struct Case {
        std::size_t shares;
        int result;
    };
    // 4092 share characters give a folder value of 4093 characters, counting the added "/", and
    // are accepted. 4093 characters give 4094 and are refused.
    for (Case c : {Case{4092, 0}, Case{4093, -1}}) {
        SCOPED_TRACE(c.shares);
        const std::string conf = "[t]\nbkp_shares=\"" + std::string(c.shares, 's') + "\"\n";
        sb().write("/etc/bkp.conf", conf);
        EXPECT_EQ(run([] { return UpdateBkpSharesToFoldersInFile("/etc/bkp.conf"); }), c.result);
        if (c.result == 0) {
            EXPECT_EQ(sb().read("/etc/bkp.conf"), "[t]\n\tbkp_folders=\"/" + std::string(c.shares, 's') + "\"\n");
            EXPECT_EQ(logs(), Lines{});
        } else {
            // A refused value leaves the file unchanged and logs only the conversion failure.
            EXPECT_EQ(sb().read("/etc/bkp.conf"), conf);
            EXPECT_EQ(logs(), Lines{"updater_lib:N Fail to convert bkp_share to bkp_folder in /etc/bkp.conf"});
        }
    }
}
