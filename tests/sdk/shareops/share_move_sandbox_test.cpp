// Share moves in the appliance sandbox: a tmpfs /volume1 and an ext4
// /volume2 on a loop device, both volumes of the space map. What arrives,
// what stays after each kind of failure, the database folder, parking, and
// hostile paths that must change nothing.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kestcopy.h"
#include "kestcore.h"
#include "kestshare.h"
#include "share/share_internal.h"
#include "no_renameat2.hpp"
#include "share_move_fixture.hpp"

using kest::appliance::log_matching;
using kest::appliance::log_texts_since;
using kest::testing::space_map::crashed_group_space;
using kest::testing::space_map::md_space;
namespace sm = kest::testing::space_map;

namespace {

// Has the signature of time(): it writes through t when t is non-null and returns the same
// constant either way, so parked names always end in ".1700000000".
std::time_t fixed_clock(std::time_t *t) {
    if (t) *t = 1700000000;
    return 1700000000;
}

TEST_F(ShareMoveSandbox, MoveToAnotherVolumeBringsDataAndAttributesAndLeavesNothingBehind) {
    auto r = sb().call([] {
        KEST_COPY_OPTIONS o{};
        o.keepOwner = 1;
        o.move = 1;
        // A full move with keepOwner and move set; the stat checks that follow require the mode
        // bits and owner/group to survive the change of volume.
        REQUIRE(KESTShareMove("/volume1/music", "/volume2/music", KEST_SHARE_MOVE_ALL, &o) == 0);
        // The caller's record is its own.
        REQUIRE(o.move == 1 && o.copyAcl == 0);
        struct stat st {};
        REQUIRE(::stat("/volume2/music", &st) == 0 && (st.st_mode & 07777) == 0777 && st.st_uid == 1234);
        REQUIRE(::stat("/volume2/music/sub", &st) == 0 && (st.st_mode & 07777) == 0705 && st.st_gid == 2345);
        REQUIRE(::stat("/volume2/music/sub/b", &st) == 0 && (st.st_mode & 07777) == 0604 && st.st_uid == 1234);
        // The target volume's @tmp area is created private (0700).
        REQUIRE(mode_of("/volume2/@tmp") == 0700);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/volume2/music/a"), "alpha");
    EXPECT_EQ(sb().read("/volume2/music/sub/b"), "beta");
    // The attribute stream travels with the file; only its first 6 characters, "stream", are
    // compared.
    EXPECT_EQ(sb().read("/volume2/music/@eaDir/a@KestEAStream").substr(0, 6), "stream");
    EXPECT_FALSE(sb().exists("/volume1/music"));
    EXPECT_TRUE(sb().list("/volume2/@tmp").empty());
    // The share folder's ACL, and with the options given every file's.
    const auto calls = sb().calls(kAcl);
    ASSERT_FALSE(calls.empty());
    // Handed the two folders held, as descriptors it inherits.
    ASSERT_EQ(calls.back().argv.size(), 4u);
    EXPECT_EQ(calls.back().argv[1], "-copy");
    for (int i : {2, 3}) EXPECT_EQ(calls.back().argv[i].rfind("/proc/self/fd/", 0), 0u) << calls.back().argv[i];
    // More than one call means the ACL tool also ran for the files, not only for the share folder.
    EXPECT_GT(calls.size(), 1u);
}

// A kernel without renameat2: the move to another volume, each way, and
// the park of a source still end as with it.
TEST_F(ShareMoveSandbox, WithoutRenameat2MovesAndParksStillGoThrough) {
    auto r = sb().call([] {
        REQUIRE(kest::test::lose_renameat2());
        // Proves the loss took effect: a direct renameat2 now fails with ENOSYS.
        REQUIRE(::syscall(__NR_renameat2, AT_FDCWD, "/volume1/none", AT_FDCWD, "/volume1/none2", RENAME_NOREPLACE) ==
                    -1 &&
                errno == ENOSYS);
        kest::sdk::share::move_clock = fixed_clock;
        KEST_COPY_OPTIONS o{};
        o.move = 1;
        REQUIRE(KESTShareMove("/volume1/music", "/volume2/music", KEST_SHARE_MOVE_ALL, &o) == 0);
        // The way back uses the direct step with null options, so both paths are exercised without
        // renameat2.
        REQUIRE(KESTShareMove("/volume2/music", "/volume1/music", KEST_SHARE_MOVE_DIRECT, nullptr) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0) << "failed at line " << r.value;
    EXPECT_EQ(sb().read("/volume1/music/sub/b"), "beta");
    EXPECT_FALSE(sb().exists("/volume2/music"));
    EXPECT_TRUE(sb().list("/volume2/@tmp").empty());
}

TEST_F(ShareMoveSandbox, FailedRenameKeepsTheSourceAndNoTemporaryCopy) {
    auto r = sb().call([] {
        // The parent /volume2/gone does not exist, so the final rename from @tmp fails after the
        // copy has been made.
        REQUIRE(KESTShareMove("/volume1/music", "/volume2/gone/music", KEST_SHARE_MOVE_ALL, nullptr) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_MOVE_FAILED);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    expect_source_whole();
    EXPECT_TRUE(sb().list("/volume2/@tmp").empty());
    // Exactly two lines in this order: the step's own failure with errno 2, then the outer
    // share_move failure.
    EXPECT_EQ(move_lines(),
              (std::vector<std::string>{
                  "share_move_from_tmp:N Failed to change share to other volume:/volume2/@tmp/music, "
                  "szDestPath:/volume2/gone/music, errno=2/No such file or directory",
                  "share_move:N Failed to move share's data from @tmp: oldpath = /volume1/music , newpath = "
                  "/volume2/gone/music, errno=0x3A00\n"}));
}

TEST_F(ShareMoveSandbox, TargetVolumeThatMayNotBeWrittenFailsBeforeAnythingIsCopied) {
    struct Case {
        const char *what;
        // An empty map selects the read-only remount case instead of a map change.
        std::string map;  // empty: remount /volume2 read-only instead
        int error;
        const char *line;
    } const cases[] = {
        {"on a crashed volume group", md_space("/dev/md2", "/volume1") + crashed_group_space("/volume2"),
         KLIB_ERR_READ_ONLY_FS, "/volume2 is crashed"},
        {"not a listed volume", md_space("/dev/md2", "/volume1"), KLIB_ERR_NO_FS_STATS,
         "Failed to get volume info = /volume2/music, kesterr=[0x0600]"},
        {"mounted read-only", "", KLIB_ERR_READ_ONLY_FS, "/volume2 is crashed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both volumes are mapped as healthy first, so the refusal can come only from the
        // read-only mount.
        if (c.map.empty()) {
            map(md_space("/dev/md2", "/volume1") + md_space("/dev/md3", "/volume2"));
            sh("mount -o remount,ro /volume2");
        } else {
            map(c.map);
        }
        // Each step that writes to the target must refuse with the same error as the others.
        for (int step : {KEST_SHARE_MOVE_COPY_TO_TMP, KEST_SHARE_MOVE_ALL, KEST_SHARE_MOVE_DIRECT}) {
            SCOPED_TRACE(step);
            auto r = sb().call([step, &c] {
                REQUIRE(KESTShareMove("/volume1/music", "/volume2/music", step, nullptr) == -1);
                REQUIRE(KLIBCErrorGet() == c.error);
                return 0;
            });
            ASSERT_TRUE(r.exited);
            EXPECT_EQ(r.value, 0);
        }
        // The log is checked once per case, after all three steps; the read-only case expects the
        // same "is crashed" line as the crashed group.
        EXPECT_FALSE(log_matching(sb(), c.line).empty());
    }
    expect_source_whole();
    // No @tmp was ever created, so the refusal happened before any copy began.
    EXPECT_FALSE(sb().exists("/volume2/@tmp"));
    EXPECT_FALSE(sb().exists("/volume2/music"));
    EXPECT_TRUE(sb().calls(kAcl).empty());
}

TEST_F(ShareMoveSandbox, DatabaseFolderIsPrivateAndGetsNoAcl) {
    // The parent below "@database" missing, or something else in its place.
    for (const bool fileInTheWay : {false, true}) {
        SCOPED_TRACE(fileInTheWay);
        // Each iteration starts from a clean target, then optionally puts a plain file where
        // @database should be.
        sh("rm -rf /volume2/@database /volume2/@tmp");
        if (fileInTheWay) sb().write("/volume2/@database", "not a folder");
        sh("mkdir -p /volume1/@database/mysql && printf rows >/volume1/@database/mysql/ibdata");
        auto r = sb().call([] {
            return KESTShareMove("/volume1/@database/mysql", "/volume2/@database/mysql", KEST_SHARE_MOVE_ALL,
                                 nullptr);
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0);
        EXPECT_EQ(sb().read("/volume2/@database/mysql/ibdata"), "rows");
        // Even with a file in the way, /volume2/@database ends up a 0700 folder holding the moved
        // database.
        EXPECT_EQ(sb().lstat("/volume2/@database").st_mode & 07777, 0700);
        EXPECT_EQ(sb().lstat("/volume2/@database/mysql").st_mode & 07777, 0700);
        EXPECT_FALSE(sb().exists("/volume1/@database/mysql"));
    }
    // Neither iteration ran the ACL tool, because the database folder gets no ACL.
    EXPECT_TRUE(sb().calls(kAcl).empty());
}

TEST_F(ShareMoveSandbox, StepsAloneAndTheirRefusals) {
    // A stale folder at the destination, to show that a lone step 2 leaves it alone and that steps
    // 1 and 2 replace it.
    sb().mkdir("/volume2/old", 0755);
    sb().write("/volume2/old/stale", "stale");
    auto r = sb().call([] {
        // Step 2 without a copy waiting touches nothing.
        REQUIRE(KESTShareMove("/volume1/music", "/volume2/old", KEST_SHARE_MOVE_FROM_TMP, nullptr) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_MOVE_FAILED);
        REQUIRE(::access("/volume2/old/stale", F_OK) == 0);
        // Step 1, then step 4 takes the copy away again.
        REQUIRE(KESTShareMove("/volume1/music", "/volume2/old", KEST_SHARE_MOVE_COPY_TO_TMP, nullptr) == 0);
        // The step-1 copy is named after the destination's last component, "old", not the source's
        // "music".
        REQUIRE(::access("/volume2/@tmp/old/sub/b", F_OK) == 0);
        // Removing the copy needs no source, so the source is null here.
        REQUIRE(KESTShareMove(nullptr, "/volume2/old", KEST_SHARE_MOVE_TMP_REMOVE, nullptr) == 0);
        REQUIRE(::access("/volume2/@tmp/old", F_OK) != 0);
        // Steps 1 and 2 apart replace what was there.
        REQUIRE(KESTShareMove("/volume1/music", "/volume2/old", KEST_SHARE_MOVE_COPY_TO_TMP, nullptr) == 0);
        REQUIRE(KESTShareMove("/volume1/music", "/volume2/old", KEST_SHARE_MOVE_FROM_TMP, nullptr) == 0);
        REQUIRE(::access("/volume2/old/stale", F_OK) != 0 && ::access("/volume2/old/sub/b", F_OK) == 0);
        REQUIRE(::access("/volume1/music", F_OK) != 0);
        // An unknown step leaves the error state alone.
        KLIBCErrorSetFileLine(0x1234, "t", 1);
        REQUIRE(KESTShareMove("/volume2/old", "/volume1/music", 5, nullptr) == -1);
        REQUIRE(KLIBCErrorGet() == 0x1234);
        // Null paths and paths off the volumes.
        REQUIRE(KESTShareMove(nullptr, "/volume1/x", KEST_SHARE_MOVE_ALL, nullptr) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(KESTShareMove("/tmp/x", "/volume1/x", KEST_SHARE_MOVE_DIRECT, nullptr) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // A null destination is refused; the error code is not checked here.
        REQUIRE(KESTShareMove("/volume2/old", nullptr, KEST_SHARE_MOVE_TMP_REMOVE, nullptr) == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    // After the replacing steps, /volume2/old holds the music share's data.
    EXPECT_EQ(sb().read("/volume2/old/a"), "alpha");
}

TEST_F(ShareMoveSandbox, DirectMoveParksTheSourceAndRemovesIt) {
    auto r = sb().call([] {
        kest::sdk::share::move_clock = fixed_clock;
        // The direct step parks the source under /volume1/@tmp and then deletes it; the checks
        // below require /volume1/@tmp to be empty and /volume2 to have no @tmp at all.
        REQUIRE(KESTShareMove("/volume1/music", "/volume2/music", KEST_SHARE_MOVE_DIRECT, nullptr) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/volume2/music/sub/b"), "beta");
    EXPECT_FALSE(sb().exists("/volume1/music"));
    EXPECT_TRUE(sb().list("/volume1/@tmp").empty());
    EXPECT_FALSE(sb().exists("/volume2/@tmp"));
}

// Always reports cancellation, so the copy stops at its first check.
int cancel_now() { return 1; }

TEST_F(ShareMoveSandbox, CancelledCopyKeepsTheSource) {
    for (int step : {KEST_SHARE_MOVE_ALL, KEST_SHARE_MOVE_DIRECT}) {
        SCOPED_TRACE(step);
        auto r = sb().call([step] {
            KEST_COPY_OPTIONS o{};
            o.isCancelled = cancel_now;
            REQUIRE(KESTShareMove("/volume1/music", "/volume2/music", step, &o) == -1);
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0);
        expect_source_whole();
        // No partial copy is left in the target's @tmp after a cancel.
        EXPECT_FALSE(sb().exists("/volume2/@tmp/music"));
    }
}

// A target volume too small for the share: the copy runs out of room part
// way. Whatever the step and options, the move fails with 0x3B00, the
// source keeps every file, and no partial copy stays (a folder that was
// there and empty, as a mounted encrypted folder is, stays empty).
TEST_F(ShareMoveSandbox, CopyOntoAVolumeThatFillsKeepsTheSourceAndLeavesNoPartialCopy) {
    map(md_space("/dev/md2", "/volume1") + md_space("/dev/md3", "/volume2") + md_space("/dev/md4", "/volume3"));
    // Ten files of 300 KiB (3,072,000 bytes) cannot fit on this 1 MiB (1,048,576 byte) volume, so
    // the copy runs out of room part way.
    sb().tmpfs("/volume3", 1 * kMiB, "/dev/md4");
    for (int i = 0; i < 10; ++i)
        sb().write("/volume1/music/sub/f" + std::to_string(i), std::string(300 * 1024, static_cast<char>('a' + i)));
    struct Case {
        int step;
        bool options;
        bool emptyTarget;
    };
    for (const Case c : {Case{KEST_SHARE_MOVE_ALL, false, false}, Case{KEST_SHARE_MOVE_ALL, true, false},
                         Case{KEST_SHARE_MOVE_DIRECT, false, false}, Case{KEST_SHARE_MOVE_DIRECT, true, false},
                         Case{KEST_SHARE_MOVE_DIRECT, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.step << " options " << c.options << " empty target " << c.emptyTarget);
        // The empty-target case pre-creates the folder; afterwards it must still be empty, and it
        // is removed so the next case starts clean.
        if (c.emptyTarget) sb().mkdir("/volume3/music", 0777);
        auto r = sb().call([c] {
            KEST_COPY_OPTIONS o{};
            REQUIRE(KESTShareMove("/volume1/music", "/volume3/music", c.step, c.options ? &o : nullptr) == -1);
            REQUIRE(KLIBCErrorGet() == KLIB_ERR_COPY_FAILED);
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0);
        expect_source_whole();
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(sb().read("/volume1/music/sub/f" + std::to_string(i)),
                      std::string(300 * 1024, static_cast<char>('a' + i)));
        if (c.emptyTarget) {
            EXPECT_TRUE(sb().list("/volume3/music").empty());
            sb().remove("/volume3/music");
        } else {
            EXPECT_FALSE(sb().exists("/volume3/music"));
        }
        // @tmp may exist on the small volume, but only if it is empty.
        EXPECT_TRUE(!sb().exists("/volume3/@tmp") || sb().list("/volume3/@tmp").empty());
    }
}

// A parked folder takes its metadata companions into @tmp, and its removal
// takes them too: nothing stale waits for the next share of that name.
TEST_F(ShareMoveSandbox, ParkedFolderTakesItsCompanionsAndTheirRemovalGoesWithIt) {
    sb().mkdir("/volume1/data", 0755);
    sb().write("/volume1/data/f", "f");
    // Its attribute stream, and its own EA directory (the file index keeps
    // its queue there).
    sb().write("/volume1/@eaDir/data@KestEAStream", "stream");
    sb().write("/volume1/@eaDir/data/queue", "queue");
    auto r = sb().call([] {
        kest::sdk::share::move_clock = fixed_clock;
        char out[128];
        // Parking renames the folder into the volume's @tmp area with the fixed time as a suffix;
        // the checks that follow require both companions, the EA directory and the stream, to move
        // along and take that same suffix.
        REQUIRE(KESTShareMove2Tmp("/volume1/data", out, sizeof out) == 0);
        REQUIRE(std::strcmp(out, "/volume1/@tmp/data.1700000000") == 0);
        REQUIRE(::access("/volume1/@eaDir/data", F_OK) != 0);
        REQUIRE(::access("/volume1/@eaDir/data@KestEAStream", F_OK) != 0);
        REQUIRE(::access("/volume1/@tmp/@eaDir/data.1700000000/queue", F_OK) == 0);
        REQUIRE(::access("/volume1/@tmp/@eaDir/data.1700000000@KestEAStream", F_OK) == 0);
        // SHAREIRemoveDir reports success with 1, and the checks after the call require the parked
        // companions to be removed along with the folder.
        REQUIRE(SHAREIRemoveDir(out, 0) == 1);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(log_matching(sb(), "Fail to move the EA").empty());
    EXPECT_FALSE(sb().exists("/volume1/@tmp/data.1700000000"));
    EXPECT_FALSE(sb().exists("/volume1/@tmp/@eaDir/data.1700000000"));
    EXPECT_FALSE(sb().exists("/volume1/@tmp/@eaDir/data.1700000000@KestEAStream"));
    EXPECT_FALSE(sb().exists("/volume1/@eaDir/data"));
}

TEST_F(ShareMoveSandbox, ParkingNamesTheLastComponentAndTheTime) {
    sb().mkdir("/volume1/data", 0755);
    sb().write("/volume1/data/f", "f");
    sb().mkdir("/volume1/a", 0755);
    sb().mkdir("/volume1/a/b", 0755);
    sb().mkdir("/volume1/a/b/inner", 0755);
    auto r = sb().call([] {
        kest::sdk::share::move_clock = fixed_clock;
        char out[128];
        REQUIRE(KESTShareMove2Tmp("/volume1/data", out, sizeof out) == 0);
        REQUIRE(std::strcmp(out, "/volume1/@tmp/data.1700000000") == 0);
        REQUIRE(mode_of("/volume1/@tmp") == 0700);
        // Only the last component is kept, so "/volume1/a/b/inner" parks as "inner.1700000000"
        // directly under @tmp.
        REQUIRE(KESTShareMove2Tmp("/volume1/a/b/inner", out, sizeof out) == 0);
        REQUIRE(std::strcmp(out, "/volume1/@tmp/inner.1700000000") == 0);
        // Refusals: arguments, no volume, no room for the name.
        REQUIRE(KESTShareMove2Tmp(nullptr, out, sizeof out) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // A negative buffer size is refused as an invalid argument.
        REQUIRE(KESTShareMove2Tmp("/volume1/a", out, -1) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // A path that is not on a volume is refused with KEST_SHARE_ERR_BAD_PATH.
        REQUIRE(KESTShareMove2Tmp("/srv/a", out, sizeof out) == -1 && KLIBCErrorGet() == KEST_SHARE_ERR_BAD_PATH);
        // "/volume1/@tmp/a.1700000000" needs 26 characters plus the terminator, so a 10-byte
        // buffer is refused.
        REQUIRE(KESTShareMove2Tmp("/volume1/a", out, 10) == -1 && KLIBCErrorGet() == KLIB_ERR_BUF_TOO_SMALL);
        // None of the refusals moved anything: /volume1/a/b is still in place.
        REQUIRE(::access("/volume1/a/b", F_OK) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/volume1/@tmp/data.1700000000/f"), "f");
    EXPECT_FALSE(sb().exists("/volume1/data"));
    // A read-only volume without its area.
    sb().mkdir("/volume2/x", 0755);
    // /volume2 has no @tmp yet and cannot create one once it is read-only, so parking fails with
    // KLIB_ERR_READ_ONLY_FS.
    sh("mount -o remount,ro /volume2");
    r = sb().call([] {
        char out[128];
        REQUIRE(KESTShareMove2Tmp("/volume2/x", out, sizeof out) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_READ_ONLY_FS);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
}

TEST_F(ShareMoveSandbox, HostilePathsRemoveRenameAndCopyNothing) {
    sb().symlink("/etc/victim", "/volume1/link");
    sb().symlink("/etc", "/volume1/etc");
    sb().mkdir("/volume9", 0755);  // a folder, no mounted volume
    sb().mkdir("/volume9/victim", 0755);
    sb().write("/volume9/victim/keep", "keep");
    // Each path either escapes the volume (.. parts, a symlink, a path through a symlinked
    // folder), is not in canonical form (double slash), is the volume root itself, or lies under
    // /volume9, which is not a mounted volume.
    const char *const paths[] = {
        "/volume1/../etc/victim", "/volume1/./music/../../etc/victim", "/volume1//music", "/volume1/link/",
        "/volume1/etc/victim",    "/volume1",                          "/volume1/",       "/volume9/victim",
    };
    for (const char *p : paths) {
        SCOPED_TRACE(p);
        auto r = sb().call([p] {
            char out[256];
            REQUIRE(SHAREIRemoveDir(p, 0) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
            REQUIRE(KESTShareSetDestFolder(p, 0, 0777) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
            REQUIRE(KESTShareMove2Tmp(p, out, sizeof out) == -1);
            for (int step : {1, 2, 3, 4, 8}) {
                // As the source, step 4 may succeed, because the step test shows it works with a
                // null source; every other step, and every step with the bad path as destination,
                // must fail.
                REQUIRE(KESTShareMove(p, "/volume2/music", step, nullptr) == -1 || step == 4);
                REQUIRE(KESTShareMove("/volume1/music", p, step, nullptr) == -1);
            }
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0);
    }
    // A move into its own tree, or of a tree into itself.
    auto r = sb().call([] {
        for (int step : {1, 2, 3, 8}) {
            // Moving a share into its own subtree, or a subtree onto its parent, is refused for
            // every step tried.
            REQUIRE(KESTShareMove("/volume1/music", "/volume1/music/sub", step, nullptr) == -1);
            REQUIRE(KESTShareMove("/volume1/music/sub", "/volume1/music", step, nullptr) == -1);
        }
        REQUIRE(KESTShareMove("/volume1/music", "/volume1/music", 8, nullptr) == -1);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    expect_source_whole();
    expect_outside_whole();
    EXPECT_EQ(sb().read("/volume9/victim/keep"), "keep");
    EXPECT_TRUE(sb().exists("/volume1/link"));
    EXPECT_FALSE(sb().exists("/volume2/music"));
    // The refusals never got far enough to create the parking area on /volume1.
    EXPECT_FALSE(sb().exists("/volume1/@tmp"));
    EXPECT_FALSE(sb().exists("/volume2/@tmp/music"));
    EXPECT_FALSE(sb().exists("/volume2/@tmp/victim"));

    // Quotes and shell words are a name like any other: that folder, and
    // only that folder, goes.
    const std::string odd = "/volume1/it's $(touch /tmp/pwn) `touch /tmp/pwn`";
    sb().mkdir(odd, 0755);
    r = sb().call([&odd] { return SHAREIRemoveDir(odd.c_str(), 0); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 1);
    EXPECT_FALSE(sb().exists(odd));
    expect_source_whole();
    expect_outside_whole();
}

}  // namespace
