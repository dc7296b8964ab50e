// Whole updates with patches made to hurt: files that would block the
// updater or lead it outside the patch, a program path too long to keep and
// data volumes whose names a shell would take apart. The built updater runs
// in a sandboxed appliance under a time limit, so a run that would hang with
// the boot partition mounted fails in seconds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "update_fixture.hpp"

using kest::appliance::StandIn;
using namespace kest::updt::testing;

namespace {

const char kInstallFlag[] = "/proc/sys/kernel/kest_install_flag";
constexpr int kTimeLimitSeconds = 10;

std::string lines(const std::vector<File> &files) {
    std::string list;
    for (const File &f : files) list += file_line(f.name, f.content, 3);
    return list;
}

// An appliance with loop-backed boot and system partitions and a data
// volume, and a patch for it in /volume1/upd@te that would install.
class HostilePatch : public ProgramTest {
protected:
    const std::vector<File> old_ = {
        {"zImage", bytes(15000, 1)},         {"rd.gz", bytes(7000, 2)},
        {"vender", bytes(3000, 3)},          {"grub_cksum.kest", bytes(200, 4)},
        {"VERSION", system_version("25000")},
    };
    std::vector<File> new_;

    void prepare_sandbox() override {
        ProgramTest::prepare_sandbox();
        if (HasFatalFailure()) return;
        appliance_cksum(sb());
        StandIn tool;
        tool.script = "[ \"$2\" = supportraid ] && echo yes || echo no";
        sb().standin("/bin/get_key_value", tool);
        sb().kernel_file("kest_install_flag", "0");
        sb().kernel_file("kest_hw_revision", "");
        sb().kernel_file("kest_hw_version", "QM412+-j\n");

        sb().ext2("/dev/md0", 64u << 20);
        sb().ext2(kBoot, 64u << 20);
        sb().ext2("/dev/kestboot1", 4u << 20);
        sb().tmpfs("/volume1", 128u << 20);
        for (const File &f : old_) sb().image_write(kBoot, "/" + f.name, f.content);
        sb().image_write(kBoot, "/checksum.kest", lines(old_));

        not_network_install();
        sb().write("/etc.defaults/VERSION", system_version("25000"));
        sb().write("/etc.defaults/kestinfo.conf", "unique=\"kest_x86_q4\"\n");
        sb().write("/etc/kestinfo.conf", "enableRCPower=\"no\"\n");

        // The archive is never unpacked here: every run ends before.
        new_ = {
            {"zImage", bytes(20000, 11)},        {"rd.gz", bytes(9000, 12)},
            {"grub_cksum.kest", bytes(300, 14)}, {"hda1.tgz", bytes(5000, 15)},
            {"VERSION", patch_version("25556")},
        };
        // Before VERSION, copied once (a list's elements are copied twice).
        new_.insert(new_.end() - 1, File{"updater", updater_image()});
        write_patch(kPatch, new_);
        logs();
    }

    void write_patch(const std::string &dir, const std::vector<File> &files, std::string list = {}) {
        for (const File &f : files) sb().write(dir + "/" + f.name, f.content, 0755);
        if (list.empty()) list = lines(files);
        sb().write(dir + "/checksum.kest", list + totals_line(list));
    }

    // The program started as argv0 from /volume1, killed when it runs over
    // the time limit.
    kest::appliance::RunResult update(std::vector<std::string> args = {},
                                      const std::string &argv0 = std::string(kPatch) + "/updater") {
        args.insert(args.begin(), argv0);
        kest::appliance::RunOptions o;
        o.cwd = "/volume1";
        o.timeout_seconds = kTimeLimitSeconds;
        auto r = sb().run(args, o);
        EXPECT_FALSE(r.timed_out) << "the updater hung";
        return r;
    }

    std::string progress() {
        const std::string text = sb().read("/tmp/update.progress");
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

    // The partition as it was: every old file byte for byte, the old list,
    // nothing of the patch's besides.
    void boot_partition_is_old() {
        for (const File &f : old_) EXPECT_TRUE(sb().image_read(kBoot, "/" + f.name) == f.content) << f.name;
        EXPECT_EQ(sb().image_read(kBoot, "/checksum.kest"), lines(old_));
        for (const char *name : {"updater", "hda1.tgz", "bios.ROM"})
            EXPECT_FALSE(sb().image_exists(kBoot, std::string("/") + name)) << name;
    }

    // No partition left mounted and the install flag down.
    void nothing_held() {
        auto cat = sb().run({"/bin/cat", "/proc/mounts"});
        ASSERT_EQ(cat.exit_code, 0) << cat.err;
        const std::string &mounts = cat.out;
        for (const char *at : {" /tmp/bootmnt ", " /tmpRoot "})
            EXPECT_EQ(mounts.find(at), std::string::npos) << at << " is mounted";
        EXPECT_EQ(sb().read(kInstallFlag), "0");
    }
};

// Hostile things put where the patch has a file.
enum class Kind { Fifo, LinkToZero, LinkLeaving, Directory };

const char *kind_name(Kind k) {
    switch (k) {
    case Kind::Fifo: return "Fifo";
    case Kind::LinkToZero: return "LinkToDevZero";
    case Kind::LinkLeaving: return "LinkLeavingThePatch";
    case Kind::Directory: return "Directory";
    }
    return "?";
}

void PrintTo(Kind k, std::ostream *os) { *os << kind_name(k); }

class Hostile : public HostilePatch, public ::testing::WithParamInterface<std::tuple<std::string, Kind>> {
protected:
    // Puts the hostile thing in place of the patch's file.
    void plant(const std::string &name, Kind kind) {
        const std::string path = std::string(kPatch) + "/" + name;
        const std::string genuine = sb().read(path);
        sb().remove(path);
        switch (kind) {
        case Kind::Fifo:
            sb().mknod(path, S_IFIFO | 0644, 0);
            break;
        case Kind::LinkToZero:
            sb().symlink("/dev/zero", path);
            break;
        case Kind::LinkLeaving:
            // The very file, only kept elsewhere: the link is what is wrong.
            sb().write("/volume1/elsewhere/" + name, genuine, 0755);
            sb().symlink("/volume1/elsewhere/" + name, path);
            break;
        case Kind::Directory:
            sb().write(path + "/inside", "a directory\n");
            break;
        }
    }
};

}  // namespace

TEST_P(Hostile, IsRefusedByTheAnalysisBeforeAnythingIsWritten) {
    const auto &[name, kind] = GetParam();
    plant(name, kind);
    const struct stat planted = sb().lstat(std::string(kPatch) + "/" + name);

    auto r = update();
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(progress(), "A:-7:");
    EXPECT_EQ(history(), (Lines{"Start of the update...", "Failed to accomplish the update! (errno = 7)"}));
    EXPECT_FALSE(sb().exists("/tmp/update.message"));
    auto lines = logs();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "patch_files_check:N the file [/volume1/upd@te/" + name + "]"),
              lines.end())
        << ::testing::PrintToString(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "main:N Failed to accomplish the update! (errno = 7)");

    boot_partition_is_old();
    nothing_held();
    std::vector<std::string> volume = sb().list("/volume1");
    volume.erase(std::remove(volume.begin(), volume.end(), "elsewhere"), volume.end());
    EXPECT_EQ(volume, (Lines{"upd@te"}));
    EXPECT_EQ(sb().lstat(std::string(kPatch) + "/" + name).st_mode, planted.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    PatchFiles, Hostile,
    ::testing::Combine(::testing::Values("checksum.kest", "zImage", "hda1.tgz"),
                       ::testing::Values(Kind::Fifo, Kind::LinkToZero, Kind::LinkLeaving, Kind::Directory)),
    [](const ::testing::TestParamInfo<std::tuple<std::string, Kind>> &i) {
        std::string file = std::get<0>(i.param);
        file.erase(std::remove_if(file.begin(), file.end(), [](char c) { return c == '.' || c == '_'; }),
                   file.end());
        return file + "_" + kind_name(std::get<1>(i.param));
    });

TEST_F(HostilePatch, AProgramPathTooLongToKeepIsNotCutToAnotherDirectory) {
    // A patch directory of 310 characters; its first 255 name a sibling
    // holding a decoy patch that a cut path would install.
    const std::string parent = "/volume1/" + std::string(200, 'a');
    const std::string dir = parent + "/" + std::string(100, 'b');
    const std::string cut = dir.substr(0, 255);
    ASSERT_EQ(cut, parent + "/" + std::string(45, 'b'));
    std::vector<File> real = new_, decoy;
    for (File f : new_) {
        if (f.name == "updater") continue;
        if (f.name == "zImage") f.content = bytes(20000, 66);
        decoy.push_back(f);
    }
    write_patch(dir, real);
    write_patch(cut, decoy);

    auto r = update({}, dir + "/updater");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(progress(), "A:-3:");
    EXPECT_EQ(history(), (Lines{"Start of the update...", "Failed to accomplish the update! (errno = 3)"}));
    auto lines = logs();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "main:N fail to chdir, errno = 36, File name too long");
    boot_partition_is_old();
    nothing_held();
    EXPECT_FALSE(sb().exists("/volume1/kestb@ckup"));
}

namespace {

struct OddVolume {
    const char *name;
    std::string volume;
};

const OddVolume kOddVolumes[] = {
    {"CommandSubstitution", "/volume1/$(echo>x)"},
    {"Blank", "/volume1/x y"},
};

void PrintTo(const OddVolume &c, std::ostream *os) { *os << c.name; }

class OddlyNamedVolume : public HostilePatch, public ::testing::WithParamInterface<OddVolume> {};

}  // namespace

// The backup goes to the volume the command line names and the rollback
// takes it back from there, with nothing of its name run or split.
TEST_P(OddlyNamedVolume, BacksUpAndRestoresAtThatOnePath) {
    const OddVolume &c = GetParam();
    sb().mkdir(c.volume);
    // A wrong CRC for zImage: the verification fails and the update rolls
    // back from the backup.
    std::string list = lines(new_);
    list.replace(0, list.find(' '), "12345");
    write_patch(kPatch, new_, list);

    auto r = update({"-v", c.volume});
    EXPECT_EQ(r.exit_code, 21);
    EXPECT_EQ(progress(), "P:-21:");
    EXPECT_EQ(history().back(), "Failed to accomplish the update! (errno = 21)");
    auto lines = logs();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "main:N failed to verify images"), lines.end());
    for (const std::string &l : lines) {
        EXPECT_EQ(l.find("fail to backup"), std::string::npos) << l;
        EXPECT_EQ(l.find("Restore ["), std::string::npos) << l;
        EXPECT_EQ(l.find("fail to remove"), std::string::npos) << l;
    }
    boot_partition_is_old();
    nothing_held();
    // Backed up and cleaned up in that volume, nowhere else.
    const std::string leaf = c.volume.substr(c.volume.rfind('/') + 1);
    Lines volume{leaf, "upd@te"};
    std::sort(volume.begin(), volume.end());
    EXPECT_EQ(sb().list("/volume1"), volume);
    EXPECT_TRUE(sb().list(c.volume).empty());
    auto found = sb().run({"/usr/bin/find", "/", "(", "-path", "/proc", "-o", "-path", "/sys", "-o", "-path", "/usr",
                           "-o", "-path", "/dev", ")", "-prune", "-o", "-name", "x", "-print"});
    EXPECT_EQ(found.exit_code, 0) << found.err;
    EXPECT_EQ(found.out, "");
}

INSTANTIATE_TEST_SUITE_P(Volume, OddlyNamedVolume, ::testing::ValuesIn(kOddVolumes),
                         [](const ::testing::TestParamInfo<OddVolume> &i) { return std::string(i.param.name); });
