// Service data placement: the settings read from the links, link upkeep in
// a root-only /var/services, volume choice over real mounts, data moves
// (the database one through <volume>/@tmp with the real cp), and links
// pointed somewhere else refused.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "kestfd.hpp"
#include "kestservice.h"
#include "kestvolume.h"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"
#include "space_map_fixture.hpp"
#include "usb_attack.hpp"

namespace {

constexpr std::size_t kMiB = 1u << 20;

using kest::testing::space_map::disk_space;
namespace sm = kest::testing::space_map;

class ServicePlacementSandbox : public kest::appliance::SandboxTest {
protected:
    // Writes the baseline each test builds on: a defaults file declaring mysql and download
    // support plus the two port settings, an empty /etc config, and an empty /var/services where
    // the service links are kept.
    void prepare_sandbox() override {
        sb().write("/etc.defaults/kestinfo.conf", "supportmysql=\"yes\"\nsupport_download=\"yes\"\n"
                                                  "internalportcfg=\"0xff\"\nusbportcfg=\"0x10000\"\n");
        // The /etc config exists but holds no keys, so only the defaults file supplies settings
        // until a test overwrites one of the two files.
        sb().write("/etc/kestinfo.conf", "");
        sb().mkdir("/var/services");
    }
    // /volume1 and /volume2 on tmpfs, both in the space map.
    void volumes(std::size_t second = 16 * kMiB) {
        // Both mounts are listed in the space map file, with the same device names that are passed
        // to the tmpfs mounts below.
        sb().write(sm::kPath, sm::file(disk_space("/dev/sda3", "/volume1") + disk_space("/dev/sdb3", "/volume2")));
        sb().tmpfs("/volume1", 16 * kMiB, "/dev/sda3");
        // Only the second volume's size varies: TooLittleRoomMovesNothing passes 1 MiB so that a 2
        // MiB database cannot fit there.
        sb().tmpfs("/volume2", second, "/dev/sdb3");
    }
    // Returns readlink's output as it is, trailing newline included, which is why every expected
    // link target below ends in "\n".
    std::string link_of(const std::string &path) {
        auto r = sb().run({"/bin/readlink", path});
        return r.out;
    }
};

}  // namespace

TEST_F(ServicePlacementSandbox, SettingsComeFromTheTableAndTheLink) {
    // The mysql target exists, so service 7 reports itself linked and returns 1.
    sb().mkdir("/volume2/@database/mysql", 0755);
    sb().symlink("/volume2/@database/mysql", "/var/services/mysql");
    sb().symlink("/volume1/@download", "/var/services/download");  // target missing
    // The lambda runs inside the sandbox; its return value comes back as r.value, and r.err is
    // printed if it is not 0.
    auto r = sb().call([] {
        KEST_SERVICE_SETTING s{};
        REQUIRE(KESTServiceSettingGet(7, &s) == 1 && s.linked == 1 && s.supported == 1);
        REQUIRE(std::strcmp(s.volume, "/volume2") == 0 && std::strcmp(s.folder, "@database/mysql") == 0);
        // A target under /volume2 counts as internal, so external stays 0.
        REQUIRE(std::strcmp(s.link_target, "/volume2/@database/mysql") == 0 && s.external == 0);
        // Service 4's target is missing, so it returns 0 with linked 0, yet volume and folder are
        // still split out of the link text.
        REQUIRE(KESTServiceSettingGet(4, &s) == 0 && s.linked == 0 && std::strcmp(s.volume, "/volume1") == 0);
        REQUIRE(std::strcmp(s.folder, "@download") == 0 && s.volume_types == 13);
        // The spool service is supported by the table alone; no link.
        REQUIRE(KESTServiceSettingGet(8, &s) == 0 && s.supported == 1 && s.volume[0] == '\0');
        REQUIRE(std::strcmp(s.link, "/var/services/printer") == 0 && std::strcmp(s.folder, "@spool") == 0);
        // The fixture's defaults carry no supportweb key, and service 1 reports supported 0 while
        // still naming its folder "web".
        REQUIRE(KESTServiceSettingGet(1, &s) == 0 && s.supported == 0 && std::strcmp(s.folder, "web") == 0);
        // Each of these ids is refused with -1 and code 0x0D00, rather than being read as some
        // service's entry.
        for (int bad : {0, 12, -1}) REQUIRE(KESTServiceSettingGet(bad, &s) == -1 && KLIBCErrorGet() == 0x0D00);
        // A null output struct is refused with the same code as a bad id.
        REQUIRE(KESTServiceSettingGet(1, nullptr) == -1 && KLIBCErrorGet() == 0x0D00);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
}

TEST_F(ServicePlacementSandbox, UsbVolumeModelsAllowOnlyExt4OnUsb) {
    // This replaces the fixture's defaults entirely, so mysql and download support are no longer
    // declared here.
    sb().write("/etc.defaults/kestinfo.conf", "support_usb_volume=\"yes\"\nsupportweb=\"yes\"\n");
    sb().mkdir("/volumeUSB1/usbshare/web", 0755);
    // The web link points under /volumeUSB1, which the setting below reports as external.
    sb().symlink("/volumeUSB1/usbshare/web", "/var/services/web");
    auto r = sb().call([] {
        KEST_SERVICE_SETTING s{};
        REQUIRE(KESTServiceSettingGet(1, &s) == 1);
        REQUIRE(s.volume_types == 4 && s.excluded_fs == 0x1F7 && s.external == 1);
        // Against the 0x1F7 mask, type 3 passes with 0 and type 2 is excluded with 1, which is
        // what the test's name expects for USB volumes.
        REQUIRE(KESTServiceFSTypeMaskTest(3, s.excluded_fs) == 0 && KESTServiceFSTypeMaskTest(2, s.excluded_fs) == 1);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
}

TEST_F(ServicePlacementSandbox, SmallRoutines) {
    sb().mkdir("/empty");
    sb().write("/full/x", "x");
    // User homes are switched on in /etc, and KESTServiceHomeStateGet is checked against that
    // below.
    sb().write("/etc/kestinfo.conf", "userHomeEnable=\"yes\"\nenableduserhome=\"yes\"\n");
    sb().symlink("/volume1/homes", "/var/services/homes");
    auto r = sb().call([] {
        const struct {
            int type, mask, want;
        } masks[] = {{3, 0, 0}, {7, 0, 0}, {2, 0x4, 1}, {3, 0x4, 0}, {6, 0x40, 1}, {7, 0x1, -1}};
        for (const auto &m : masks) {
            // Seeding an unrelated code before each call lets the check below tell a code this
            // call set from one left behind.
            KLIBCErrorSet(0x7F00);
            REQUIRE(KESTServiceFSTypeMaskTest(m.type, m.mask) == m.want);
            // A refusal carries its own code, not an earlier call's.
            REQUIRE(m.want != -1 || KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        }
        KEST_SERVICE_SETTING s{};
        char out[32];
        // No mysql link exists in this test, so the call returns 0, yet the folder name is still
        // filled in.
        REQUIRE(KESTServiceSettingGet(7, &s) == 0 && KESTServiceFolderNameGet(&s, out, sizeof out) == 0);
        REQUIRE(std::strcmp(out, "@database/mysql") == 0);
        // A 5-byte buffer is too small: the call returns 16, which is the 15 characters of
        // "@database/mysql" plus the terminator, and sets 0x0200.
        REQUIRE(KESTServiceFolderNameGet(&s, out, 5) == 16 && KLIBCErrorGet() == 0x0200);
        // Share type 5 matches no known type, so the folder name cannot be built and the call
        // returns -1.
        s.share_type = 5;
        REQUIRE(KESTServiceFolderNameGet(&s, out, sizeof out) == -1);
        // Homes for the web service only for ordinary users and admin.
        const int uids[][2] = {{1000, 0}, {1024, 1}, {1025, 0}, {1026, 1}, {0, 1}, {1, 0}};
        for (const auto &u : uids) REQUIRE(KESTServiceHomeStateGet(1, &u[0]) == u[1]);
        // With a null uid, services 1 and 2 report homes on while 8 and 3 report off.
        REQUIRE(KESTServiceHomeStateGet(1, nullptr) == 1 && KESTServiceHomeStateGet(2, nullptr) == 1);
        REQUIRE(KESTServiceHomeStateGet(8, nullptr) == 0 && KESTServiceHomeStateGet(3, nullptr) == 0);
        REQUIRE(KESTServiceDirIsEmpty("/empty") == 1 && KESTServiceDirIsEmpty("/full") == 0);
        // A regular file is no directory: the result is 0, the same as for a non-empty directory,
        // and only the 0xA100 code tells the two apart.
        REQUIRE(KESTServiceDirIsEmpty("/full/x") == 0 && KLIBCErrorGet() == 0xA100);
        // The empty path also yields 0 rather than -1, so callers must read the error code to tell
        // a refusal from "not empty".
        REQUIRE(KESTServiceDirIsEmpty("") == 0 && KLIBCErrorGet() == 0x0D00);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
}

// A share's folder asked about is its user's: a link there to a folder of
// root's is not looked through, at the last component or on the way.
TEST_F(ServicePlacementSandbox, AShareFolderIsJudgedEmptyThroughNoLink) {
    // Root makes this empty folder; if the links below were followed, the paths would reach it and
    // it would count as empty.
    sb().mkdir("/etc/rt-decoy", 0755);
    sb().mkdir("/volume1/s", 0777);
    auto r = sb().call([] {
        // The mode is set again from inside the call, so the share user can create entries
        // whatever mode mkdir left.
        REQUIRE(::chmod("/volume1/s", 0777) == 0);
        REQUIRE(kest::test::as_share_user([] {
            // As the share user: a real empty folder, a link to root's folder as the last
            // component, and a link to /etc that is meant to be passed through on the way.
            return ::mkdir("/volume1/s/own", 0755) == 0 && ::symlink("/etc/rt-decoy", "/volume1/s/last") == 0 &&
                           ::symlink("/etc", "/volume1/s/middle") == 0
                       ? 0
                       : 1;
        }) == 0);
        // The user's own empty directory is judged empty.
        REQUIRE(KESTServiceDirIsEmpty("/volume1/s/own") == 1);
        // Each link is no directory of the user's tree.
        for (const char *path : {"/volume1/s/last", "/volume1/s/middle/rt-decoy"}) {
            // The code is cleared first, so the 0xA100 check proves this call set it.
            KLIBCErrorSet(0);
            REQUIRE(KESTServiceDirIsEmpty(path) == 0 && KLIBCErrorGet() == 0xA100);
        }
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
}

// Root follows these links to move and remove data, so their folder is
// root's alone: a file in its place or an open mode is put right.
TEST_F(ServicePlacementSandbox, LinksLiveInARootOnlyFolder) {
    sb().remove("/var/services");
    // A regular file now sits where the link folder belongs; the first link call must replace it
    // with a directory.
    sb().write("/var/services", "not a folder");
    // These defaults declare web and photo, and the fixture's mysql and download keys are dropped.
    sb().write("/etc.defaults/kestinfo.conf", "supportweb=\"yes\"\nsupportphoto=\"yes\"\n");
    auto r = sb().call([] {
        REQUIRE(KESTServiceLinkSet(7, "/volume1/@database/mysql") == 0);
        // Setting the link a second time replaces the first one; only the /volume2 target remains
        // at the end.
        REQUIRE(KESTServiceLinkSet(7, "/volume2/@database/mysql") == 0);
        // An empty target is refused instead of making a link to nothing.
        REQUIRE(KESTServiceLinkSet(7, "") == -1 && KLIBCErrorGet() == 0x0D00);
        // Removing a link that is absent counts as success.
        REQUIRE(KESTServiceLinkRemove(4) == 0);  // none there
        // A renamed service share moves its link; other names leave links alone.
        REQUIRE(KESTServiceShareUpdate("web", "photo", "/volume1/photo") == 0);
        // "docs" is no service share, so no docs2 link is made.
        REQUIRE(KESTServiceShareUpdate("docs", "docs2", "/volume1/docs2") == 0);
        REQUIRE(KESTServiceShareUpdate(nullptr, "x", "/y") == -1 && KLIBCErrorGet() == 0x0D00);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    // lstat, not stat, so that a link in place of the folder would fail the S_ISDIR check.
    const struct stat st = sb().lstat("/var/services");
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(link_of("/var/services/mysql"), "/volume2/@database/mysql\n");
    EXPECT_EQ(link_of("/var/services/photo"), "/volume1/photo\n");
    EXPECT_FALSE(sb().exists("/var/services/web"));
    EXPECT_FALSE(sb().exists("/var/services/docs2"));

    // The folder's mode is widened again, to show that a later link call puts 0755 back and not
    // just the first one.
    sb().run({"/bin/chmod", "0777", "/var/services"});
    auto again = sb().call([] { return KESTServiceLinkSet(4, "/volume1/@download"); });
    ASSERT_TRUE(again.exited && again.value == 0) << again.err;
    EXPECT_EQ(sb().lstat("/var/services").st_mode & 07777, 0755u);
}

TEST_F(ServicePlacementSandbox, DatabaseMovesThroughTheTargetsTmpWithCp) {
    volumes();
    // The database file is large enough to need a real copy; the later checks expect its owner to
    // be uid 1024 and its mode to carry over.
    sb().write("/volume1/@database/mysql/ibdata1", std::string(256 * 1024, 'd'), 0640, 1024, 100);
    sb().write("/volume1/@database/mysql/db/t.frm", "frm", 0600, 1024, 100);
    sb().symlink("/volume1/@database/mysql", "/var/services/mysql");
    // Service 7 moves from /volume1 to /volume2; the link, the data and the staging folder are all
    // checked afterwards.
    auto r = sb().call([] { return KESTServiceSet(7, "/volume2"); });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(link_of("/var/services/mysql"), "/volume2/@database/mysql\n");
    EXPECT_EQ(sb().read("/volume2/@database/mysql/ibdata1"), std::string(256 * 1024, 'd'));
    // Owner and mode of a file in a subfolder must survive the copy, not only the top-level file.
    const struct stat st = sb().lstat("/volume2/@database/mysql/db/t.frm");
    EXPECT_EQ(st.st_uid, 1024u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The source tree is gone after the move, so the data is not left on both volumes.
    EXPECT_FALSE(sb().exists("/volume1/@database/mysql"));
    // The staging folder stays behind empty and root-only once the copy has been moved into place.
    EXPECT_TRUE(sb().list("/volume2/@tmp").empty());
    EXPECT_EQ(sb().lstat("/volume2/@tmp").st_mode & 07777, 0700u);
}

// A volume whose root is a user's (uid 1025, 0777): what the user put at
// @tmp, or puts there when cp starts, never receives root's copy, and the
// move still lands. The user's own folder is elsewhere, on another device.
struct StagingAttack {
    // Label printed for the case; the three flags choose where the user's folder or link turns up.
    const char *what;
    bool folderAtTmp;   // @tmp is the user's own folder
    bool linkAtTmp;     // @tmp -> the user's folder
    bool swapAtCp;      // root's @tmp renamed away, the link put there
};

// Lets googletest print a case by its label instead of its raw bytes.
void PrintTo(const StagingAttack &c, std::ostream *os) { *os << c.what; }

class UsersStagingName : public ServicePlacementSandbox, public ::testing::WithParamInterface<StagingAttack> {};

TEST_P(UsersStagingName, NeverTakesRootsCopy) {
    const StagingAttack c = GetParam();
    volumes();
    // /volume2's root belongs to uid 1025 and is open to all, so the share user can create @tmp
    // there.
    sb().run({"/bin/chown", "1025:100", "/volume2"});
    sb().run({"/bin/chmod", "0777", "/volume2"});
    // The user's own folder is outside /volume2; it must stay empty throughout.
    sb().mkdir("/run/u", 0777);
    sb().run({"/bin/chown", "1025:100", "/run/u"});
    sb().write("/volume1/@database/mysql/ibdata1", "data", 0640, 1024, 100);
    sb().symlink("/volume1/@database/mysql", "/var/services/mysql");
    // cp is registered with hold_program before the call, and the swap below is keyed to the same
    // program name.
    kest::appliance::hold_program(sb(), "/usr/bin/cp", "cp");
    auto r = sb().call(
        [c] {
            REQUIRE(kest::test::as_share_user([c] {
                        // The folder and link cases plant their @tmp as the user before the move
                        // begins.
                        if (c.folderAtTmp && ::mkdir("/volume2/@tmp", 0777) != 0) return 1;
                        if (c.linkAtTmp && ::symlink("/run/u", "/volume2/@tmp") != 0) return 1;
                        return 0;
                    }) == 0);
            // In the cases without a swap the hook does nothing and returns 0.
            kest::appliance::UserSwapAtProgramStart swap("cp", [c] {
                if (!c.swapAtCp) return 0;
                // Root's staging folder is renamed aside and a link to the user's folder is put
                // under its name.
                return ::rename("/volume2/@tmp", "/volume2/@roots") == 0 &&
                               ::symlink("/run/u", "/volume2/@tmp") == 0
                           ? 0
                           : 1;
            });
            // The move only starts once the hook is confirmed armed, so the swap case really tests
            // the race.
            REQUIRE(swap.armed());
            return KESTServiceSet(7, "/volume2");
        },
        60);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0) << r.err;
    if (c.swapAtCp) {
        // The marker shows the swap actually ran, rather than the move passing with the hook
        // unused.
        EXPECT_TRUE(sb().exists(kest::appliance::kSwapFired));
    }
    EXPECT_EQ(link_of("/var/services/mysql"), "/volume2/@database/mysql\n");
    EXPECT_EQ(sb().read("/volume2/@database/mysql/ibdata1"), "data");
    EXPECT_TRUE(sb().list("/run/u").empty());
    // Exactly one ibdata1 exists across both trees, in the final place, so no copy went anywhere
    // else.
    EXPECT_EQ(sb().run({"/usr/bin/find", "/volume2", "/run/u", "-name", "ibdata1"}).out,
              "/volume2/@database/mysql/ibdata1\n");
    // Without a swap, whatever the user planted at @tmp has been replaced by a root-owned 0700
    // directory.
    if (!c.swapAtCp) {
        const struct stat st = sb().lstat("/volume2/@tmp");
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}

constexpr StagingAttack kStagingAttacks[] = {
    {"a folder of the user's at @tmp", true, false, false},
    {"a link at @tmp to the user's folder", false, true, false},
    {"root's @tmp swapped for that link when cp starts", false, false, true},
};
// Cases are named Case0 to Case2 by their index in kStagingAttacks.
INSTANTIATE_TEST_SUITE_P(Database, UsersStagingName, ::testing::ValuesIn(kStagingAttacks),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

TEST_F(ServicePlacementSandbox, TooLittleRoomMovesNothing) {
    // The 1 MiB second volume cannot hold the 2 MiB database written next.
    volumes(1 * kMiB);
    sb().write("/volume1/@database/mysql/ibdata1", std::string(2 * kMiB, 'd'));
    sb().symlink("/volume1/@database/mysql", "/var/services/mysql");
    // Running out of room must return -1 with code 0x2500; the checks after it show that the link
    // and the data are left as they were.
    auto r = sb().call([] { return KESTServiceSet(7, "/volume2") == -1 && KLIBCErrorGet() == 0x2500 ? 0 : 1; });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(link_of("/var/services/mysql"), "/volume1/@database/mysql\n");
    EXPECT_TRUE(sb().exists("/volume1/@database/mysql/ibdata1"));
    EXPECT_FALSE(sb().exists("/volume2/@database/mysql/ibdata1"));
}

// A folder service lands on the first writable volume that holds its
// folder, else on the first writable internal one.
TEST_F(ServicePlacementSandbox, NewVolumeIsChosenFromTheMountedOnes) {
    volumes();
    // @download already exists on /volume2, so service 4 picks it over /volume1, which comes
    // first.
    sb().mkdir("/volume2/@download");
    auto r = sb().call([] {
        KEST_SERVICE_SETTING s{};
        char vol[52];
        REQUIRE(KESTServiceSettingGet(4, &s) == 0);
        REQUIRE(KESTServiceNewVolumeDecide(&s, vol, sizeof vol) == 1 && std::strcmp(vol, "/volume2") == 0);
        REQUIRE(KESTServiceSettingGet(7, &s) == 0);
        // No mysql data is found anywhere (result 0), so the choice below falls back to the first
        // writable internal volume.
        REQUIRE(KESTServiceDataSearch(nullptr, &s, vol, sizeof vol) == 0);
        REQUIRE(KESTServiceNewVolumeDecide(&s, vol, sizeof vol) == 1 && std::strcmp(vol, "/volume1") == 0);
        // Placing it makes the folder there, root-made but the services' own.
        REQUIRE(KESTServicePlaceByShareName("mysql") == 0);
        // Share names must match exactly; "MySQL" is refused where "mysql" succeeded.
        REQUIRE(KESTServicePlaceByShareName("MySQL") == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(link_of("/var/services/mysql"), "/volume1/@database/mysql\n");
    const struct stat st = sb().lstat("/volume1/@database/mysql");
    // The folder root made belongs to uid 1024, gid 100, mode 0755.
    EXPECT_EQ(st.st_uid, 1024u);
    EXPECT_EQ(st.st_gid, 100u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// Every failure leaves a code of its own over whatever was there before.
TEST_F(ServicePlacementSandbox, EveryFailureSetsACode) {
    volumes();
    // The database placed on /volume1; /volume2 is made immutable below,
    // where no staging folder can be made.
    sb().write("/volume1/@database/mysql/ibdata1", "d");
    sb().symlink("/volume1/@database/mysql", "/var/services/mysql");
    sb().mkdir("/volume2/@database");
    auto r = sb().call([] {
        const struct {
            const char *call;
            // Each case gives the call that must fail and the error code it must leave behind.
            std::function<int()> fails;  // the call's result, -1 expected
            int code;
        } cases[] = {
            {"placing a name that is no service's share", [] { return KESTServicePlaceByShareName("MySQL"); },
             0x0D00},
            {"measuring room on a folder that is no volume",
             [] { return CheckTargetFolderSize("@download", nullptr, "/volume1", "/etc"); }, 0x8300},
            {"searching with an unknown share type",
             [] {
                 KEST_SERVICE_SETTING s{};
                 s.share_type = 5;
                 char vol[52];
                 return KESTServiceDataSearch(nullptr, &s, vol, sizeof vol);
             },
             0x0D00},
            {"removing the data of a share that is not there",
             [] {
                 KEST_SERVICE_SETTING s{};
                 // Service 2 is not linked here, so getting its setting may return 0; removing its
                 // data then fails with 0x1400.
                 REQUIRE(KESTServiceSettingGet(2, &s) >= 0);
                 return KESTServiceDataRemove(&s);
             },
             0x1400},
            {"moving a folder service to a path on no volume",
             [] {
                 KEST_SERVICE_SETTING s{};
                 REQUIRE(KESTServiceSettingGet(4, &s) >= 0);
                 return KESTServiceVolumeChange(&s, "/srv/data");
             },
             0x0D00},
            {"moving the database where its staging folder cannot be made",
             [] {
                 KEST_SERVICE_SETTING s{};
                 REQUIRE(KESTServiceSettingGet(7, &s) == 1);
                 // With FS_IMMUTABLE_FL set on /volume2's root, nothing new can be created in it,
                 // so the staging folder cannot be made.
                 const kest::UniqueFd vol(::open("/volume2", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                 int flags = FS_IMMUTABLE_FL;
                 REQUIRE(vol && ::ioctl(vol.get(), FS_IOC_SETFLAGS, &flags) == 0);
                 const int rc = KESTServiceVolumeChange(&s, "/volume2");
                 // The flag is cleared before returning, whatever the move returned, so /volume2
                 // can be changed again afterwards.
                 flags = 0;
                 REQUIRE(::ioctl(vol.get(), FS_IOC_SETFLAGS, &flags) == 0);
                 return rc;
             },
             0x3C00},
        };
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            KLIBCErrorSet(0x7F00);
            // Results 100+i and 200+i name the failing case and whether its return or its code was
            // wrong.
            if (cases[i].fails() != -1) return 100 + static_cast<int>(i);
            if (KLIBCErrorGet() != cases[i].code) return 200 + static_cast<int>(i);
        }
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
}

// A link pointed at anything but the service's own folder on a mounted
// volume is never followed for a move or a removal.
TEST_F(ServicePlacementSandbox, RetargetedLinksAreRefused) {
    volumes();
    sb().write("/volume1/precious/keep", "keep");
    sb().write("/etc/@download/keep", "keep");
    sb().mkdir("/volume1/x");
    sb().mkdir("/volume1/@download");
    // The three links point at another folder on a volume, at a folder named @download outside any
    // volume, and at a path whose dots resolve to /volume1/precious.
    const char *targets[] = {"/volume1/precious", "/etc/@download", "/volume1/x/../@download/../precious"};
    bool first = true;
    for (const char *target : targets) {
        // The previous link is removed before the next one is made, except on the first pass.
        if (!first) sb().remove("/var/services/download");
        first = false;
        sb().symlink(target, "/var/services/download");
        auto r = sb().call([] {
            KEST_SERVICE_SETTING s{};
            // The return values 10, 11 and 12 tell which step went wrong; 0 means both the removal
            // and the move were refused.
            if (KESTServiceSettingGet(4, &s) < 0) return 10;
            if (KESTServiceDataRemove(&s) != -1) return 11;
            return KESTServiceSet(4, "/volume2") == -1 ? 0 : 12;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0) << target;
        EXPECT_EQ(sb().read("/volume1/precious/keep"), "keep") << target;
        EXPECT_EQ(sb().read("/etc/@download/keep"), "keep") << target;
    }
    // No data reached /volume2 from any of the three targets.
    EXPECT_FALSE(sb().exists("/volume2/@download/keep"));
}

// A share service placed on a volume without its share gets one made:
// everyone reads surveillance recordings, "admin" alone is listed.
TEST_F(ServicePlacementSandbox, ASurveillanceShareIsMadeReadOnlyForEveryone) {
    volumes();
    sb().write("/etc.defaults/kestinfo.conf", "supportsurveillance=\"yes\"\ninternalportcfg=\"0xff\"\n");
    // Minimal user, group and smb databases, with admin as uid 1024, so that the share can be made
    // and listed.
    sb().write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nadmin:x:1024:100:admin:/:/bin/sh\n");
    sb().write("/etc/shadow", "root:*:19000:0:99999:7:::\nadmin:*:19000:0:99999:7:::\n", 0640);
    sb().write("/etc/group", "root:x:0:root\nadministrators:x:101:admin\nusers:x:100:admin\n");
    for (const char *f : {"/etc/group_desc", "/etc/kestuser.conf", "/etc/kestappprivilege.conf"}) sb().write(f, "");
    sb().write("/usr/kest/etc/private/smbpasswd", "", 0600);
    sb().write("/usr/kest/etc/smb.conf", "[global]\n\tworkgroup = HOME\n");
    // Service 9 is placed on /volume1, which has no surveillance share yet.
    auto r = sb().call([] { return KESTServiceSet(9, "/volume1"); });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(link_of("/var/services/surveillance"), "/volume1/surveillance\n");
    const std::string conf = sb().read("/usr/kest/etc/smb.conf");
    const auto at = conf.find("[surveillance]");
    ASSERT_NE(at, std::string::npos) << conf;
    // The section runs up to the next header; if none follows, find returns npos and substr takes
    // the rest of the file.
    const std::string section = conf.substr(at, conf.find("\n[", at + 1) - at);
    EXPECT_NE(section.find("\tcomment=\"System default shared folder\"\n"), std::string::npos) << section;
    EXPECT_NE(section.find("\tpath=/volume1/surveillance\n"), std::string::npos) << section;
    // Only admin is named in the read list; guest access plus "writeable=no" below is what lets
    // everyone read.
    EXPECT_NE(section.find("\tread list=nobody,admin,nobody\n"), std::string::npos) << section;
    EXPECT_NE(section.find("\twrite list=nobody,nobody\n"), std::string::npos) << section;
    EXPECT_NE(section.find("\tguest ok=yes\n"), std::string::npos) << section;
    EXPECT_NE(section.find("\twriteable=no\n"), std::string::npos) << section;
    EXPECT_TRUE(S_ISDIR(sb().lstat("/volume1/surveillance").st_mode));
}
