// Share moves in the appliance sandbox: a tmpfs /volume1 and an ext4
// /volume2 on a loop device, both volumes of the space map, a share with
// nested folders, owners, modes and a metadata companion on the first, and
// files outside every volume that must survive. Shared by the tests of the
// moves (shareops) and of the path helpers below them (share).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "sandbox_fixture.hpp"
#include "space_map_fixture.hpp"

class ShareMoveSandbox : public kest::appliance::SandboxTest {
protected:
    static constexpr std::size_t kMiB = 1u << 20;
    static constexpr char kAcl[] = "/usr/kest/bin/kestacltool";

    static mode_t mode_of(const char *path) {
        struct stat st {};
        return ::lstat(path, &st) == 0 ? st.st_mode & 07777 : 0;
    }

    void prepare_sandbox() override {
        sb().write("/etc.defaults/kestinfo.conf", kest::testing::space_map::kPorts);
        map(kest::testing::space_map::md_space("/dev/md2", "/volume1") +
            kest::testing::space_map::md_space("/dev/md3", "/volume2"));
        sb().tmpfs("/volume1", 16 * kMiB, "/dev/md2");
        sb().ext4("/dev/md3", 32 * kMiB);
        sb().mount_image("/dev/md3", "/volume2");
        sb().standin(kAcl);
        sb().standin("/usr/kest/bin/kestindex");
        // A share with nested folders, owners, modes and a metadata
        // companion.
        sb().mkdir("/volume1/music", 0750, 1234, 2345);
        sb().write("/volume1/music/a", "alpha", 0640, 1234, 2345);
        sb().mkdir("/volume1/music/sub", 0705, 1234, 2345);
        sb().write("/volume1/music/sub/b", "beta", 0604, 1234, 2345);
        sb().mkdir("/volume1/music/@eaDir", 0777);
        sb().write("/volume1/music/@eaDir/a@KestEAStream", "stream");
        // What lies outside every volume and must survive.
        sb().mkdir("/etc/victim", 0755);
        sb().write("/etc/victim/keep", "keep");
    }

    void map(const std::string &spaces) {
        sb().write(kest::testing::space_map::kPath, kest::testing::space_map::file(spaces));
    }
    void sh(const std::string &script) {
        auto r = sb().run({"/bin/sh", "-c", script});
        ASSERT_TRUE(r.exited && r.exit_code == 0) << script << "\n" << r.err;
    }

    void expect_source_whole() {
        EXPECT_EQ(sb().read("/volume1/music/a"), "alpha");
        EXPECT_EQ(sb().read("/volume1/music/sub/b"), "beta");
    }
    void expect_outside_whole() {
        EXPECT_EQ(sb().read("/etc/victim/keep"), "keep");
        EXPECT_FALSE(sb().exists("/tmp/pwn"));
    }
    // The move's own lines (the space map of this fixture is thin, and the
    // volume look-up has its say about it).
    std::vector<std::string> move_lines() {
        std::vector<std::string> out;
        for (const std::string &t : kest::appliance::log_texts_since(sb(), seen))
            if (t.rfind("share", 0) == 0) out.push_back(t);
        return out;
    }
    std::size_t seen = 0;
};
