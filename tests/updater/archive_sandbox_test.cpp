// The system archive's move or extraction onto a data volume of exact size,
// with real tar and xz archives, and the system-migration copy onto a
// loop-backed system partition.
#include <gtest/gtest.h>

#include <sys/statfs.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "analysis_fixture.hpp"
#include "steps/archive_internal.h"
#include "updt.h"

using kest::appliance::SandboxTest;
using kest::appliance::StandIn;
using namespace kest::updt::testing;

namespace {

// Keeps everything before the first space, so the padded progress text "C:70:      " becomes
// "C:70:". A line with no space comes back whole, because find gives npos and substr then takes
// the rest.
std::string progress_of(const std::string &line) { return line.substr(0, line.find(' ')); }

// Each helper acts inside the sandbox. The tests build real archives with sh and make_archive,
// then call UPDTPatchMoveOrExtract in a sandboxed child through move_or_extract and check the
// volume's files, logs and progress file afterwards.
class Archive : public SandboxTest {
protected:
    void prepare_sandbox() override {
        // The sandbox's children inherit it: no real second between polls.
        kest::updt::test::set_extract_poll_interval(std::chrono::milliseconds(20));
    }
    // Puts the poll interval back at 1000 ms before the base teardown. Otherwise the 20 ms set for
    // the sandbox, or the 600000 ms that one test sets itself, would carry into later tests in
    // this process.
    void TearDown() override {
        kest::updt::test::set_extract_poll_interval(std::chrono::milliseconds(1000));
        SandboxTest::TearDown();
    }

    // ASSERT_TRUE inside a void helper returns only from the helper. The failure is still recorded
    // with the script and its stderr.
    void sh(const std::string &script) {
        auto r = sb().run({"/bin/sh", "-c", script});
        ASSERT_TRUE(r.exited && r.exit_code == 0) << script << "\n" << r.err;
    }

    // A root file system tree with the given files (each "path:lines" of
    // numbered lines), as /tmp/root.tar and its xz archive at dir/hda1.tgz.
    // Returns the tar.
    std::string make_archive(const std::string &dir, const std::vector<std::string> &files) {
        // Removes /src and the old tar first, so calling this again inside a test loop starts from
        // an empty tree. For "etc/numbers:100" the loop adds "mkdir -p $(dirname /src/etc/numbers)
        // && seq 1 100 > /src/etc/numbers && ".
        std::string script = "rm -rf /src /tmp/root.tar && mkdir -p /src " + dir + " && ";
        for (const auto &f : files) {
            const auto colon = f.find(':');
            const std::string path = "/src/" + f.substr(0, colon);
            script += "mkdir -p $(dirname " + path + ") && seq 1 " + f.substr(colon + 1) + " > " + path + " && ";
        }
        // Tarring from inside /src with * gives members relative names such as sbin/lvm. The
        // group-install test names members in exactly that form. The xz output is stored under the
        // name hda1.tgz.
        script += "(cd /src && tar -cf /tmp/root.tar *) && xz -c /tmp/root.tar > " + dir + "/hda1.tgz";
        sh(script);
        // The returned tar bytes are what KestUpgrade.tar must equal after an extraction.
        return sb().read("/tmp/root.tar");
    }

    // Uses EXPECT rather than ASSERT, so a child that did not exit still yields r.value for the
    // caller to compare.
    int move_or_extract(const std::string &dir, const std::string &volume, const UPDT_PATCH_VERSION &v,
                        int decompress) {
        auto r = sb().call([&] { return UPDTPatchMoveOrExtract(dir.c_str(), volume.c_str(), &v, decompress); });
        EXPECT_TRUE(r.exited) << r.err;
        return r.value;
    }

    // Computes free KB in the sandbox as f_bsize * f_bavail / 1024, or -1 if statfs fails. For
    // example, 4096-byte blocks with 8000 available give 32000.
    long long free_kb(const std::string &path) {
        return sb().call([&] {
            struct statfs fs;
            return ::statfs(path.c_str(), &fs) == 0 ? static_cast<int>(fs.f_bsize * fs.f_bavail / 1024) : -1;
        }).value;
    }

    // Reads the updater's progress file and returns only its leading "C:n:" part.
    std::string progress() { return progress_of(sb().read(UPDT_PROGRESS_FILE)); }

    // The real xz behind a stand-in, for scripts that wrap it.
    void real_xz_behind(const std::string &script) {
        sb().write("/usr/bin/xz.real", kest::testing::read_file("/usr/bin/xz"), 0755);
        StandIn xz;
        xz.script = script;
        sb().standin("/usr/bin/xz", xz);
    }

    // Checks the three outputs the step can leave on a volume: the tar, the moved archive and the
    // packages directory.
    void no_outputs_on(const std::string &volume) {
        for (const char *name : {"KestUpgrade.tar", "KestUpgrade.tar.gz", "KestUpgradePackages"})
            EXPECT_FALSE(sb().exists(volume + "/" + name)) << name;
    }
};

// Sizes are in KB. Every other field of the version stays zero from the value initialisation.
UPDT_PATCH_VERSION sizes(long long extract, long long packages = 0, long long indexdb = 0) {
    UPDT_PATCH_VERSION v{};
    v.extractsize = extract;
    v.packageextractsize = packages;
    v.indexdbextractsize = indexdb;
    return v;
}

}  // namespace

// A 64 MB volume leaves room for extraction, so decompress 0 still extracts. Each 64 KB piece the
// wrapper passes on is followed by a sample of the progress line, which lets the test check the
// percent the updater reports as the tar grows.
TEST_F(Archive, ExtractionReportsTheOutputsGrowthAndMovesPackagesBeside) {
    sb().tmpfs("/volume1", 64u << 20);
    const std::string dir = "/volume1/upd@te";
    const std::string tar = make_archive(dir, {"etc/numbers:100000", "usr/lib/more:30000"});
    sb().write(dir + "/packages/Pkg.spk", "package");
    sb().write(dir + "/indexdb.tgz", "index");
    // Hands the real output on in 64 KB pieces, noting the progress line
    // that the updater has written for each piece.
    real_xz_behind(
        "/usr/bin/xz.real \"$@\" | while :; do "
        "dd bs=65536 count=1 iflag=fullblock status=none > /tmp/piece; [ -s /tmp/piece ] || break; "
        "cat /tmp/piece; sleep 0.3; head -c 8 " UPDT_PROGRESS_FILE " >> /tmp/samples; echo >> /tmp/samples; "
        "done");
    // Taking one KB more than the tar keeps the last sample under 100 percent. For a 759 KB tar,
    // extract_kb is 760, and the last sample is 759*100/760 = 99, scaled to 0.7*99 = 69.3, giving
    // "C:69:". The final "C:70:" is therefore written separately at the end.
    const long long extract_kb = static_cast<long long>(tar.size() / 1024) + 1;

    ASSERT_EQ(move_or_extract(dir, "/volume1", sizes(extract_kb, 8, 8), 0), 0);
    EXPECT_TRUE(sb().read("/volume1/KestUpgrade.tar") == tar);
    // The updater runs xz as -cd with the archive path, and the output redirection into
    // KestUpgrade.tar belongs to the command line logged in the failure test.
    EXPECT_EQ(sb().calls("/usr/bin/xz").at(0).argv,
              (std::vector<std::string>{"/usr/bin/xz", "-cd", dir + "/hda1.tgz"}));
    EXPECT_TRUE(was_logged(sb(), "patch_move_or_extract:N Decompress hda1.tgz to KestUpgrade.tar"));

    // Expects one sample per piece, the last one capped at the tar's size, matching the wrapper
    // loop that stops on the first empty piece. With extract_kb 760, the first piece gives
    // 6400/760 = 8 percent, then 0.7*8 = 5.6, truncated to "C:5:".
    std::vector<std::string> want;
    for (std::size_t size = 65536;; size += 65536) {
        const long long bytes = static_cast<long long>(std::min(size, tar.size()));
        const long long percent = (bytes / 1024 * 100) / extract_kb;
        want.push_back("C:" + std::to_string(static_cast<int>(0.7 * static_cast<double>(percent))) + ":");
        if (size >= tar.size()) break;
    }
    std::vector<std::string> got;
    std::istringstream samples(sb().read("/tmp/samples"));
    for (std::string line; std::getline(samples, line);) got.push_back(progress_of(line));
    EXPECT_EQ(got, want);
    // More than three samples needs a tar above 192 KB. This ensures intermediate values were
    // actually seen rather than only the end.
    EXPECT_GT(want.size(), 3u);

    // After the decompressor finishes, the progress file holds "C:70:" padded with six spaces.
    EXPECT_EQ(sb().read(UPDT_PROGRESS_FILE), "C:70:      ");
    // The packages directory and indexdb.tgz are moved beside the tar, under new names. The source
    // packages directory is gone, and no .tar.gz exists because extraction was chosen.
    EXPECT_EQ(sb().read("/volume1/KestUpgradePackages/Pkg.spk"), "package");
    EXPECT_EQ(sb().read("/volume1/KestUpgradeIndexdb.tgz"), "index");
    EXPECT_FALSE(sb().exists(dir + "/packages"));
    EXPECT_FALSE(sb().exists("/volume1/KestUpgrade.tar.gz"));
}

// With extract size 0 no percent can be derived, so the sample taken after the first 4 KB must
// read "C:0:". Decompress 1 makes the step extract even though sizes(0) alone would be rejected.
TEST_F(Archive, WithoutAnExtractSizeProgressStaysAtZero) {
    sb().tmpfs("/volume1", 16u << 20);
    const std::string tar = make_archive("/patch", {"etc/numbers:20000"});
    real_xz_behind(
        "/usr/bin/xz.real \"$@\" | { dd bs=4096 count=1 status=none; sleep 0.3; "
        "head -c 8 " UPDT_PROGRESS_FILE " > /tmp/samples; cat; }");
    EXPECT_EQ(move_or_extract("/patch", "/volume1", sizes(0), 1), 0);
    EXPECT_EQ(progress_of(sb().read("/tmp/samples")), "C:0:");
    EXPECT_TRUE(sb().read("/volume1/KestUpgrade.tar") == tar);
}

// Passing 30 to call sets the limit that r.timed_out is checked against.
TEST_F(Archive, TheStepEndsWithTheDecompressorNotAtTheNextPoll) {
    // With a poll interval far beyond the call's limit, only a wake-up on
    // the child's exit lets the call finish in time.
    kest::updt::test::set_extract_poll_interval(std::chrono::milliseconds(600000));
    sb().tmpfs("/volume1", 16u << 20);
    const std::string tar = make_archive("/patch", {"etc/numbers:2000"});
    const UPDT_PATCH_VERSION v = sizes(16);
    auto r = sb().call([&] { return UPDTPatchMoveOrExtract("/patch", "/volume1", &v, 1); }, 30);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(sb().read("/volume1/KestUpgrade.tar") == tar);
}

// Every case returns -1 and removes all outputs, including the stale KestUpgrade.tar.gz and
// KestUpgradePackages planted before the call. It leaves the patch's own packages and hda1.tgz in
// place, and progress never reaches 70.
TEST_F(Archive, AFailedDecompressionRemovesEveryOutput) {
    sb().tmpfs("/volume1", 16u << 20);
    const std::string dir = "/volume1/upd@te";
    make_archive(dir, {"etc/numbers:1000"});
    struct Case {
        const char *what;
        const char *script;
    };
    const Case cases[] = {
        {"decompressor killed", "head -c 200000 /dev/zero; kill -9 $$"},
        {"decompressor fails", "head -c 1000 /dev/zero; echo 'xz: corrupt data' >&2; exit 1"},
        // The updater's own child dies: the first ancestor that is this test
        // program, walking up from the stand-in.
        {"updater's child killed",
         "head -c 200000 /dev/zero; p=$$; while [ \"$p\" -gt 1 ]; do "
         "p=$(cut -d' ' -f4 /proc/$p/stat); case $(cat /proc/$p/comm) in updater_sandbox*) kill -9 $p; exit 0;; esac; "
         "done; exit 0"},
    };
    // The leftovers are rewritten on each pass because the previous case's failure removed them.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Leftovers of an earlier run, and this patch's packages.
        sb().write("/volume1/KestUpgrade.tar.gz", "old archive");
        sb().write("/volume1/KestUpgradePackages/Old.spk", "old package");
        sb().write(dir + "/packages/Pkg.spk", "package");
        StandIn xz;
        xz.script = c.script;
        sb().standin("/usr/bin/xz", xz);

        EXPECT_EQ(move_or_extract(dir, "/volume1", sizes(100), 1), -1);
        no_outputs_on("/volume1");
        EXPECT_TRUE(sb().exists(dir + "/packages/Pkg.spk"));
        EXPECT_TRUE(sb().exists(dir + "/hda1.tgz"));
        EXPECT_NE(progress(), "C:70:");
    }
    // In the logged failing command, the source path is single-quoted and the target is not.
    EXPECT_TRUE(was_logged(sb(), "patch_move_or_extract:N UPDTExecute(/usr/bin/xz -cd '/volume1/upd@te/hda1.tgz' > "
                                 "/volume1/KestUpgrade.tar) fail."));
}

// Decompress 1 skips the room check altogether: no "Require" line is logged, and the 1.2 MB
// extraction onto 256 KB fails and is cleaned up. With 0, the same sizes fail the room check, and
// the far smaller compressed archive is moved.
TEST_F(Archive, DecompressFlagExtractsEvenWithoutRoom) {
    sb().tmpfs("/volume1", 256u << 10);
    make_archive("/patch", {"etc/numbers:200000"});  // about 1.2 MB unpacked
    EXPECT_EQ(move_or_extract("/patch", "/volume1", sizes(1200), 1), -1);
    no_outputs_on("/volume1");
    EXPECT_TRUE(logged_with(sb(), "Require").empty());

    // Without it the archive is moved, which needs no more room than it has.
    const std::string archive = sb().read("/patch/hda1.tgz");
    EXPECT_EQ(move_or_extract("/patch", "/volume1", sizes(1200), 0), 0);
    EXPECT_TRUE(sb().read("/volume1/KestUpgrade.tar.gz") == archive);
    // The move consumes the source archive.
    EXPECT_FALSE(sb().exists("/patch/hda1.tgz"));
    EXPECT_TRUE(was_logged(sb(), "patch_move_or_extract:N Move hda1.tgz to KestUpgrade.tar.gz"));
}

// Extraction needs extract + packages + indexdb + 10240 KB to be no more than free space. Failing
// that check, or giving a sum of zero or below, selects a move, and every case still returns 0.
TEST_F(Archive, FreeSpaceDecidesBetweenMoveAndExtraction) {
    sb().tmpfs("/volume1", 32u << 20);
    const long long room = free_kb("/volume1");
    ASSERT_GT(room, 10240);
    // In the short case, need is room - 10240 - 300 + 1 + 200 + 100 = room - 10239. Adding 10240
    // gives room + 1, which is the Require figure the log must show.
    const std::string require = std::to_string(room - 10240 + 1 + 10240);
    struct Case {
        const char *what;
        UPDT_PATCH_VERSION v;
        bool extracted;
        std::string log;
    };
    // In the first case, need + 10240 equals room exactly, so equality still extracts. The last
    // two cases log the summed size: 0, and -5000 + 100 = -4900.
    const Case cases[] = {
        {"room for need + 10 MB", sizes(room - 10240 - 300, 200, 100), true, ""},
        {"one KB short", sizes(room - 10240 - 300 + 1, 200, 100), false,
         "patch_move_or_extract:N Require " + require + " KB > free space " + std::to_string(room) + " KB"},
        {"no sizes", sizes(0, 0, 0), false, "patch_move_or_extract:N Bad parameters 0"},
        {"sizes below zero", sizes(-5000, 100, 0), false, "patch_move_or_extract:N Bad parameters -4900"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The archive is rebuilt each pass because a move takes hda1.tgz away. The outputs are
        // removed afterwards so every case sees the same free space.
        const std::string tar = make_archive("/patch", {"etc/numbers:100"});
        const std::string archive = sb().read("/patch/hda1.tgz");
        EXPECT_EQ(move_or_extract("/patch", "/volume1", c.v, 0), 0);
        if (c.extracted) {
            EXPECT_TRUE(sb().read("/volume1/KestUpgrade.tar") == tar);
            EXPECT_FALSE(sb().exists("/volume1/KestUpgrade.tar.gz"));
            sb().remove("/volume1/KestUpgrade.tar");
        } else {
            EXPECT_TRUE(sb().read("/volume1/KestUpgrade.tar.gz") == archive);
            EXPECT_FALSE(sb().exists("/volume1/KestUpgrade.tar"));
            sb().remove("/volume1/KestUpgrade.tar.gz");
        }
        if (!c.log.empty()) {
            EXPECT_TRUE(was_logged(sb(), c.log)) << ::testing::PrintToString(logged(sb()));
        }
    }

    // A volume that cannot be measured gets the archive moved, and there
    // the move fails.
    make_archive("/patch", {"etc/numbers:100"});
    // statfs on a missing volume fails and is logged. The step then falls back to mv, which fails
    // in turn, so the call returns -1 and the source stays.
    EXPECT_EQ(move_or_extract("/patch", "/volume9", sizes(10), 0), -1);
    EXPECT_TRUE(was_logged(sb(), "patch_move_or_extract:N Failed to statfs /volume9 [No such file or directory]"));
    EXPECT_TRUE(was_logged(sb(), "patch_move_or_extract:N UPDTExecute(/bin/mv -f '/patch/hda1.tgz' "
                                 "/volume9/KestUpgrade.tar.gz) fail."));
    EXPECT_TRUE(sb().exists("/patch/hda1.tgz"));
}

// Without hda1.tgz, xz is never run. Packages and index are still moved and progress is set to
// "C:70:", even with decompress 1.
TEST_F(Archive, PatchWithoutArchiveStillMovesPackagesAndIndex) {
    sb().tmpfs("/volume1", 8u << 20);
    sb().write("/patch/packages/Pkg.spk", "package");
    sb().write("/patch/indexdb.tgz", "index");
    EXPECT_EQ(move_or_extract("/patch", "/volume1", sizes(100), 1), 0);
    EXPECT_EQ(sb().read("/volume1/KestUpgradePackages/Pkg.spk"), "package");
    EXPECT_EQ(sb().read("/volume1/KestUpgradeIndexdb.tgz"), "index");
    EXPECT_EQ(sb().read(UPDT_PROGRESS_FILE), "C:70:      ");
    EXPECT_TRUE(sb().calls("/usr/bin/xz").empty());

    // A failed package move is logged and the step goes on.
    sb().write("/patch/packages/Pkg.spk", "package");
    sb().write("/patch/indexdb.tgz", "index 2");
    // A plain file where the packages directory should go makes the mv fail. That failure is only
    // logged: the call returns 0 and the newer index still replaces the old one.
    sb().run({"/bin/rm", "-rf", "/volume1/KestUpgradePackages"});
    sb().write("/volume1/KestUpgradePackages", "a file in the way");
    EXPECT_EQ(move_or_extract("/patch", "/volume1", sizes(100), 1), 0);
    EXPECT_TRUE(was_logged(sb(), "patch_move_or_extract:N mv packages to /volume1/KestUpgradePackages fail."));
    EXPECT_EQ(sb().read("/volume1/KestUpgradeIndexdb.tgz"), "index 2");
}

// With the group-install lock present, the tools and the dm-mod module are unpacked from the new
// tar into the volume root. Other members such as etc/x are not, and KestUpgrade.tar stays.
TEST_F(Archive, GroupInstallUnpacksItsToolsFromTheNewArchive) {
    sb().tmpfs("/volume1", 16u << 20);
    sb().write(UPDT_GROUP_INSTALL_LOCK, "");
    make_archive("/patch", {"sbin/lvm:10", "usr/kest/bin/spacetool:20", "lib/modules/dm-mod.ko:30", "etc/x:5"});
    EXPECT_EQ(move_or_extract("/patch", "/volume1", sizes(100), 1), 0);
    EXPECT_TRUE(was_logged(sb(), "patch_move_or_extract:N Get tools for group install"));
    EXPECT_TRUE(sb().exists("/volume1/sbin/lvm"));
    EXPECT_TRUE(sb().exists("/volume1/usr/kest/bin/spacetool"));
    EXPECT_TRUE(sb().exists("/volume1/lib/modules/dm-mod.ko"));
    EXPECT_FALSE(sb().exists("/volume1/etc/x"));
    EXPECT_TRUE(sb().exists("/volume1/KestUpgrade.tar"));
    sb().run({"/bin/rm", "-rf", "/volume1/sbin", "/volume1/usr", "/volume1/lib", "/volume1/KestUpgrade.tar"});

    // The module is optional; the tools are not.
    make_archive("/patch", {"sbin/lvm:10", "usr/kest/bin/spacetool:20"});
    EXPECT_EQ(move_or_extract("/patch", "/volume1", sizes(100), 1), 0);
    make_archive("/patch", {"usr/kest/bin/spacetool:20"});
    // Without sbin/lvm the tar command fails, the call returns -1 and every output is removed. The
    // logged command names only the two tools.
    EXPECT_EQ(move_or_extract("/patch", "/volume1", sizes(100), 1), -1);
    EXPECT_TRUE(was_logged(sb(), "patch_move_or_extract:N UPDTExecute(/bin/tar -xf /volume1/KestUpgrade.tar -C /volume1 "
                                 "sbin/lvm usr/kest/bin/spacetool) fail."));
    no_outputs_on("/volume1");
}

// A null directory still removes the stale partial tar before returning -1. A null version or
// volume also returns -1.
TEST_F(Archive, MissingArgumentsOnlyCleanUp) {
    sb().tmpfs("/volume1", 8u << 20);
    sb().write("/volume1/KestUpgrade.tar", "partial");
    const UPDT_PATCH_VERSION v = sizes(1);
    EXPECT_EQ(sb().call([&] { return UPDTPatchMoveOrExtract(nullptr, "/volume1", &v, 0); }).value, -1);
    no_outputs_on("/volume1");
    EXPECT_EQ(sb().call([&] { return UPDTPatchMoveOrExtract("/patch", "/volume1", nullptr, 0); }).value, -1);
    EXPECT_EQ(sb().call([&] { return UPDTPatchMoveOrExtract("/patch", nullptr, &v, 0); }).value, -1);
}

// The names come back in 64-byte NUL-padded slots: six slots fill 384 bytes, and the next byte
// must keep its 'x'. Failure codes 10+i and 20+i point at the slot whose name or padding differs.
TEST_F(Archive, SystemPatchFileListComesInSlots) {
    auto r = sb().call([] {
        char buf[1024];
        std::memset(buf, 'x', sizeof buf);
        int count = 0;
        if (KESTSystemPatchFileGet(buf, sizeof buf, &count) != 0 || count != 6) return 1;
        const char *names[] = {"zImage", "rd.gz", "grub_cksum.kest", "updater", "VERSION", "bios.ROM"};
        for (int i = 0; i < 6; ++i) {
            const char *slot = buf + 64 * i;
            if (std::strcmp(slot, names[i]) != 0) return 10 + i;
            for (std::size_t k = std::strlen(names[i]); k < 64; ++k)
                if (slot[k] != '\0') return 20 + i;
        }
        if (buf[384] != 'x') return 2;  // nothing beyond the slots
        // A smaller buffer gets what fits and only its whole slots are counted.
        std::memset(buf, 'x', sizeof buf);
        // With 100 bytes, the first slot is whole and "rd.gz" still lands in the partial second
        // slot. Only the one whole slot is counted, and byte 100 is untouched.
        if (KESTSystemPatchFileGet(buf, 100, &count) != 0 || count != 1) return 3;
        if (std::strcmp(buf, "zImage") != 0 || std::strcmp(buf + 64, "rd.gz") != 0 || buf[100] != 'x') return 4;
        // A zero size, a null buffer and a null count each return -1 and log "parameter cannot be
        // NULL", which is why three such log entries are expected.
        if (KESTSystemPatchFileGet(buf, 0, &count) != -1 || KESTSystemPatchFileGet(nullptr, 10, &count) != -1 ||
            KESTSystemPatchFileGet(buf, 10, nullptr) != -1)
            return 5;
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(logged_with(sb(), "parameter cannot be NULL").size(), 3u);
}

// A system partition /dev/sda1 and the boot images in the updater directory.
class MigrationCopy : public Archive {
protected:
    // Stops early if the base setup failed fatally. Otherwise it turns RAID support off, records
    // umount calls, and writes each of the six images as "image <name>" so the copies can be
    // checked by content.
    void prepare_sandbox() override {
        Archive::prepare_sandbox();
        if (HasFatalFailure()) return;
        raid_support(sb(), false);
        recorded_umount(sb());
        for (const char *f : {"zImage", "rd.gz", "grub_cksum.kest", "updater", "VERSION", "bios.ROM"})
            sb().write(std::string(kDir) + "/" + f, std::string("image ") + f);
    }

    int copy() { return sb().call([] { return UPDTSystemMigrationCopy(kDir); }).value; }

    // Whether the copy succeeded or failed, the last umount must be "-f /tmpRoot", and nothing may
    // remain mounted there.
    void unmounted_at_the_end() {
        auto calls = sb().calls("/bin/umount");
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().argv, (std::vector<std::string>{"/bin/umount", "-f", "/tmpRoot"}));
        EXPECT_FALSE(mounted(sb(), "/tmpRoot"));
    }

    static constexpr const char *kDir = "/volume1/upd@te";
};

// The stale file shows that /.kest/patch on the partition is replaced rather than merged into.
TEST_F(MigrationCopy, BootImagesLandInTheInstalledRoot) {
    sb().ext2("/dev/sda1", 8u << 20);
    sb().image_write("/dev/sda1", "/.kest/patch/stale", "from an earlier update");
    EXPECT_EQ(copy(), 0);
    for (const char *f : {"zImage", "rd.gz", "grub_cksum.kest", "updater", "VERSION", "bios.ROM"})
        EXPECT_EQ(sb().image_read("/dev/sda1", std::string("/.kest/patch/") + f), std::string("image ") + f);
    EXPECT_FALSE(sb().image_exists("/dev/sda1", "/.kest/patch/stale"));
    EXPECT_TRUE(was_logged(sb(), "system_migration_copy:N successfully backup image for System Migration in path "
                                 "(/tmpRoot/.kest/patch)."));
    EXPECT_TRUE(logged_with(sb(), "not enough space").empty());
    unmounted_at_the_end();
}

// The images are copied in order, so the five before bios.ROM are already on the partition when
// its stat fails. The call still returns -1 and unmounts.
TEST_F(MigrationCopy, MissingBiosImageFailsAfterTheFirstFive) {
    sb().ext2("/dev/sda1", 8u << 20);
    sb().remove(std::string(kDir) + "/bios.ROM");
    EXPECT_EQ(copy(), -1);
    EXPECT_TRUE(was_logged(sb(), "system_migration_copy:N can't stat file /volume1/upd@te/bios.ROM"));
    EXPECT_TRUE(was_logged(sb(), "system_migration_copy:N fail to backup image files. file(/volume1/upd@te/bios.ROM), "
                                 "to path(/tmpRoot/.kest/patch), WEXITSTATUS()=1"));
    EXPECT_TRUE(was_logged(sb(), "system_migration_copy:N fail to back up image to /tmpRoot/.kest/patch"));
    for (const char *f : {"zImage", "rd.gz", "grub_cksum.kest", "updater", "VERSION"})
        EXPECT_TRUE(sb().image_exists("/dev/sda1", std::string("/.kest/patch/") + f)) << f;
    unmounted_at_the_end();
}

// A 2 MB zImage on a 1 MB partition gets "not enough space" logged, yet the copy is still tried
// and fails exactly once, for zImage.
TEST_F(MigrationCopy, TooLittleRoomIsLoggedAndTheCopyTried) {
    sb().ext2("/dev/sda1", 1u << 20);
    sb().write(std::string(kDir) + "/zImage", std::string(2u << 20, 'k'));
    EXPECT_EQ(copy(), -1);
    EXPECT_TRUE(was_logged(sb(), "system_migration_copy:N not enough space."));
    EXPECT_EQ(logged_with(sb(), "fail to backup image files. file(/volume1/upd@te/zImage)").size(), 1u);
    unmounted_at_the_end();
}

// No /dev/sda1 is created, so the mount fails and no image copy is attempted. The umount is still
// called.
TEST_F(MigrationCopy, NoSystemPartitionNoCopy) {
    EXPECT_EQ(copy(), -1);
    EXPECT_TRUE(was_logged(sb(), "system_migration_copy:N fail to mount root partition at /tmpRoot"));
    EXPECT_TRUE(logged_with(sb(), "backup image").empty());
    unmounted_at_the_end();
}
