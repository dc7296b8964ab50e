// The patch and system analysis on an appliance root: version files, the
// version rules, the system partition's capacity, the data volumes and the
// installed system of a network installation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis_fixture.hpp"
#include "kestfs.h"
#include "updt.h"

using kest::appliance::SandboxTest;
using kest::appliance::StandIn;
using namespace kest::updt::testing;

namespace {

// What a call handed back through a file: its result, error number and the
// record's fields, space-separated.
std::string fields_of(const UPDT_PATCH_VERSION &v) {
    // Fields go out in record order, so the valid patch case reads "kest_x86_q4 6 123 0 25556 623
    // 5000000000 1024 16": version 623 comes from major 6 times 100 plus minor 123 mod 100, and
    // the phase "beta" shows as 0.
    std::ostringstream s;
    s << v.unique << ' ' << v.major << ' ' << v.minor << ' ' << v.buildphase << ' ' << v.buildnumber << ' '
      << v.version << ' ' << v.extractsize << ' ' << v.packageextractsize << ' ' << v.indexdbextractsize;
    return s.str();
}

// The order differs from the patch record: version comes before build number and phase comes last,
// which is why a running 6.2 system reads "kest_x86_q4 6 2 602 25556 0".
std::string fields_of(const UPDT_SYSTEM_VERSION &v) {
    std::ostringstream s;
    s << v.unique << ' ' << v.major << ' ' << v.minor << ' ' << v.version << ' ' << v.buildnumber << ' '
      << v.buildphase;
    return s.str();
}

// A sandboxed call returns only an int, so any text comes back through this file, which outcome
// reads from the sandbox. Each write replaces what an earlier call left there.
void hand_back(const std::string &text) {
    std::ofstream("/tmp/handed-back") << text;
}

// Runs the analysis functions inside the sandbox and turns what they return and hand back into
// values the tests compare.
class Analysis : public SandboxTest {
protected:
    struct Outcome {
        int rc = 0;
        std::string text;  // "<error> <fields>"
    };

    // The text is empty only when no call has written the hand-back file yet. A failed run is
    // reported here with its stderr, but its value is still returned for the caller's own checks.
    Outcome outcome(kest::appliance::RunResult r) {
        EXPECT_TRUE(r.exited) << r.err;
        return {r.value, sb().exists("/tmp/handed-back") ? sb().read("/tmp/handed-back") : ""};
    }

    // err starts at -1, so a success that leaves it untouched reads "-1 <fields>". A failure hands
    // back only the error number, such as "7", because the record may be partly filled.
    Outcome patch_version(const std::string &dir) {
        return outcome(sb().call([&] {
            UPDT_PATCH_VERSION v{};
            int err = -1;
            int rc = UPDTPatchVersionGet(dir.c_str(), &v, &err);
            hand_back(std::to_string(err) + (rc == 0 ? " " + fields_of(v) : ""));
            return rc;
        }));
    }

    // Built the same way as patch_version: "-1" followed by the fields on success, and the bare
    // error number on failure.
    Outcome system_version(const std::string &root) {
        return outcome(sb().call([&] {
            UPDT_SYSTEM_VERSION v{};
            int err = -1;
            int rc = UPDTSystemVersionGet(root.c_str(), &v, &err);
            hand_back(std::to_string(err) + (rc == 0 ? " " + fields_of(v) : ""));
            return rc;
        }));
    }

    // CheckPackageSize run from the updater directory.
    Outcome analyse(int network, const std::string &dir = "/volume1/upd@te") {
        // -100 marks an updater directory that could not be entered, a value no expected result in
        // these tests uses. CheckPackageSize reads its files relative to the working directory,
        // which is why the chdir comes first.
        return outcome(sb().call([&] {
            if (::chdir(dir.c_str()) != 0) return -100;
            UPDT_PATCH_VERSION v{};
            int rc = CheckPackageSize(network, &v);
            // The fields are handed back whatever rc is, with no error number in front, unlike the
            // two version getters.
            hand_back(fields_of(v));
            return rc;
        }));
    }

    // Both files are read whole, and "" stands for a file that is absent. The history file only
    // grows, so callers compare its length before and after a call.
    std::string message() { return sb().exists(UPDT_MESSAGE_FILE) ? sb().read(UPDT_MESSAGE_FILE) : ""; }
    std::string history() { return sb().exists(UPDT_HISTORY_FILE) ? sb().read(UPDT_HISTORY_FILE) : ""; }
};

}  // namespace

// Each case writes /p/VERSION with its own text and mode, then checks the return, the handed-back
// text and, where given, one log line.
TEST_F(Analysis, PatchVersionFileIsReadAndJudged) {
    struct Case {
        const char *what;
        std::string text;
        mode_t mode;
        int rc;
        std::string handed;  // error number, then the fields on success
        std::string log;     // a line that must be logged ("" for none)
    };
    Version good;
    // The expected "0" in the valid case's fields relies on this phase.
    good.phase = "beta";  // a non-numeric phase reads as 0
    good.minor = "123";   // only minor mod 100 counts
    // The expected text shows 5000000000 intact, a number beyond the range of a 32-bit int.
    good.extract = "5000000000";
    Version long_major = good;
    long_major.major = "12345";
    Version build0 = good;
    build0.build = "0";
    Version v99 = good;
    v99.major = "0";
    v99.minor = "99";
    Version v100 = v99;
    v100.major = "1";
    v100.minor = "0";
    // The key is looked for after a newline so that it cannot match inside a longer key such as
    // packageextractsize. The first line has no newline before it, so the compare sets the start
    // to 0 for unique. The erase runs through the line's own newline, so no blank line is left
    // behind.
    auto without = [](const Version &v, const std::string &key) {
        std::string t = patch_version_text(v);
        auto at = t.find("\n" + key + "=") + 1;
        if (t.compare(0, key.size() + 1, key + "=") == 0) at = 0;
        return t.erase(at, t.find('\n', at) - at + 1);
    };
    // The last two rows fix the version boundary. Major 0, minor 99 gives version 99 and is
    // refused with 7. Major 1, minor 0 gives 100 and is accepted. The "build 0" log line shows the
    // order build, major, minor. Only "no unique" returns error 9.
    const Case cases[] = {
        {"valid", patch_version_text(good), 0644, 0, "-1 kest_x86_q4 6 123 0 25556 623 5000000000 1024 16", ""},
        {"owner cannot read", patch_version_text(good), 0200, -1, "7", "patch_version_get:N the file [/p/VERSION]"},
        {"owner read only", patch_version_text(good), 0400, 0, "-1 kest_x86_q4 6 123 0 25556 623 5000000000 1024 16", ""},
        {"empty", "", 0644, -1, "7", "patch_version_get:N the file [/p/VERSION]"},
        {"no unique", without(good, "unique"), 0644, -1, "9", ""},
        {"no major", without(good, "majorversion"), 0644, -1, "7", "patch_version_get:N Fail to read new major version"},
        {"major too long", patch_version_text(long_major), 0644, -1, "7",
         "patch_version_get:N Fail to read new major version"},
        {"no phase", without(good, "buildphase"), 0644, -1, "7", "patch_version_get:N Fail to read new build phase"},
        {"no build", without(good, "buildnumber"), 0644, -1, "7", "patch_version_get:N Fail to read new build number"},
        {"no extract size", without(good, "extractsize"), 0644, -1, "7", "patch_version_get:N Fail to get patch size"},
        {"no package size", without(good, "packageextractsize"), 0644, -1, "7",
         "patch_version_get:N Fail to get package size"},
        {"no indexdb size", without(good, "indexdbextractsize"), 0644, -1, "7",
         "patch_version_get:N Fail to get indexdb size"},
        {"build 0", patch_version_text(build0), 0644, -1, "7",
         "patch_version_get:N bad buildnumber or version of patch in [/p/VERSION]: 0, 6, 123"},
        {"version 99", patch_version_text(v99), 0644, -1, "7",
         "patch_version_get:N bad buildnumber or version of patch in [/p/VERSION]: 25556, 0, 99"},
        {"version 100", patch_version_text(v100), 0644, 0, "-1 kest_x86_q4 1 0 0 25556 100 5000000000 1024 16", ""},
    };
    // The log accumulates across cases, so a line that an earlier case logged would also satisfy a
    // later case's check. The "empty" case, for example, expects the same line as "owner cannot
    // read".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each write replaces the previous case's file and sets its mode. 0200 leaves the owner
        // unable to read it, while 0400 is still readable.
        sb().write("/p/VERSION", c.text, c.mode);
        Outcome o = patch_version("/p");
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.text, c.handed);
        if (!c.log.empty()) {
            EXPECT_TRUE(was_logged(sb(), c.log)) << ::testing::PrintToString(logged(sb()));
        }
    }
    // Neither a missing file nor a directory of that name is a version file.
    sb().remove("/p/VERSION");
    // With the file removed, the error is still 7, the same number as for an unreadable file.
    EXPECT_EQ(patch_version("/p").text, "7");
    sb().mkdir("/p/VERSION");
    EXPECT_EQ(patch_version("/p").text, "7");
    // Nor a link, even to a good one, nor a FIFO, which is never waited on.
    sb().remove("/p/VERSION");
    // This confirms the target on its own is a valid version file, so the refusal through the link
    // below comes from the link and not from its content.
    sb().write("/q/VERSION", patch_version_text(good));
    EXPECT_EQ(patch_version("/q").rc, 0);
    sb().symlink("/q/VERSION", "/p/VERSION");
    EXPECT_EQ(patch_version("/p").text, "7");
    sb().remove("/p/VERSION");
    // With no writer present, a blocking open for reading would never return. This check therefore
    // depends on the FIFO being refused before any such open.
    sb().mknod("/p/VERSION", S_IFIFO | 0644, 0);
    EXPECT_EQ(patch_version("/p").text, "7");
    // The missing unique is the one failure without a line of its own.
    EXPECT_TRUE(logged_with(sb(), "unique").empty());
}

// The version and kestinfo files are read below the given root. The log lines show each path as
// root, a slash, then the absolute path, for example "///etc.defaults/VERSION" for root "/".
TEST_F(Analysis, InstalledSystemVersionIsReadBelowItsRoot) {
    Version sys;
    sys.phase = "rc";
    write_system(sb(), sys);
    // Version 602 is 6*100 + 2, and the phase "rc" reads as 0.
    EXPECT_EQ(system_version("/").text, "-1 kest_x86_q4 6 2 602 25556 0");
    write_system(sb(), sys, "/tmpRoot");
    EXPECT_EQ(system_version("/tmpRoot").text, "-1 kest_x86_q4 6 2 602 25556 0");

    // With buildphase missing, error 6 comes back with no fields, since the call failed.
    sb().write("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"2\"\nbuildnumber=\"25556\"\n");
    Outcome o = system_version("/");
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.text, "6");
    EXPECT_TRUE(was_logged(sb(), "system_version_get:N fail to read buildphase in ///etc.defaults/VERSION")) << ::testing::PrintToString(logged(sb()));
    // Each missing key is named in its own words.
    for (const auto &[key, words] : std::vector<std::pair<std::string, std::string>>{
             {"majorversion", "major version"}, {"minorversion", "minor version"}, {"buildnumber", "buildnumber"}}) {
        // Each pass starts from a complete file and erases one key's whole line, newline included.
        // The majorversion key sits at offset 0, where find still locates it.
        std::string text = "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"25556\"\n";
        const std::size_t at = text.find(key + "=");
        text.erase(at, text.find('\n', at) + 1 - at);
        sb().write("/etc.defaults/VERSION", text);
        EXPECT_EQ(system_version("/").text, "6") << key;
        EXPECT_TRUE(was_logged(sb(), "system_version_get:N fail to read " + words + " in ///etc.defaults/VERSION")) << key;
    }

    // A system at 0.99 has version 99, below the 100 the version rule needs. The log names the
    // build, major and minor, in that order.
    Version old = sys;
    old.major = "0";
    old.minor = "99";
    write_system(sb(), old);
    EXPECT_EQ(system_version("/").text, "6");
    EXPECT_TRUE(was_logged(sb(), "system_version_get:N bad buildnumber or version of system in [/]: 25556, 0, 99"));

    // The root "/" still holds the 0.99 VERSION that gave error 6 just above. Getting 8 here shows
    // the failure to read the unique value in kestinfo.conf wins over the version refusal. The
    // /tmpRoot VERSION is still the valid one written earlier.
    sb().write("/etc.defaults/kestinfo.conf", "support_raid=\"yes\"\n");
    EXPECT_EQ(system_version("/").text, "8");
    sb().write("/tmpRoot/etc.defaults/kestinfo.conf", "");
    EXPECT_EQ(system_version("/tmpRoot").text, "8");
    EXPECT_TRUE(was_logged(sb(), "system_version_get:N fail to read company in /tmpRoot//etc.defaults/kestinfo.conf"));
    EXPECT_TRUE(was_logged(sb(), "system_version_get:N fail to read company in ///etc.defaults/kestinfo.conf"));
}

// Each case builds both records directly and calls the version check. It then compares the encoded
// result, the extramsg file, one log line and what was added to the history.
TEST_F(Analysis, VersionRulesDecideByMajorSystemVersionAndBuild) {
    struct Case {
        const char *what;
        int sys_major, sys_minor, sys_build, patch_major, patch_build;
        int network, same;
        int rc, error;
        const char *message;  // extramsg, or "" for none
        const char *log;
    };
    // The rows show these rules. Major 1 on either side gives 13. A system at 2.0 is told to reach
    // 2.2 first, 2.1 up to 3.99 to reach 4.0 first, and 4.0 passes. A network install waives the
    // 2.0 rule. A same build fails with 10 unless both network and same are set, and an older
    // build fails even then.
    const Case cases[] = {
        {"system major 1", 1, 50, 900, 6, 25556, 0, 0, -1, 13, "", "orgMajorVersion=1, patch version: 6"},
        {"patch major 1", 6, 2, 900, 1, 25556, 0, 0, -1, 13, "", "orgMajorVersion=6, patch version: 1"},
        {"system 2.0", 2, 0, 900, 6, 25556, 0, 0, -1, 20, "Please upgrade to KOS 2.2 first.", "orgKOSVersion=200"},
        {"system 2.1", 2, 1, 900, 6, 25556, 0, 0, -1, 20, "Please upgrade to KOS 4.0 first.", "orgKOSVersion=201"},
        {"system 3.99", 3, 99, 900, 6, 25556, 0, 0, -1, 20, "Please upgrade to KOS 4.0 first.", "orgKOSVersion=399"},
        {"system 4.0", 4, 0, 900, 6, 25556, 0, 0, 0, 0, "", "orgBuildNumber = 900, newBuildNumber=25556"},
        {"system 2.0, network install", 2, 0, 900, 6, 25556, 1, 0, 0, 0, "",
         "orgBuildNumber = 900, newBuildNumber=25556"},
        {"same build", 6, 2, 25556, 6, 25556, 0, 0, -1, 10, "", "orgBuildNumber = 25556, newBuildNumber=25556"},
        {"same build allowed", 6, 2, 25556, 6, 25556, 1, 1, 0, 0, "", "orgBuildNumber = 25556, newBuildNumber=25556"},
        {"older build allowed", 6, 2, 25557, 6, 25556, 1, 1, -1, 10, "",
         "orgBuildNumber = 25557, newBuildNumber=25556"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (sb().exists(UPDT_MESSAGE_FILE)) sb().remove(UPDT_MESSAGE_FILE);
        const std::string history_before = history();
        auto r = sb().call([&] {
            // The initializer follows the record's field order: unique, major, minor, version,
            // build, phase. Version is derived as in the files, so 3.99 gives 399, matching the
            // "orgKOSVersion=399" line. Phase 3 shows up as the third part of the history's "from"
            // version.
            UPDT_SYSTEM_VERSION s{"kest_x86_q4", c.sys_major, c.sys_minor, c.sys_major * 100 + c.sys_minor % 100,
                                  c.sys_build, 3};
            // The patch is always minor 2, phase 0, with version major*100+2 and sizes of 1.
            UPDT_PATCH_VERSION p{"kest_x86_q4", c.patch_major, 2, 0, c.patch_build, c.patch_major * 100 + 2,
                                 1, 1, 1};
            int err = 0;
            int rc = UPDTVersionCheck(&s, &p, c.network, c.same, &err);
            // Both numbers are packed into one int. Success returns err, so an untouched 0 is
            // expected. A refusal with rc -1 and err 20 gives -1*100 - 20 = -120, which matches
            // -100 - c.error.
            return rc == 0 ? err : rc * 100 - err;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, c.rc == 0 ? 0 : -100 - c.error);
        // A message is written as one extramsg="..." line, and the file stays absent when there is
        // none.
        EXPECT_EQ(message(), *c.message ? "extramsg=\"" + std::string(c.message) + "\"\n" : "");
        EXPECT_TRUE(was_logged(sb(), std::string("version_check:N ") + c.log))
            << ::testing::PrintToString(logged(sb()));
        // Only the part appended during this case is inspected, so history from earlier cases
        // cannot satisfy or break the check.
        const std::string added = history().substr(history_before.size());
        if (c.rc == 0) {
            const std::string want = "\tUpgrade from version " + std::to_string(c.sys_major) + "." +
                                     std::to_string(c.sys_minor) + ".3." + std::to_string(c.sys_build) +
                                     " to version " + std::to_string(c.patch_major) + ".2.0." +
                                     std::to_string(c.patch_build) + "\n";
            EXPECT_NE(added.find(want), std::string::npos) << added;
        } else {
            EXPECT_EQ(added, "");
        }
    }
}

// With RAID support the size comes from /dev/md0 by ioctl. A result of 1 means the extract size in
// KB plus a 10240 KB margin fits, and 0 means it does not or cannot be measured.
TEST_F(Analysis, RaidSystemPartitionIsMeasuredOnMd0) {
    raid_support(sb(), true);
    auto check = [&](long long extract) {
        auto r = sb().call([extract] { return UPDTSysPartitionSpaceCheck(extract); });
        EXPECT_TRUE(r.exited);
        return r.value;
    };
    // No md0: nothing to measure.
    EXPECT_EQ(check(0), 0);
    EXPECT_TRUE(was_logged(sb(), "sys_partition_space_check:N Failed to open [/dev/md0]"));
    // A character device opens, but the block-size ioctl fails on it, so the second failure path
    // is reached.
    sb().mknod("/dev/md0", S_IFCHR | 0600, makedev(1, 3));
    EXPECT_EQ(check(0), 0);
    EXPECT_TRUE(was_logged(sb(), "sys_partition_space_check:N Failed to ioctl get size [BLKGETSIZE64]"));
    sb().remove("/dev/md0");

    // 16 MB is 16384 KB. An extract of 6144 KB plus the 10240 KB margin lands exactly on 16384 and
    // passes, while one KB more is refused and logged as "16384 < 16385".
    sb().ext2("/dev/md0", 16u << 20);  // 16384 KB
    EXPECT_EQ(check(16384 - 10240), 1);
    EXPECT_EQ(check(16384 - 10240 + 1), 0);
    EXPECT_TRUE(was_logged(sb(), "sys_partition_space_check:N System Partition is not sufficient. (16384 < 16385)"));
    // A size with no room to add the margin to has no room at all.
    EXPECT_EQ(check(std::numeric_limits<long long>::max() - 10239), 0);
    EXPECT_EQ(check(std::numeric_limits<long long>::max()), 0);
    EXPECT_TRUE(was_logged(
        sb(), "sys_partition_space_check:N System Partition is not sufficient. (16384 < 9223372036854775807)"));
    // The partition tool is never asked in the RAID case.
    EXPECT_TRUE(sb().calls("/sbin/sfdisk").empty());
}

// Without RAID, the capacity comes from sfdisk's sector count for /dev/hda1. Half the sector count
// gives KB, rounded down, so 4980736 and 4980737 sectors both give 2490368 KB.
TEST_F(Analysis, PlainSystemPartitionIsPartitionOneOfHda) {
    raid_support(sb(), false);
    struct Case {
        const char *what;
        long long p1_sectors, p3_start;
        long long capacity;  // KB
        const char *log;     // "" for none
    };
    // The old layout sizes, 273042 and 530082 sectors, get a capacity of 361431 KB only when
    // partition 3 starts at 1333332 or later. When it starts one sector earlier, the plain half,
    // 265041 KB, applies and a line is logged.
    const Case cases[] = {
        {"old layout, small", 273042, 1333332, 361431, ""},
        {"old layout, large", 530082, 4000000, 361431, ""},
        {"partition 3 not movable", 530082, 1333331, 265041,
         "sys_partition_is_old_layout:N System Partition is not resizeable. (1333331)"},
        {"current layout", 4980736, 9000000, 2490368, ""},
        {"odd sector count", 4980737, 9000000, 2490368, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hda_partitions(sb(), c.p1_sectors, c.p3_start);
        auto r = sb().call([&] {
            // At exactly the capacity the first call passes with 1, and one KB more fails with 0,
            // so every case encodes to 10.
            return UPDTSysPartitionSpaceCheck(c.capacity - 10240) * 10 +
                   UPDTSysPartitionSpaceCheck(c.capacity - 10240 + 1);
        });
        EXPECT_EQ(r.value, 10);
        EXPECT_TRUE(was_logged(sb(), "sys_partition_space_check:N System Partition is not sufficient. (" +
                                         std::to_string(c.capacity) + " < " + std::to_string(c.capacity + 1) + ")"));
        if (*c.log) {
            EXPECT_TRUE(was_logged(sb(), c.log));
        }
    }
    auto calls = sb().calls("/sbin/sfdisk");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/sbin/sfdisk", "-l", "-uS", "-N1", "/dev/hda"}));

    // The old-layout rule on its own: partition 3 unreadable, or sizes that
    // are not the old ones.
    auto old_layout = [&](long long sectors) { return sb().call([=] { return UPDTSysPartitionIsOldLayout(sectors); }).value; };
    EXPECT_EQ(old_layout(273042), 1);
    EXPECT_EQ(old_layout(273043), 0);
    // A tool that exits 1 makes both partitions unreadable. The old-layout check then answers 0,
    // and the space check refuses even an extract of 0.
    StandIn failing;
    failing.exit_code = 1;
    sb().standin("/sbin/sfdisk", failing);
    EXPECT_EQ(old_layout(273042), 0);
    EXPECT_TRUE(was_logged(sb(), "sys_partition_is_old_layout:N RCPartitionConfigs(/dev/hda3) failed"));
    EXPECT_EQ(sb().call([] { return UPDTSysPartitionSpaceCheck(0); }).value, 0);
    EXPECT_TRUE(was_logged(sb(), "sys_partition_space_check:N RCPartitionConfigs(/dev/hda1) failed"));
}

// A running system, a patch for it on /volume1 and a RAID system partition
// of 64 MB.
class PackageCheck : public Analysis {
protected:
    // The fixture stops here if the base setup already failed fatally. Otherwise it sets up a
    // running build 25000 with phase 0, RAID, a 64 MB md0 (65536 KB) and an umount whose calls are
    // recorded.
    void prepare_sandbox() override {
        Analysis::prepare_sandbox();
        if (HasFatalFailure()) return;
        Version running;
        running.build = "25000";
        write_system(sb(), running);
        raid_support(sb(), true);
        sb().ext2("/dev/md0", 64u << 20);
        recorded_umount(sb());
    }

    // The size is in bytes, given to a tmpfs mounted at path.
    void volume(const std::string &path, std::size_t bytes) { sb().tmpfs(path, bytes); }

    void patch(const Version &v, const std::string &dir = "/volume1/upd@te") {
        sb().write(dir + "/VERSION", patch_version_text(v));
    }

    // The sandboxed call returns an int, so the KB figure is narrowed to int. The small volumes
    // here fit.
    long long free_kb(const std::string &path) {
        return sb().call([&] { return static_cast<int>(KESTFSGetFSAvailSize(path.c_str()) / 1024); }).value;
    }

    // Every run ends with the unmount of /tmpRoot.
    void unmounted_at_the_end() {
        auto calls = sb().calls("/bin/umount");
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().argv, (std::vector<std::string>{"/bin/umount", "-f", "/tmpRoot"}));
        EXPECT_FALSE(mounted(sb(), "/tmpRoot"));
    }
};

// A package size of 2048 KB needs 4096 KB on a 32 MB volume, so the check passes. The history
// records the step from the fixture's 6.2.0.25000 to the patch's 6.2.0.25556.
TEST_F(PackageCheck, AcceptedPatchFillsTheRecordAndLogsTheScan) {
    volume("/volume1", 32u << 20);
    Version v;
    v.package = "2048";
    patch(v);
    Outcome o = analyse(0);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.text, "kest_x86_q4 6 2 0 25556 602 1024 2048 16");
    EXPECT_TRUE(was_logged(sb(), "check_package_size:N [CheckPackageSize] Find [1] internal volume, external volume count= [0]"));
    EXPECT_TRUE(was_logged(sb(), "check_package_size:N CheckPackageSize, err=0"));
    EXPECT_NE(history().find("\tUpgrade from version 6.2.0.25000 to version 6.2.0.25556\n"), std::string::npos);
    EXPECT_EQ(message(), "");
    unmounted_at_the_end();
}

TEST_F(PackageCheck, RefusalsEndTheAnalysisWithTheirNumber) {
    volume("/volume1", 32u << 20);
    struct Case {
        const char *what;
        Version patch;
        int rc;
        const char *message;
        const char *log;
    };
    Version other_model, same_build, huge_system, negative_packages;
    other_model.unique = "kest_x86_other";
    same_build.build = "25000";
    // 64*1024 - 10240 + 1 = 55297 KB, which with the margin needs 65537 KB of md0's 65536.
    huge_system.extract = std::to_string(64 * 1024 - 10240 + 1);
    negative_packages.package = "-1";
    // Each refusal returns its own number: 12 for another model, 10 for the same build, 16 for
    // lack of room, and 7 for bad sizes. Only the lack of room writes a message.
    const Case cases[] = {
        {"other model", other_model, 12, "", "check_package_size:N Org Unique = [kest_x86_q4], New Unique=[kest_x86_other]"},
        {"same build", same_build, 10, "", "version_check:N orgBuildNumber = 25000, newBuildNumber=25000"},
        {"system partition too small", huge_system, 16,
         "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory "
         "default.",
         "sys_partition_space_check:N System Partition is not sufficient. (65536 < 65537)"},
        // Would be room enough on any volume.
        {"negative package size", negative_packages, 7, "", "check_package_size:N bad parameters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (sb().exists(UPDT_MESSAGE_FILE)) sb().remove(UPDT_MESSAGE_FILE);
        patch(c.patch);
        EXPECT_EQ(analyse(0).rc, c.rc);
        EXPECT_EQ(message(), *c.message ? "extramsg=\"" + std::string(c.message) + "\"\n" : "");
        if (*c.log) {
            EXPECT_TRUE(was_logged(sb(), c.log)) << ::testing::PrintToString(logged(sb()));
        }
        unmounted_at_the_end();
    }
    // A file lacking unique gives 9, as in the version-file test, and a missing file gives 7.
    sb().write("/volume1/upd@te/VERSION", "majorversion=\"6\"\n");
    EXPECT_EQ(analyse(0).rc, 9);
    sb().remove("/volume1/upd@te/VERSION");
    EXPECT_EQ(analyse(0).rc, 7);
    // Neither scan nor result line for refusals before the volume check.
    EXPECT_TRUE(logged_with(sb(), "err=").empty());
}

// The patch is kept off /volume1, so its free space stays what free_kb measured. A package of P KB
// needs 2P KB free, and the need must stay below what is available.
TEST_F(PackageCheck, DataVolumeNeedsMoreThanTwiceThePackages) {
    volume("/volume1", 8u << 20);
    // More than 1000 KB free leaves room for the halved and doubled sizes below to differ.
    const long long avail = free_kb("/volume1");  // after the patch is written below
    ASSERT_GT(avail, 1000);
    struct Case {
        long long package;
        long long need;  // 2 x package, or the most a size can say
        int rc;
    };
    // Twice the largest size does not wrap round to a small need.
    const long long most = std::numeric_limits<long long>::max();
    // The cases are half the free space, which is refused, one less than half, which passes, and a
    // size whose double overflows, which is refused with its need capped at the largest long long.
    for (Case c : {Case{avail / 2, avail, 16}, Case{avail / 2 - 1, avail - 2, 0}, Case{most / 2 + 1, most, 16}}) {
        SCOPED_TRACE(c.package);
        if (sb().exists(UPDT_MESSAGE_FILE)) sb().remove(UPDT_MESSAGE_FILE);
        Version v;
        v.package = std::to_string(c.package);
        // The patch sits in a directory off the volume so as not to change
        // its free space.
        patch(v, "/upd@te");
        EXPECT_EQ(analyse(0, "/upd@te").rc, c.rc);
        // The MB figure is the need's whole MB plus one. A need of 8000 KB gives 8000/1024 = 7,
        // plus 1, printed as "8.00".
        char text[200];
        std::snprintf(text, sizeof text,
                      "extramsg=\"Insufficient capacity for update. Please make sure the volume has at least %.2f "
                      "MB available.\"\n",
                      static_cast<double>(c.need / 1024 + 1));
        EXPECT_EQ(message(), c.rc ? text : "");
        // The logged err is -1 on refusal and 0 on success, while the function's own result for
        // the refusal is 16.
        EXPECT_TRUE(was_logged(sb(), std::string("check_package_size:N CheckPackageSize, err=") + (c.rc ? "-1" : "0")));
    }
}

// 4096 KB of packages needs 8192 KB on an internal volume.
TEST_F(PackageCheck, OnlyInternalVolumesCount) {
    Version v;
    v.package = "4096";  // 8192 KB needed
    patch(v, "/upd@te");
    // External volumes only: nothing to judge, the check passes silently.
    volume("/volumeUSB1/usbshare", 1u << 20);
    volume("/volumeSATA1/satashare", 1u << 20);
    // With no volume taken as internal, there is nothing to judge: no message and no scan line.
    EXPECT_EQ(analyse(0, "/upd@te").rc, 0);
    EXPECT_EQ(message(), "");
    EXPECT_TRUE(logged_with(sb(), "internal volume").empty());

    // A small internal volume is not rescued by a large external one...
    volume("/volume1", 1u << 20);
    volume("/volumeUSB2", 64u << 20);
    // The logged counts are compared exactly as the code prints them for these four mounts.
    EXPECT_EQ(analyse(0, "/upd@te").rc, 16);
    EXPECT_TRUE(was_logged(sb(), "check_package_size:N [CheckPackageSize] Find [4] internal volume, external volume count= [3]"));
    // ...but a second internal one will do.
    volume("/volume2", 16u << 20);
    // One internal volume with enough room is enough for the check to pass.
    EXPECT_EQ(analyse(0, "/upd@te").rc, 0);
}

// In a network install the system on md0 is mounted at /tmpRoot and its version checked against
// the patch's 25556. The same build passes, and a newer installed build is refused with 10.
TEST_F(PackageCheck, NetworkInstallAlsoChecksTheSystemOnTheDisks) {
    volume("/volume1", 32u << 20);
    patch(Version{});
    struct Case {
        const char *what;
        std::string installed_build;  // "" for disks without a system
        int rc;
    };
    // /dev/md0 is both the measured system partition and the installed root.
    const Case cases[] = {
        {"same build", "25556", 0},
        {"newer build installed", "25600", 10},
        {"no system on the disks", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Files left on the image by an earlier case are emptied. In the case without a system,
        // the installed version then cannot be read, yet the analysis still passes.
        for (const char *f : {"/etc.defaults/VERSION", "/etc.defaults/kestinfo.conf"})
            if (sb().image_exists("/dev/md0", f)) sb().image_write("/dev/md0", f, "");
        if (!c.installed_build.empty()) {
            Version installed;
            installed.build = c.installed_build;
            sb().image_write("/dev/md0", "/etc.defaults/kestinfo.conf", "unique=\"kest_x86_q4\"\n");
            sb().image_write("/dev/md0", "/etc.defaults/VERSION",
                             "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"" +
                                 c.installed_build + "\"\n");
        }
        EXPECT_EQ(analyse(1).rc, c.rc);
        if (!c.installed_build.empty()) {
            EXPECT_TRUE(was_logged(sb(), "version_check:N orgBuildNumber = " + c.installed_build + ", newBuildNumber=25556"));
        }
        unmounted_at_the_end();
    }
}

TEST_F(PackageCheck, NetworkInstallEndsWhenTheInstalledRootCannotBeMounted) {
    volume("/volume1", 32u << 20);
    patch(Version{});
    // A file in the way of the mount point.
    sb().run({"/bin/sh", "-c", "echo bad > /tmpRoot"});
    EXPECT_EQ(analyse(1).rc, 5);
    EXPECT_TRUE(was_logged(sb(), "root_partition_mount:N fail to make directory :/tmpRoot"));
    EXPECT_TRUE(was_logged(sb(), "check_package_size:N fail to mount root partition at /tmpRoot"));
}

TEST_F(PackageCheck, EachPatchFileIsAPlainFileOfThePatchDirectory) {
    volume("/volume1", 32u << 20);
    const std::string dir = "/volume1/upd@te";
    patch(Version{}, dir);
    // Every file of the boot-file table, then those only some patches carry.
    std::vector<std::string> names;
    // The table must be filled before it is read, and it holds 8 boot files. Six optional names
    // are then added, making 14 names checked along with the packages directory.
    UPDTBootPatchInfoFill();
    int count = 0;
    const UPDT_PATCH_INFO *rows = UPDTBootPatchInfoGet(&count);
    for (int i = 0; i < count; ++i) names.emplace_back(rows[i].file);
    ASSERT_EQ(names.size(), 8u);
    for (const char *optional : {"bios.ROM", "bios_r2.ROM", "KestBootLoader.efi", "startup.nsh", "uboot_do_upd.sh",
                                 "indexdb.tgz"})
        names.emplace_back(optional);

    // Absent (left to the step that needs it), then present and plain.
    ASSERT_EQ(analyse(0).rc, 0);
    for (const std::string &name : names)
        if (name != "VERSION") sb().write(dir + "/" + name, "genuine " + name + "\n");
    sb().write(dir + "/packages/photo.spk", "package\n");
    sb().write("/volume1/elsewhere", "outside the patch\n");
    ASSERT_EQ(analyse(0).rc, 0);

    struct Kind {
        const char *what;
        std::function<void(const std::string &path)> plant;
    };
    const Kind kinds[] = {
        {"FIFO", [&](const std::string &p) { sb().mknod(p, S_IFIFO | 0644, 0); }},
        {"socket", [&](const std::string &p) { sb().mknod(p, S_IFSOCK | 0644, 0); }},
        {"device", [&](const std::string &p) { sb().mknod(p, S_IFCHR | 0644, makedev(1, 5)); }},
        {"link to /dev/zero", [&](const std::string &p) { sb().symlink("/dev/zero", p); }},
        {"link leaving the patch", [&](const std::string &p) { sb().symlink("../elsewhere", p); }},
        // Refused too: what it names may change after the check.
        {"link to a file of the patch", [&](const std::string &p) { sb().symlink("VERSION", p); }},
        {"dangling link", [&](const std::string &p) { sb().symlink("nothing", p); }},
        {"directory", [&](const std::string &p) { sb().mkdir(p); }},
    };
    // Puts the kind in place of the file, expects the refusal, puts the file
    // back.
    auto refused = [&](const std::string &name, const Kind &k) {
        SCOPED_TRACE(name + ": " + k.what);
        const std::string path = dir + "/" + name;
        const bool packages = name == "packages";
        const std::string genuine = packages ? "" : sb().read(path);
        if (packages) sb().remove(path + "/photo.spk");
        sb().remove(path);
        k.plant(path);
        const std::string history_before = history();
        EXPECT_EQ(analyse(0).rc, 7);
        EXPECT_TRUE(was_logged(sb(), "patch_files_check:N the file [" + path + "]"));
        EXPECT_EQ(message(), "");
        EXPECT_EQ(history(), history_before);  // ended before the version rules
        unmounted_at_the_end();
        sb().remove(path);
        if (packages)
            sb().write(path + "/photo.spk", "package\n");
        else
            sb().write(path, genuine);
    };
    // Every file is checked; every kind is refused, for a file and for the
    // packages (where a directory is what belongs).
    for (const std::string &name : names) refused(name, kinds[0]);
    for (const Kind &k : kinds) refused("rd.gz", k);
    for (const Kind &k : kinds)
        if (std::string(k.what) != "directory") refused("packages", k);
    // A plain file where the packages' directory belongs.
    sb().remove(dir + "/packages/photo.spk");
    sb().remove(dir + "/packages");
    // A regular file named packages is refused, while no packages entry at all passes.
    sb().write(dir + "/packages", "not a directory\n");
    EXPECT_EQ(analyse(0).rc, 7);
    sb().remove(dir + "/packages");
    EXPECT_EQ(analyse(0).rc, 0);
}

TEST_F(Analysis, RootPartitionMountReportsTheToolsExitCode) {
    // An 8 MB ext2 image with a marker file, whose content proves the mount shows this device.
    sb().ext2("/dev/sda1", 8u << 20);
    sb().image_write("/dev/sda1", "/marker", "installed root");
    auto mount = [&](const char *dev, const char *where) {
        return sb().call([=] { return UPDTRootPartitionMount(dev, where); }).value;
    };
    EXPECT_EQ(mount("/dev/sda1", "/tmpRoot"), 0);
    EXPECT_EQ(sb().read("/tmpRoot/marker"), "installed root");
    // Mounted already from that device: nothing is done.
    EXPECT_EQ(mount("/dev/sda1", "/tmpRoot"), 0);
    EXPECT_TRUE(was_logged(sb(), "root_partition_mount:N already mounted. dev=/dev/sda1, path=/tmpRoot"));
    EXPECT_EQ(sb().call([] { return UPDTUmount("/tmpRoot"); }).value, 0);
    EXPECT_FALSE(mounted(sb(), "/tmpRoot"));
    // A second unmount of a place no longer mounted returns nonzero.
    EXPECT_NE(sb().call([] { return UPDTUmount("/tmpRoot"); }).value, 0);

    // mount's own exit code: 32 for a device that holds no file system.
    sb().mknod("/dev/sdb1", S_IFCHR | 0600, makedev(1, 3));
    // The value passed on is mount's own exit code, 32 for a device that cannot be mounted.
    EXPECT_EQ(mount("/dev/sdb1", "/tmpRoot"), 32);
    EXPECT_TRUE(was_logged(sb(), "root_partition_mount:N mount root partition failed. devPath=/dev/sdb1, path=/tmpRoot"));
    sb().write("/file", "");
    // /file is a regular file, so the mount point below it cannot be created and 1 comes back.
    EXPECT_EQ(mount("/dev/sda1", "/file/root"), 1);
    EXPECT_TRUE(was_logged(sb(), "root_partition_mount:N fail to make directory :/file/root"));
}
