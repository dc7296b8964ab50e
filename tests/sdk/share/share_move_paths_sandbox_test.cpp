// The path helpers below share moves, on the moves' appliance: a folder's
// removal, which takes only directories below a volume; a destination
// folder made with exactly its mode; and a path's volume part and last
// component.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kestcore.h"
#include "kestshare.h"
#include "share_move_fixture.hpp"

using kest::appliance::log_matching;

namespace {

TEST_F(ShareMoveSandbox, RemoveDirRemovesOnlyDirectoriesBelowAVolume) {
    // This is a metadata companion for music at the volume's root, which should go together with
    // the folder.
    sb().mkdir("/volume1/@eaDir", 0777);
    sb().write("/volume1/@eaDir/music@KestEAStream", "companion");
    sb().mkdir("/srv/outside", 0755);
    sb().write("/volume1/file", "file");
    struct Case {
        const char *path;
        int type;
        int result;
        int error;  // 0: untouched
    } const cases[] = {
        {nullptr, 0, -1, KLIB_ERR_INVALID_ARG},
        {"/volume1/music", -1, -1, KLIB_ERR_INVALID_ARG},
        {"/volume1/music", 1, 1, 0},       // bit 0: keep
        {"/srv/outside", 0, 1, 0},         // not on a volume
        {"/volume1/file", 0, 1, 0},        // no directory
        {"/volume1/nothing", 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        auto r = sb().call([&c] {
            // The error code is preset to 0x1234, so a case that must leave it alone can be told
            // apart from one that sets it.
            KLIBCErrorSetFileLine(0x1234, "t", 1);
            REQUIRE(SHAREIRemoveDir(c.path, c.type) == c.result);
            REQUIRE(KLIBCErrorGet() == (c.error ? c.error : 0x1234));
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0);
    }
    // None of the cases removed anything: bit 0 keeps the folder, and the other paths are outside
    // a volume, not a directory, or absent.
    expect_source_whole();
    EXPECT_TRUE(sb().exists("/srv/outside"));
    EXPECT_EQ(sb().read("/volume1/file"), "file");
    EXPECT_FALSE(log_matching(sb(), "Bad arguments; type = [-1], szPath = [/volume1/music]\n").empty());

    // Type 0 removes the folder and also its companion in the volume's @eaDir, and returns 1.
    auto r = sb().call([] { return SHAREIRemoveDir("/volume1/music", 0); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 1);
    EXPECT_FALSE(sb().exists("/volume1/music"));
    EXPECT_FALSE(sb().exists("/volume1/@eaDir/music@KestEAStream"));

    // A removal that cannot finish is a failure: a mount inside is not
    // entered, and the folder it stands in stays.
    sb().mkdir("/volume1/music", 0755);
    sb().mkdir("/volume1/music/m", 0755);
    r = sb().call([] {
        REQUIRE(::mount("tmpfs", "/volume1/music/m", "tmpfs", 0, "size=1m") == 0);
        const int rc = SHAREIRemoveDir("/volume1/music", 0);
        const int code = KLIBCErrorGet();
        const bool stays = ::access("/volume1/music/m", F_OK) == 0;
        (void)::umount("/volume1/music/m");
        // The results are collected and the tmpfs is unmounted before this check, so a failing
        // check does not leave the mount behind.
        REQUIRE(rc == -1 && code == KLIB_ERR_WRITE_FAILED && stays);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    // The failure is logged with the folder's path.
    EXPECT_FALSE(log_matching(sb(), "Failed to remove /volume1/music").empty());
}

TEST_F(ShareMoveSandbox, DestFolderIsMadeWithExactlyItsMode) {
    sb().mkdir("/volume1/keep", 0755);
    sb().write("/volume1/keep/f", "f");
    sb().write("/volume1/plain", "a file");
    auto r = sb().call([] {
        ::umask(077);
        // Under the umask of 077 set above, modes that keep group and other bits prove the mode is
        // applied exactly. With flag 1, an existing folder keeps its contents and its 0755 mode,
        // whatever mode is asked for.
        REQUIRE(KESTShareSetDestFolder("/volume1/keep", 1, 0777) == 0);
        REQUIRE(::access("/volume1/keep/f", F_OK) == 0 && mode_of("/volume1/keep") == 0755);
        // Flag 0 empties the existing folder and gives it the asked-for mode 0775.
        REQUIRE(KESTShareSetDestFolder("/volume1/keep", 0, 0775) == 0);
        REQUIRE(::access("/volume1/keep/f", F_OK) != 0 && mode_of("/volume1/keep") == 0775);
        // A new folder gets 0777 in full despite the umask.
        REQUIRE(KESTShareSetDestFolder("/volume1/new", 0, 0777) == 0 && mode_of("/volume1/new") == 0777);
        // A plain file at the path fails with mkdir-failed. A missing parent is not created, so
        // the next call fails the same way.
        REQUIRE(KESTShareSetDestFolder("/volume1/plain", 1, 0777) == -1 && KLIBCErrorGet() == KLIB_ERR_MKDIR_FAILED);
        REQUIRE(KESTShareSetDestFolder("/volume1/gone/x", 1, 0777) == -1 &&
                KLIBCErrorGet() == KLIB_ERR_MKDIR_FAILED);
        REQUIRE(KESTShareSetDestFolder("", 1, 0777) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(KESTShareSetDestFolder(nullptr, 1, 0777) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    // The plain file's content survives the refused call.
    EXPECT_EQ(sb().read("/volume1/plain"), "a file");
    EXPECT_FALSE(log_matching(sb(), "Failed to mkdir : /volume1/plain , reason=File exists").empty());
}

TEST_F(ShareMoveSandbox, VolumePartAndLastComponent) {
    struct Case {
        const char *path;
        bool usbVolumes;
        int cb;
        const char *volume;  // nullptr: -1
        const char *base;
    } const cases[] = {
        {"/volume1/music", false, 64, "/volume1", "music"},
        {"/volume1/a/b/music", false, 64, "/volume1", "music"},
        {"/volumeUSB1/usbshare1/music", false, 64, "/volumeUSB1", "music"},
        {"/volumeUSB1/usbshare1/music", true, 64, "/volumeUSB1/usbshare1", "music"},
        {"/volume1", false, 64, nullptr, "volume1"},
        {"/volume1/", false, 64, "/volume1", nullptr},
        {"music", false, 64, nullptr, nullptr},
        {"/volume1/music", false, 5, nullptr, nullptr},  // neither fits
        {nullptr, false, 64, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        // kestinfo.conf is rewritten for each case. With support_usb_volume set, the share
        // directory under /volumeUSB1 counts as the volume part.
        sb().write("/etc.defaults/kestinfo.conf", c.usbVolumes ? "support_usb_volume=\"yes\"\n" : "");
        auto r = sb().call([&c] {
            char vol[64] = "", base[64] = "";
            // Both helpers get the case's size cb, which can be smaller than these 64-byte
            // buffers. At cb 5, "/volume1" needs 9 bytes and "music" needs 6, counting their NULs,
            // so both fail.
            const int v = ShareMoveVolumeOf(c.path, vol, c.cb);
            const int b = ShareMoveBaseName(c.path, base, c.cb);
            // A path made only of a volume has no volume part but does have a last component. With
            // a trailing slash it is the other way round.
            REQUIRE(v == (c.volume ? 0 : -1) && (!c.volume || std::strcmp(vol, c.volume) == 0));
            REQUIRE(b == (c.base ? 0 : -1) && (!c.base || std::strcmp(base, c.base) == 0));
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0);
    }
    // The relative path is logged as bad parameters.
    EXPECT_FALSE(log_matching(sb(), "Bad parameters: music").empty());
}

}  // namespace
