// What the options of a directory copy change, and what its failures log:
// stopOnError, the FAT names of directories, the archive bit, the ACL tool's
// vectors, DOS bits and times of the directories themselves.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dir_copy_fixture.hpp"
#include "kestcopy.h"
#include "kestcore.h"
#include "kestfs.h"
#include "platform/file_attr.h"

using kest::appliance::log_texts_since;

namespace {

constexpr const char kAcl[] = "/usr/kest/bin/kestacltool";

// Each onError call appends its path and code. Only the tests that install on_error read the
// vector.
std::vector<std::pair<std::string, int>> g_errors;
void on_error(const char *path, int code) { g_errors.emplace_back(path, code); }

// access follows links, so a dangling link counts as absent.
bool has(const char *path) { return ::access(path, F_OK) == 0; }

// The DOS bits of a path's extended status (0x02 archive, 0x04 hidden,
// 0x08 system), or -1.
int dos_bits(const char *path) {
    KEST_STAT st{};
    // The mask 0x0E ignores every other attribute bit. -1 means the extended status could not be
    // read.
    return KLIBCFileStat(path, 0, &st) == 0 ? static_cast<int>(st.st_attr & 0x0E) : -1;
}

// O_DIRECTORY makes the open fail on anything but a directory. -1 comes back if the open fails,
// and otherwise the setter's result on the held descriptor.
int bits_set(const char *dir, int (*set)(int) noexcept) {
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY);
    const int rc = fd >= 0 ? set(fd) : -1;
    if (fd >= 0) ::close(fd);
    return rc;
}

// Names come in readdir order, without "." and "..". The stopOnError test takes this as the order
// in which the copy visits entries.
std::vector<std::string> listing(const char *dir) {
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir)) {
        while (const dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

using CopyDirOptions = DirCopySandbox;

TEST_F(CopyDirOptions, DirectoriesGetTheirBitsAndTimesAfterTheirChildren) {
    auto r = sb().call([] {
        // The three times are atime, mtime and crtime, the order in which the loop below checks
        // them.
        const struct timespec top[3] = {{1000000, 1}, {2000000, 2}, {500000, 3}};
        const struct timespec sub[3] = {{1100000, 4}, {2100000, 5}, {600000, 6}};
        REQUIRE(KLIBCFileUTime("/volume1/s/tree", KLIB_UTIME_AMTIME | KLIB_UTIME_CRTIME, top) == 0);
        REQUIRE(KLIBCFileUTime("/volume1/s/tree/sub", KLIB_UTIME_AMTIME | KLIB_UTIME_CRTIME, sub) == 0);
        REQUIRE(bits_set("/volume1/s/tree", kest::platform::file_hidden_set) == 0);
        REQUIRE(bits_set("/volume1/s/tree", kest::platform::file_system_set) == 0);
        REQUIRE(bits_set("/volume1/s/tree/sub", kest::platform::file_archive_set) == 0);
        KEST_COPY_OPTIONS o{};
        o.keepOwner = 1;
        REQUIRE(KESTCopyFileCopyDirectory("/volume1/s/tree", "/volume2/d/tree", &o) == 0);
        // The archive bit is the metadata copy's: every destination has it.
        REQUIRE(dos_bits("/volume2/d/tree") == 0x0E);
        REQUIRE(dos_bits("/volume2/d/tree/sub") == 0x02);
        const struct {
            const char *path;
            const struct timespec *t;
        } want[] = {{"/volume2/d/tree", top}, {"/volume2/d/tree/sub", sub}};
        for (const auto &w : want) {
            KEST_STAT st{};
            REQUIRE(KLIBCFileStat(w.path, 0, &st) == 0);
            REQUIRE(st.st_atime_sec == w.t[0].tv_sec && st.st_mtime_sec == w.t[1].tv_sec);
            REQUIRE(st.st_crtime_sec == w.t[2].tv_sec);
            // keepOwner carries the fixture's 1234:2345 to both directories.
            REQUIRE(st.st_uid == 1234 && st.st_gid == 2345);
        }
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0) << r.err;
}

// The source directory loses its archive bit after the first child that
// arrived, not before; the metadata copy marks every destination changed.
TEST_F(CopyDirOptions, ArchiveBitOfDirectories) {
    struct Case {
        const char *name;
        const char *child;  // "file", "link" (never copied) or none
        int clear;
        int srcBit;
    };
    // srcBit is the source's bit after the copy. It is cleared only when clear is set and a child
    // actually arrived. An empty folder or one holding only a link keeps 0x02.
    static const Case cases[] = {
        {"kept", "file", 0, 0x02},
        {"cleared", "file", 1, 0},
        {"empty", nullptr, 1, 0x02},
        {"onlylink", "link", 1, 0x02},
    };
    for (const Case &c : cases) {
        const std::string dir = std::string("/volume1/s/") + c.name;
        // The directories are built on the host before the call, so every case starts with its own
        // fresh source.
        sb().mkdir(dir, 0755);
        if (c.child && !std::strcmp(c.child, "file")) sb().write(dir + "/f", "x");
        if (c.child && !std::strcmp(c.child, "link")) sb().symlink("/volume1/s/tree/a", dir + "/l");
    }
    auto r = sb().call([] {
        for (const Case &c : cases) {
            const std::string src = std::string("/volume1/s/") + c.name, dst = std::string("/volume2/d/") + c.name;
            REQUIRE(bits_set(src.c_str(), kest::platform::file_archive_set) == 0);
            KEST_COPY_OPTIONS o{};
            o.clearArchiveBit = c.clear;
            REQUIRE(KESTCopyFileCopyDirectory(src.c_str(), dst.c_str(), &o) == 0);
            REQUIRE(dos_bits(src.c_str()) == c.srcBit);
            // Every destination gets the archive bit, whatever happened to the source.
            REQUIRE(dos_bits(dst.c_str()) == 0x02);
        }
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0) << r.err;
}

// Each directory's ACL goes after its children's, as one vector each, so
// names that a shell would act on reach the tool as they are.
TEST_F(CopyDirOptions, AclToolGetsOneVectorPerDirectoryAfterItsChildren) {
    // Names with shell metacharacters, quotes, a newline and a backslash, plus one spelled like
    // the tool's own option.
    static const std::vector<std::string> hostile = {"x;touch p1", "$(touch p2)", "`touch p3`",
                                                     "q'\"", "nl\nx", "bs\\", "-copy"};
    for (const std::string &n : hostile) sb().mkdir("/volume1/s/tree/sub/" + n, 0755);
    auto r = sb().call([] {
        KEST_COPY_OPTIONS o{};
        o.copyAcl = 1;
        return KESTCopyFileCopyDirectory("/volume1/s/tree", "/volume2/d/tree", &o);
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.value, 0);
    // One vector per directory and file, each handed the two held by
    // descriptor: no name, hostile or not, reaches the tool.
    const auto calls = sb().calls(kAcl);
    // The fixture gives four entries (tree, a, sub and b), plus one per hostile directory.
    ASSERT_EQ(calls.size(), 4u + hostile.size());
    for (const auto &c : calls) {
        ASSERT_EQ(c.argv.size(), 4u);
        EXPECT_EQ(c.argv[1], "-copy");
        EXPECT_EQ(c.argv[2].rfind("/proc/self/fd/", 0), 0u) << c.argv[2];
        EXPECT_EQ(c.argv[3].rfind("/proc/self/fd/", 0), 0u) << c.argv[3];
    }
    for (const std::string &n : hostile) EXPECT_TRUE(sb().exists("/volume2/d/tree/sub/" + n)) << n;
    // None of the touch commands in the names ran, so no p1, p2 or p3 exists at the root or in
    // either sub folder.
    for (const char *p : {"/p1", "/p2", "/p3", "/volume1/s/tree/sub/p1", "/volume2/d/tree/sub/p1"})
        EXPECT_FALSE(sb().exists(p)) << p;
}

// A subdirectory that cannot be made (a file where it goes) fails; the
// rest of the tree goes on unless stopOnError ends the copy there.
TEST_F(CopyDirOptions, StopOnErrorEndsTheCopyAtTheFirstFailingChild) {
    // Extra files c and e make entries on both sides of sub in the listing.
    for (const char *n : {"c", "e"}) sb().write(std::string("/volume1/s/tree/") + n, n, 0644, 1234, 2345);
    for (int stop : {0, 1}) {
        SCOPED_TRACE(stop);
        sb().mkdir("/volume2/d/tree", 0700);
        // A file named sub sits where the subdirectory must go, so making it fails.
        sb().write("/volume2/d/tree/sub", "in the way");
        auto r = sb().call([stop] {
            KEST_COPY_OPTIONS o{};
            o.keepOwner = 1;
            o.stopOnError = stop;
            o.onError = on_error;
            const int rc = KESTCopyFileCopyDirectory("/volume1/s/tree", "/volume2/d/tree", &o);
            REQUIRE(rc == (stop ? -1 : 0));
            if (stop) REQUIRE(KLIBCErrorGet() == KLIB_ERR_DEST_UNEXAMINABLE);
            // In both rounds onError hears exactly one failure, with the destination path.
            REQUIRE(g_errors ==
                    (std::vector<std::pair<std::string, int>>{{"/volume2/d/tree/sub", KLIB_ERR_DEST_UNEXAMINABLE}}));
            // Entries listed before the failing one arrived; those after it
            // only without stopOnError.
            bool after = false;
            for (const std::string &n : listing("/volume1/s/tree")) {
                if (n == "sub") {
                    after = true;
                    continue;
                }
                // Entries listed before sub always arrive. Those after it arrive only when stop is
                // 0, which is the !after || !stop check.
                REQUIRE(has(("/volume2/d/tree/" + n).c_str()) == (!after || !stop));
            }
            // The directory's own attributes come only with a result of 0.
            struct stat st;
            REQUIRE(::stat("/volume2/d/tree", &st) == 0);
            // With stop set, the destination keeps its setup state (root and 0700). Otherwise it
            // takes the source's 1234 and 0750.
            REQUIRE(st.st_uid == (stop ? 0u : 1234u) && (st.st_mode & 07777) == (stop ? 0700u : 0750u));
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0);
        // Cleanup on the host resets the destination, so the second round starts from the same
        // state as the first.
        for (const char *n : {"a", "c", "e"})
            if (sb().exists(std::string("/volume2/d/tree/") + n)) sb().remove(std::string("/volume2/d/tree/") + n);
        sb().remove("/volume2/d/tree/sub");
        sb().remove("/volume2/d/tree");
    }
}

// A FAT destination gets every directory's name with the reserved
// characters replaced, and no owner.
TEST_F(CopyDirOptions, FatDestinationRenamesDirectoriesOnTheWay) {
    static const std::pair<const char *, const char *> names[] = {
        {"a:b", "a-b"}, {"q?*", "q--"}, {"x|y", "x-y"}, {"\"quoted\"", "-quoted-"},
        {"back\\slash", "back-slash"}, {"nl\nx\r", "nl-x-"}, {"<>", "--"}, {"plain", "plain"},
    };
    sb().mkdir("/volume1/s/fat", 0755, 1234, 2345);
    for (const auto &n : names) {
        sb().mkdir(std::string("/volume1/s/fat/") + n.first, 0755, 1234, 2345);
        // A nested directory and a file with reserved characters check the renaming at every
        // depth.
        sb().mkdir(std::string("/volume1/s/fat/") + n.first + "/in:ner", 0755, 1234, 2345);
        sb().write(std::string("/volume1/s/fat/") + n.first + "/in:ner/f?", n.first, 0644, 1234, 2345);
    }
    auto r = sb().call([] {
        KEST_COPY_OPTIONS o{};
        o.keepOwner = 1;
        // The destination name itself contains ':', so the top folder arrives as "fat-top".
        REQUIRE(KESTCopyDirectoryTree("/volume1/s/fat", "/volume2/d/fat:top", &o, KEST_FS_EXT3, KEST_FS_VFAT, 0) == 0);
        struct stat st;
        // keepOwner is set, yet both levels are owned by uid 0: a FAT destination keeps no owner.
        REQUIRE(::stat("/volume2/d/fat-top", &st) == 0 && st.st_uid == 0);
        REQUIRE(::stat("/volume2/d/fat-top/a-b/in-ner", &st) == 0 && st.st_uid == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    std::vector<std::string> want;
    for (const auto &n : names) {
        want.push_back(n.second);
        EXPECT_EQ(sb().read(std::string("/volume2/d/fat-top/") + n.second + "/in-ner/f-"), n.first) << n.second;
    }
    std::sort(want.begin(), want.end());
    // Both name lists are compared sorted, and the renamed set must be exactly what arrived.
    EXPECT_EQ(sb().list("/volume2/d/fat-top"), want);
    // No folder with the unrewritten name "fat:top" is left beside the renamed one.
    EXPECT_EQ(sb().list("/volume2/d"), (std::vector<std::string>{"fat-top"}));
}

// Each failure of the tree copy: its code and exactly the lines it logs.
TEST_F(CopyDirOptions, FailuresSetTheirCodeAndLogTheirLines) {
    sb().write("/volume2/d/file", "a file");
    sb().write("/volume1/s/file", "a file");
    kest::appliance::StandIn killed;
    killed.script = "kill -9 $$";
    sb().standin(kAcl, killed);
    struct Case {
        const char *what;
        std::function<int()> run;
        int code;
        std::vector<std::string> lines;
    };
    // Builds a case that copies the tree with the given move flag. Its arguments are captured by
    // value, so the closure outlives the call that made it.
    const auto dir_copy = [](const char *src, const char *dst, int move) {
        return [=] {
            KEST_COPY_OPTIONS o{};
            o.move = move;
            return KESTCopyFileCopyDirectory(src, dst, &o);
        };
    };
    const std::vector<Case> cases = {
        {"no source", dir_copy("/volume1/s/none", "/volume2/d/x", 0), KLIB_ERR_NOT_AVAILABLE,
         {"copy_internal:N failed to statfs /volume1/s/none, reason=[(2)No such file or directory]"}},
        {"source is a file", dir_copy("/volume1/s/tree/a", "/volume2/d/x", 0), KLIB_ERR_UNICODE,
         {"copy_directory_tree:N failed to opendir: source dir name = /volume1/s/tree/a, reason=[(20)Not a directory]"}},
        {"destination below a file", dir_copy("/volume1/s/tree", "/volume2/d/file/x", 0), KLIB_ERR_UNICODE,
         {"copy_directory_tree:N failed to mkdir path = /volume2/d/file/x, reason=[(20)/Not a directory]"}},
        {"move onto a file",
         [] {
             KEST_COPY_OPTIONS o{};
             o.move = 1;
             o.overwrite = 1;
             return KESTCopyFileCopyDirectory("/volume1/s/tree", "/volume1/s/file", &o);
         },
         KLIB_ERR_UNICODE,
         {"copy_directory_tree:N rename [/volume1/s/tree] to [/volume1/s/file] fail reason[(20)Not a directory]"}},
        {"move of nothing",
         [] {
             KEST_COPY_OPTIONS o{};
             o.move = 1;
             // A move of a source that does not exist fails at the rename with
             // KLIB_ERR_NO_SUCH_FILE, unlike the "no source" case, which fails at statfs.
             return KESTCopyDirectoryTree("/volume1/s/none", "/volume1/s/x", &o, KEST_FS_EXT3, KEST_FS_EXT3, 1);
         },
         KLIB_ERR_NO_SUCH_FILE,
         {"copy_directory_tree:N rename fail from(/volume1/s/none) to(/volume1/s/x) reason[(2)No such file or "
          "directory]"}},
        {"FAT name of a relative path",
         [] { return KESTCopyDirectoryTree("/volume1/s/tree", "rel:x", nullptr, KEST_FS_EXT3, KEST_FS_VFAT, 0); },
         KLIB_ERR_UNICODE, {"copy_directory_tree:N failed to replace FAT filename=[rel:x], reason=[0x0D00]"}},
        // Logged only; the copy itself succeeds.
        {"ACL tool killed",
         [] {
             KEST_COPY_OPTIONS o{};
             o.copyAcl = 1;
             // The killed tool is logged for b before sub, the child before its directory, and the
             // copy still returns 0.
             return KESTCopyFileCopyDirectory("/volume1/s/tree/sub", "/volume2/d/sub", &o);
         },
         0,
         {"copy_internal:N Failed to copy ACL from [/volume1/s/tree/sub/b] to [/volume2/d/sub/b]",
          "copy_internal:N Failed to copy ACL from [/volume1/s/tree/sub] to [/volume2/d/sub]"}},
    };
    std::size_t seen = 0;
    (void)log_texts_since(sb(), seen);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = sb().call([&c] {
            // The code is cleared so that the check reads this run's code and not one left by an
            // earlier call.
            KLIBCErrorSet(0);
            const int rc = c.run();
            // A code of 0 marks a case that must succeed.
            REQUIRE(rc == (c.code ? -1 : 0));
            if (c.code) REQUIRE(KLIBCErrorGet() == c.code);
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0) << r.err;
        EXPECT_EQ(log_texts_since(sb(), seen), c.lines);
    }
    // Across all the cases, no x was made, neither spelling of the relative FAT name appeared at
    // the root, and the file the move aimed at is intact.
    EXPECT_FALSE(sb().exists("/volume2/d/x"));
    EXPECT_FALSE(sb().exists("/rel-x"));
    EXPECT_FALSE(sb().exists("/rel:x"));
    EXPECT_EQ(sb().read("/volume1/s/file"), "a file");
}

// A move leaves what it cannot move (a link) and the directories that still
// hold it, and says so.
TEST_F(CopyDirOptions, MoveKeepsDirectoriesWithSkippedEntries) {
    // A link inside sub, which the move leaves behind.
    sb().symlink("/volume1/s/tree/a", "/volume1/s/tree/sub/link");
    std::size_t seen = 0;
    (void)log_texts_since(sb(), seen);
    auto r = sb().call([] {
        KEST_COPY_OPTIONS o{};
        o.move = 1;
        return KESTCopyFileCopyDirectory("/volume1/s/tree", "/volume2/d/tree", &o);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    // Removal fails for sub and then for tree, the child before its parent, since both still hold
    // something.
    EXPECT_EQ(log_texts_since(sb(), seen),
              (std::vector<std::string>{
                  "copy_directory_tree:N failed to remove(/volume1/s/tree/sub), reason=[(39)Directory not empty]",
                  "copy_directory_tree:N failed to remove(/volume1/s/tree), reason=[(39)Directory not empty]"}));
    // Only the path to the link remains at the source, while its sibling b reached the
    // destination.
    EXPECT_EQ(sb().list("/volume1/s/tree"), (std::vector<std::string>{"sub"}));
    EXPECT_EQ(sb().list("/volume1/s/tree/sub"), (std::vector<std::string>{"link"}));
    EXPECT_EQ(sb().read("/volume2/d/tree/sub/b"), "beta");
}

}  // namespace
