// The old resource's upgrade sets a mode and the hidden bit on the file it
// belongs to: what the share's user put at that file's name (a link to a
// file or folder outside the share, a folder swapped for a link while root
// works) never takes the change.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ea_fixture.hpp"
#include "kestcore.h"
#include "kestea.h"
#include "kesttree.hpp"
#include "other_user.hpp"
#include "platform/file_attr.h"

using namespace ea_test;
using kest::test::kShareUser;
using kest::test::kUsersGroup;

namespace {

constexpr const char kShadow[] = "root:*:19000:0:99999:7:::\n";

// An old "KEST:Resource": Finder information (flags byte 0) and file
// information whose attribute word is attr (0x0001 invisible, 0x0020
// write-inhibit).
std::string old_resource(unsigned attr) {
    std::string fileInfo(16, '\0');
    fileInfo[2] = static_cast<char>(attr >> 8);
    fileInfo[3] = static_cast<char>(attr);
    return appledouble(0x00020000, "KESTRAVA        ", {{9, 50, 32}, {14, 82, 16}}, std::string(32, '\0') + fileInfo);
}

class EaUpgradePlantSandbox : public EaSandbox {
protected:
    void prepare_sandbox() override {
        EaSandbox::prepare_sandbox();
        if (HasFatalFailure()) return;
        sb().remove("/volume1/s");
        sb().mkdir("/volume1/s", 0755, kShareUser, kUsersGroup);
        // Outside every share: a shadow file, an /etc, a secret, a folder
        // of root's alone.
        sb().mkdir("/decoy", 0755);
        sb().write("/decoy/shadow", kShadow, 0640);
        sb().mkdir("/decoy/etc", 0755);
        sb().write("/decoy/secret", "s3cret\n", 0600);
        sb().mkdir("/decoy/rootonly", 0700);
        // On the share's volume, where a second name of it can stand.
        sb().mkdir("/volume1/@root", 0700);
        sb().write("/volume1/@root/secret", "s3cret\n", 0600);
    }
    void decoys_unchanged(const std::string &what) {
        EXPECT_EQ(sb().read("/decoy/shadow"), kShadow) << what;
        EXPECT_EQ(sb().read("/decoy/secret"), "s3cret\n") << what;
        EXPECT_EQ(sb().read("/volume1/@root/secret"), "s3cret\n") << what;
        const struct {
            const char *path;
            mode_t mode;
        } decoys[] = {{"/decoy", 0755}, {"/decoy/shadow", 0640}, {"/decoy/etc", 0755}, {"/decoy/secret", 0600},
                      {"/decoy/rootonly", 0700}, {"/volume1/@root/secret", 0600}};
        for (const auto &d : decoys) {
            const struct stat st = sb().lstat(d.path);
            EXPECT_EQ(st.st_mode & 07777, d.mode) << what << ": " << d.path;
            EXPECT_EQ(st.st_uid, 0u) << what << ": " << d.path;
            auto r = sb().call([&] {
                KEST_STAT k{};
                return KLIBCFileLStat(d.path, 0, &k) == 0 && !(k.st_attr & kest::platform::kFileAttrHidden) ? 0 : 1;
            });
            EXPECT_EQ(r.value, 0) << what << ": " << d.path << " was made hidden";
        }
    }
};

// As the user: the old resource of dir/name in place.
int user_old_resource(const std::string &dir, const std::string &name, unsigned attr) {
    const std::string ea = dir + "/@eaDir";
    if (::mkdir(ea.c_str(), 0777) != 0 && errno != EEXIST) return 1;
    if (::mkdir((ea + "/" + name).c_str(), 0777) != 0) return 1;
    const std::string data = old_resource(attr);
    const int fd = ::open((ea + "/" + name + "/KEST:Resource").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return 1;
    const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ::close(fd);
    return ok ? 0 : 1;
}

TEST_F(EaUpgradePlantSandbox, ALinkAtTheFilesNameTakesNoModeAndNoHiddenBit) {
    const struct {
        const char *what;
        const char *name;
        const char *target;
        unsigned attr;
        bool second;  // a second name of the target (made by root where the kernel lets a user)
    } cases[] = {
        {"a link to the shadow file, writable", "f1", "/decoy/shadow", 0, false},
        {"a link to /etc, writable", "d1", "/decoy/etc", 0, false},
        {"a link to the secret, read-only and hidden", "f2", "/decoy/secret", 0x0021, false},
        {"a link to root's folder, read-only and hidden", "d2", "/decoy/rootonly", 0x0021, false},
        {"a link to /etc, read-only", "d3", "/decoy/etc", 0x0020, false},
        {"a second name of root's file, writable", "f3", "/volume1/@root/secret", 0, true},
        {"a second name of root's file, read-only and hidden", "f4", "/volume1/@root/secret", 0x0021, true},
    };
    for (const auto &c : cases) {
        const std::string path = std::string("/volume1/s/") + c.name;
        auto r = sb().call([&] {
            REQUIRE(kest::test::as_share_user([&] {
                        if (user_old_resource("/volume1/s", c.name, c.attr) != 0) return 1;
                        return c.second || ::symlink(c.target, path.c_str()) == 0 ? 0 : 1;
                    }) == 0);
            REQUIRE(!c.second || ::link(c.target, path.c_str()) == 0);
            return KESTEAUpgrade(path.c_str(), KEST_EA_STREAM_RESOURCE);
        });
        ASSERT_TRUE(r.exited) << c.what;
        EXPECT_EQ(r.value, 0) << c.what;
        // The resource itself is upgraded all the same.
        EXPECT_TRUE(sb().exists("/volume1/s/@eaDir/" + std::string(c.name) + "@KestResource")) << c.what;
        EXPECT_TRUE(c.second || S_ISLNK(sb().lstat(path).st_mode)) << c.what;
        decoys_unchanged(c.what);
    }
}

// The folder that holds the file becomes a link to a folder outside the
// share the moment root opens the file by its path.
TEST_F(EaUpgradePlantSandbox, AFolderSwappedForALinkAtTheOpenTakesNothing) {
    const struct {
        const char *what;
        const char *name;  // of the file in /volume1/s/sub, and in /decoy
        unsigned attr;
    } cases[] = {
        {"writable", "shadow", 0},
        {"read-only and hidden", "secret", 0x0021},
        {"a folder, writable", "etc", 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string sub = "/volume1/s/sub" + std::to_string(n++), path = sub + "/" + c.name;
        auto r = sb().call([&] {
            REQUIRE(kest::test::as_share_user([&] {
                        if (::mkdir(sub.c_str(), 0755) != 0) return 1;
                        const bool dir = std::strcmp(c.name, "etc") == 0;
                        const int made =
                            dir ? ::mkdir(path.c_str(), 0755) : ::close(::open(path.c_str(), O_WRONLY | O_CREAT, 0644));
                        return made == 0 ? user_old_resource(sub, c.name, c.attr) : 1;
                    }) == 0);
            bool swapped = false;
            kest::test::set_tree_open_hook([&](int, const char *p) {
                if (swapped || p != path) return;
                swapped = kest::test::as_share_user([&] {
                              if (::rename(sub.c_str(), (sub + ".orig").c_str()) != 0) return 1;
                              return ::symlink("/decoy", sub.c_str()) == 0 ? 0 : 1;
                          }) == 0;
            });
            const int rc = KESTEAUpgrade(path.c_str(), KEST_EA_STREAM_RESOURCE);
            kest::test::set_tree_open_hook({});
            REQUIRE(swapped);
            return rc;
        });
        ASSERT_TRUE(r.exited) << c.what;
        // Whether the upgrade still finds its resource depends on which open
        // the swap met; either way it reaches nothing through the link.
        EXPECT_TRUE(r.value == 0 || r.value == -1) << c.what << ": " << r.value;
        EXPECT_TRUE(S_ISLNK(sb().lstat(sub).st_mode)) << c.what;
        decoys_unchanged(c.what);
    }
}

// What is truly the share's takes the change, by its descriptor.
TEST_F(EaUpgradePlantSandbox, TheFileItselfTakesModeAndHiddenBit) {
    const struct {
        const char *what;
        const char *name;
        bool dir;
        mode_t before;
        unsigned attr;
        mode_t after;
        bool hidden;
    } cases[] = {
        {"a file made writable", "w", false, 0644, 0, 0666, false},
        {"a file made read-only and hidden", "r", false, 0664, 0x0021, 0444, true},
        {"a folder made read-only", "d", true, 0775, 0x0020, 0555, false},
    };
    for (const auto &c : cases) {
        const std::string path = std::string("/volume1/s/") + c.name;
        auto r = sb().call([&] {
            REQUIRE(kest::test::as_share_user([&] {
                        const int made = c.dir ? ::mkdir(path.c_str(), c.before)
                                               : ::close(::open(path.c_str(), O_WRONLY | O_CREAT, c.before));
                        if (made != 0 || ::chmod(path.c_str(), c.before) != 0) return 1;
                        return user_old_resource("/volume1/s", c.name, c.attr);
                    }) == 0);
            REQUIRE(KESTEAUpgrade(path.c_str(), KEST_EA_STREAM_RESOURCE) == 0);
            KEST_STAT k{};
            REQUIRE(KLIBCFileLStat(path.c_str(), 0, &k) == 0);
            return static_cast<int>((k.st_mode & 07777) | ((k.st_attr & kest::platform::kFileAttrHidden) ? 0x10000 : 0));
        });
        ASSERT_TRUE(r.exited) << c.what;
        EXPECT_EQ(r.value, static_cast<int>(c.after | (c.hidden ? 0x10000 : 0))) << c.what;
    }
}

// A user's attribute files, each under the bound of one value but sparse
// (they cost the user nothing), add up past what root gathers into one
// stream: the stream takes what fits, the rest stays as files.
class EaGatherBoundSandbox : public kest::appliance::SandboxTest {
protected:
    void prepare_sandbox() override {
        // Room for both files written dense, so that only the bound stops them.
        sb().tmpfs("/volume1", 160u << 20);
        sb().mkdir("/volume1/s", 0755, kShareUser, kUsersGroup);
        sb().standin(kAcl);
        sb().standin(kIndex);
    }
};

TEST_F(EaGatherBoundSandbox, TheAttributeFilesGatheredIntoOneStreamAreBoundedTogether) {
    constexpr off_t kEach = (off_t{32} << 20) + 4096;
    auto r = sb().call([] {
        REQUIRE(kest::test::as_share_user([] {
                    if (::close(::open("/volume1/s/f", O_WRONLY | O_CREAT, 0644)) != 0 ||
                        ::mkdir("/volume1/s/@eaDir", 0777) != 0 || ::mkdir("/volume1/s/@eaDir/f", 0777) != 0)
                        return 1;
                    for (const char *n : {"/volume1/s/@eaDir/f/a", "/volume1/s/@eaDir/f/b"}) {
                        const int fd = ::open(n, O_WRONLY | O_CREAT | O_EXCL, 0644);
                        if (fd < 0 || ::ftruncate(fd, kEach) != 0) return 1;
                        ::close(fd);
                    }
                    return 0;
                }) == 0);
        (void)KESTEAUpgrade("/volume1/s/f", KEST_EA_STREAM_ATTR);
        struct stat st;
        REQUIRE(::stat("/volume1/s/@eaDir/f@KestEAStream", &st) == 0);
        REQUIRE(st.st_size < (off_t{64} << 20));
        // One of them went into the stream; the other is where it was.
        const bool a = ::access("/volume1/s/@eaDir/f/a", F_OK) == 0, b = ::access("/volume1/s/@eaDir/f/b", F_OK) == 0;
        REQUIRE(a != b);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

}  // namespace
