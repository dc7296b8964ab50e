// Fixture for whole updates: the built updater run from its patch directory
// on an appliance with loop-backed boot and system partitions, a data volume
// of exact size and the appliance's tools.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "../updater/cksum_fixture.hpp"
#include "../updater/cksum_standin.hpp"
#include "../updater/program_fixture.hpp"

namespace kest::updt::testing {


inline constexpr char kBoot[] = "/dev/kestboot2";
inline constexpr char kPatch[] = "/volume1/upd@te";
inline constexpr char kPatchUpdater[] = "/volume1/upd@te/updater";

inline std::string bytes(std::size_t n, unsigned seed) { return kest::testing::pseudo_random_bytes(n, seed); }

struct File {
    std::string name, content;
};

inline std::string system_version(const std::string &build, const std::string &major = "6",
                           const std::string &minor = "2") {
    return "majorversion=\"" + major + "\"\nminorversion=\"" + minor + "\"\nbuildphase=\"0\"\nbuildnumber=\"" +
           build + "\"\n";
}

// The unpacked sizes a patch announces, in KB.
struct Sizes {
    std::int64_t extract = 1024, package = 1024, indexdb = 16;
};

inline std::string patch_version(const std::string &build, Sizes sz = {}) {
    return "unique=\"kest_x86_q4\"\n" + system_version(build) + "extractsize=\"" + std::to_string(sz.extract) +
           "\"\npackageextractsize=\"" + std::to_string(sz.package) + "\"\nindexdbextractsize=\"" +
           std::to_string(sz.indexdb) + "\"\n";
}


class Update : public ProgramTest {
protected:
    const std::vector<File> old_ = {
        {"zImage", bytes(15000, 1)},         {"rd.gz", bytes(7000, 2)},
        {"vender", bytes(3000, 3)},          {"grub_cksum.kest", bytes(200, 4)},
        {"VERSION", system_version("25000")},
    };
    std::vector<File> new_;
    const std::string system_ = bytes(300000, 9);  // the root file system's archive, unpacked

    void prepare_sandbox() override {
        ProgramTest::prepare_sandbox();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(make_disks());
        for (const File &f : old_) sb().image_write(kBoot, "/" + f.name, f.content);
        sb().image_write(kBoot, "/checksum.kest", lines(old_));
        boot();

        // The patch, with the program itself among its files; it lists every
        // file it carries, the archive too.
        sb().write("/tmp/system.tar", system_);
        auto r = sb().run({"/bin/sh", "-c", "/usr/bin/xz -c /tmp/system.tar > /tmp/hda1.tgz"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string archive = sb().read("/tmp/hda1.tgz");
        sb().remove("/tmp/system.tar");
        sb().remove("/tmp/hda1.tgz");
        new_ = {
            {"zImage", bytes(20000, 11)},        {"rd.gz", bytes(9000, 12)},
            {"grub_cksum.kest", bytes(300, 14)}, {"hda1.tgz", archive},
            {"VERSION", patch_version("25556")},
        };
        // Before VERSION, copied once (a list's elements are copied twice).
        new_.insert(new_.end() - 1, File{"updater", updater_image()});
        write_patch();
        logs();
    }

    // The disks: system partition (64 MB), boot partitions, data volume.
    virtual void make_disks() {
        sb().ext2("/dev/md0", 64u << 20);
        sb().ext2(kBoot, 64u << 20);
        sb().ext2("/dev/kestboot1", 4u << 20);
        sb().tmpfs("/volume1", 128u << 20);
    }

    // What the appliance has besides its disks, at every start.
    void boot() {
        // The appliance's tools: cksum with "-o 3", a capability tool that
        // says this model has RAID, the kernel's files.
        appliance_cksum(sb());
        kest::appliance::StandIn tool;
        tool.script = "[ \"$2\" = supportraid ] && echo yes || echo no";
        sb().standin("/bin/get_key_value", tool);
        sb().kernel_file("kest_install_flag", "0");
        sb().kernel_file("kest_hw_revision", "");
        sb().kernel_file("kest_hw_version", "QM412+-j\n");

        // The running system, installed from the disks (not a network
        // installation).
        not_network_install();
        sb().write("/etc.defaults/VERSION", system_version("25000"));
        sb().write("/etc.defaults/kestinfo.conf", "unique=\"kest_x86_q4\"\n");
        sb().write("/etc/kestinfo.conf", "enableRCPower=\"no\"\n");
        sb().write("/usr/kest/etc/manutil.conf", "old\n");
    }

    void write_patch() {
        for (const File &f : new_) sb().write(std::string(kPatch) + "/" + f.name, f.content, 0755);
        write_patch_list(lines(new_));
        sb().write(std::string(kPatch) + "/packages/photo.spk", "package\n");
        sb().write(std::string(kPatch) + "/indexdb.tgz", "index\n");
    }

    static std::string lines(const std::vector<File> &files) {
        std::string list;
        for (const File &f : files) list += file_line(f.name, f.content, 3);
        return list;
    }
    void write_patch_list(const std::string &list) {
        sb().write(std::string(kPatch) + "/checksum.kest", list + totals_line(list));
    }

    // Runs the patch's updater from its directory, as the appliance does.
    kest::appliance::RunResult update(std::vector<std::string> args = {}) {
        return updater(args, kPatchUpdater, "/volume1");
    }

    // The patch's list with a wrong CRC for zImage: its verification fails.
    void failing_patch() {
        std::string list = lines(new_);
        list.replace(0, list.find(' '), "12345");
        write_patch_list(list);
    }

    // Every file on the boot partition, by name.
    using Files = std::map<std::string, std::string>;
    Files boot_partition() {
        Files files;
        for (const std::string &name : sb().image_list(kBoot, "/"))
            if (name != "lost+found") files[name] = sb().image_read(kBoot, "/" + name);
        return files;
    }
    // The partition as before the update, and as a finished update leaves it.
    Files old_partition() const {
        Files files{{"checksum.kest", lines(old_)}};
        for (const File &f : old_) files[f.name] = f.content;
        return files;
    }
    Files new_partition() const {
        Files files{{"checksum.kest", lines(new_)}, {"vender", old_[2].content}};
        for (const File &f : new_) files[f.name] = f.content;
        return files;
    }
    // Compared by name first: a mismatch names the files, not 300 KB.
    void boot_partition_is(const Files &want) {
        const Files have = boot_partition();
        std::vector<std::string> have_names, want_names, differ;
        for (const auto &[name, content] : have) have_names.push_back(name);
        for (const auto &[name, content] : want) want_names.push_back(name);
        ASSERT_EQ(have_names, want_names);
        for (const auto &[name, content] : want)
            if (have.at(name) != content) differ.push_back(name);
        EXPECT_EQ(differ, std::vector<std::string>{});
    }

    // Runs the updater as update() does, through a shell that leaves its
    // pid in /tmp/updater.pid for the stand-ins below.
    kest::appliance::RunResult update_with_pid() {
        kest::appliance::RunOptions o;
        o.cwd = "/volume1";
        return sb().run({"/bin/sh", "-c", "echo $$ > /tmp/updater.pid && exec \"$0\"", kPatchUpdater}, o);
    }
    // A stand-in over tool that runs `then` (a shell line) when its
    // arguments satisfy the shell condition `when`, and hands every call on
    // to the real tool.
    void standin_acting(const std::string &tool, const std::string &when, const std::string &then) {
        if (!sb().exists(tool + ".real")) sb().write(tool + ".real", kest::testing::read_file(tool), 0755);
        kest::appliance::StandIn s;
        s.script = "if " + when + "; then " + then + "; fi; exec " + tool + ".real \"$@\"";
        sb().standin(tool, s);
    }
    // The updater dies (SIGKILL) when it runs tool so; the call does nothing.
    void kill_updater_on(const std::string &tool, const std::string &when) {
        standin_acting(tool, when, "kill -9 \"$(cat /tmp/updater.pid)\"; exit 1");
    }

    void boot_partition_holds(const std::vector<File> &files) {
        for (const File &f : files) EXPECT_TRUE(sb().image_read(kBoot, "/" + f.name) == f.content) << f.name;
    }
    void boot_partition_is_old() {
        boot_partition_holds(old_);
        EXPECT_EQ(sb().image_read(kBoot, "/checksum.kest"), lines(old_));
        EXPECT_FALSE(sb().image_exists(kBoot, "/updater"));
    }
    // The last progress line without the blanks that follow it (the file
    // is never cut, so their number depends on earlier lines).
    std::string progress() {
        const std::string text = sb().read("/tmp/update.progress");
        const std::size_t end = text.find_last_not_of(' ');
        EXPECT_GE(text.size() - (end + 1), 6u) << text;
        return text.substr(0, end + 1);
    }
    // A patch of a build older than the running system's.
    void older_patch() {
        for (File &f : new_)
            if (f.name == "VERSION") f.content = patch_version("24000");
        sb().write(std::string(kPatch) + "/VERSION", patch_version("24000"));
    }
    void set_patch_version(const std::string &text) {
        for (File &f : new_)
            if (f.name == "VERSION") f.content = text;
        sb().write(std::string(kPatch) + "/VERSION", text, 0755);
        write_patch_list(lines(new_));
    }
    // Fills the data volume until exactly kb KB are free for the program.
    void leave_free_kb(std::uint64_t kb) {
        auto r = sb().call([kb] {
            struct statfs fs;
            if (::statfs("/volume1", &fs) != 0) return -1;
            const std::uint64_t free_kb = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_bsize / 1024;
            if (free_kb < kb) return -2;
            if (free_kb > kb) {
                const int fd = ::open("/volume1/filler", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd < 0) return -3;
                const int rc = ::posix_fallocate(fd, 0, static_cast<off_t>((free_kb - kb) * 1024));
                ::close(fd);
                if (rc != 0) return -4;
            }
            if (::statfs("/volume1", &fs) != 0) return -1;
            return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_bsize / 1024 == kb ? 0 : -5;
        });
        ASSERT_TRUE(r.exited) << r.err;
        ASSERT_EQ(r.value, 0) << "cannot leave " << kb << " KB free";
    }
    const File &file(const std::string &name) const {
        for (const File &f : new_)
            if (f.name == name) return f;
        throw std::runtime_error("no " + name);
    }
};


}  // namespace kest::updt::testing
