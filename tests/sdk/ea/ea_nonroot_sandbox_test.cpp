// Companions made and read by a caller that is not root (a real seteuid to
// uid 65534 inside the sandbox): EA directories made as root for it, the
// Finder's invisible flag on HFS+, and native attributes it cannot all read.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ea_fixture.hpp"
#include "kestcore.h"
#include "kestea.h"

using namespace ea_test;

namespace {

constexpr uid_t kNobody = 65534;

bool become_nobody() { return ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0; }

int hfsplus(const char *) { return KEST_FS_HFSPLUS; }
int ext3(const char *) { return KEST_FS_EXT3; }

class EaNonRootSandbox : public EaSandbox {
protected:
    void prepare_sandbox() override {
        EaSandbox::prepare_sandbox();
        sb().mkdir("/volume1/s/locked", 0755);
        sb().mkdir("/volume1/s/open", 0777);
        sb().mkdir("/volume1/t", 0777);
    }
    void TearDown() override {
        kest::sdk::ea::test::set_fs_type_probe(nullptr);
        EaSandbox::TearDown();
    }
};

TEST_F(EaNonRootSandbox, MkdirMakesTheDirectoryAsRootWhereTheCallerMayWrite) {
    sb().mkdir("/volume1/s/open/had", 0777);
    sb().mkdir("/volume1/s/open/had/@eaDir", 0700);
    auto r = sb().call([] {
        REQUIRE(become_nobody());
        errno = 0;
        REQUIRE(KESTEAMkdir(0, "/volume1/s/locked/@eaDir") == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_ACCESS_DENIED);
        REQUIRE(KESTEAMkdir(0, "/volume1/s/open/@eaDir") == 0);
        REQUIRE(KESTEAMkdir(1, "/volume1/s/open/sub/@eaDir") == 0);
        REQUIRE(KESTEAMkdir(0, "/volume1/s/open/had/@eaDir") == 0);
        REQUIRE(::geteuid() == kNobody);
        // Once root is out of reach for good, nothing is made.
        REQUIRE(::setresuid(kNobody, kNobody, kNobody) == 0);
        REQUIRE(KESTEAMkdir(0, "/volume1/s/open/late") == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_MKDIR_FAILED);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_FALSE(sb().exists("/volume1/s/locked/@eaDir"));
    EXPECT_FALSE(sb().exists("/volume1/s/open/late"));
    for (const char *p : {"/volume1/s/open/@eaDir", "/volume1/s/open/sub", "/volume1/s/open/sub/@eaDir"}) {
        const struct stat st = sb().lstat(p);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
        EXPECT_EQ(st.st_mode & 07777, 0777u) << p;
        EXPECT_EQ(st.st_uid, 0u) << p;
    }
    // An existing directory is left as it was, ACL and all.
    EXPECT_EQ(sb().lstat("/volume1/s/open/had/@eaDir").st_mode & 07777, 0700u);
    // One call for each folder made, each handed it as a descriptor.
    const auto calls = sb().calls(kAcl);
    ASSERT_EQ(calls.size(), 3u);
    for (const auto &c : calls) {
        ASSERT_EQ(c.argv.size(), 3u);
        EXPECT_EQ(c.argv[1], "-set-eadir-acl");
        EXPECT_EQ(c.argv[2].rfind("/proc/self/fd/", 0), 0u) << c.argv[2];
    }
}

// On HFS+ a new EA directory is hidden from the Finder, whoever asked.
TEST_F(EaNonRootSandbox, HfsPlusDirectoriesGetTheInvisibleFlag) {
    struct Case {
        const char *dir;
        int (*probe)(const char *);
        bool nobody, existed, flagged;
    };
    static const Case cases[] = {
        {"/volume1/s/open/h1", hfsplus, false, false, true},
        {"/volume1/s/open/h2", hfsplus, true, false, true},
        {"/volume1/s/open/h3", hfsplus, true, true, false},
        {"/volume1/s/open/e1", ext3, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        if (c.existed) sb().mkdir(c.dir, 0777);
        kest::sdk::ea::test::set_fs_type_probe(c.probe);
        auto r = sb().call([&c] {
            if (c.nobody) REQUIRE(become_nobody());
            REQUIRE(KESTEAMkdir(0, c.dir) == 0);
            REQUIRE(::seteuid(0) == 0);
            unsigned char info[64];
            errno = 0;
            const int n = KESTEAXattrGet(c.dir, "com.apple.FinderInfo", info, sizeof info);
            if (!c.flagged) return n == -1 && errno == ENODATA ? 0 : 1;
            unsigned char want[32] = {};
            want[8] = 0x40;
            REQUIRE(n == 32 && std::memcmp(info, want, 32) == 0);
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0);
    }
}

// A caller that may not read the file reads none of its user attributes
// but still its security ones: what it read is written, and the result
// counts what it could not.
TEST_F(EaNonRootSandbox, XattrToStreamsCountsTheAttributesItCouldNotRead) {
    sb().write("/volume1/s/x", "data", 0600);
    sb().write("/volume1/t/x", "data", 0666);
    std::size_t seen = 0;
    (void)kest::appliance::log_texts_since(sb(), seen);
    auto r = sb().call([] {
        REQUIRE(KESTEAXattrSet("/volume1/s/x", "a", "1", 1, 0) == 0);
        REQUIRE(KESTEAXattrSet("/volume1/s/x", "b", "2", 1, 0) == 0);
        REQUIRE(KESTEAXattrSet("/volume1/s/x", "security.c", "3", 1, 0) == 0);
        REQUIRE(become_nobody());
        REQUIRE(KESTEAXattrToStreams("/volume1/s/x", "/volume1/t/x") == -3);
        REQUIRE(::seteuid(0) == 0);
        kest::UniqueFd fd(::open("/volume1/t/@eaDir/x@KestEAStream", O_RDONLY));
        KEST_EAS *eas = KESTEASOpen(fd.get(), KEST_EAS_LOCK_READ);
        REQUIRE(eas && eas->header.attrCount == 1);
        REQUIRE(KESTEASSearch(eas, "security.c") >= 0);
        KESTEASClose(eas);
        // Nothing of the Finder's was there: no resource stream.
        REQUIRE(::access("/volume1/t/@eaDir/x@KestResource", F_OK) != 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    // Native names come listed without the "user." of the host.
    auto lines = kest::appliance::log_texts_since(sb(), seen);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "ea_xattr_to_streams:N [0x0300 ea_fork:N]Fail to get EA(/volume1/s/x, a). Permission denied",
                         "ea_xattr_to_streams:N [0x0300 ea_fork:N]Fail to get EA(/volume1/s/x, b). Permission denied"}));
    EXPECT_EQ(sb().lstat("/volume1/t/@eaDir/x@KestEAStream").st_uid, kNobody);
}

// A stream that cannot be opened ends the conversion with its own code.
TEST_F(EaNonRootSandbox, XattrToStreamsFailsWhereAStreamCannotBeOpened) {
    struct Case {
        const char *name, *attr;
        const char *blocked;  // a directory where the stream goes
        const char *line;
    };
    static const Case cases[] = {
        {"y", "a", "/volume1/t/@eaDir/y@KestEAStream", "Fail to open eastream(/volume1/t/y)."},
        {"z", "com.apple.FinderInfo", "/volume1/t/@eaDir/z@KestResource", "Fail to open kestresource(/volume1/t/z)."},
    };
    sb().mkdir("/volume1/t/@eaDir", 0777);
    for (const Case &c : cases) {
        sb().write(std::string("/volume1/s/") + c.name, "data");
        sb().write(std::string("/volume1/t/") + c.name, "data");
        sb().mkdir(c.blocked, 0777);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t seen = 0;
        (void)kest::appliance::log_texts_since(sb(), seen);
        auto r = sb().call([&c] {
            const std::string src = std::string("/volume1/s/") + c.name, dst = std::string("/volume1/t/") + c.name;
            REQUIRE(KESTEAXattrSet(src.c_str(), c.attr, "12345678901234567890123456789012", 32, 0) == 0);
            REQUIRE(KESTEAXattrToStreams(src.c_str(), dst.c_str()) == -1);
            REQUIRE(KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0);
        const auto lines = kest::appliance::log_texts_since(sb(), seen);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
        EXPECT_TRUE(S_ISDIR(sb().lstat(c.blocked).st_mode));
    }
}

// The fork needs owner-execute only while it is read or written: root adds
// it for a caller who may read (or write) the file itself, and for no other.
TEST_F(EaNonRootSandbox, ResourceForksAsAnotherUser) {
    struct Case {
        const char *path;
        mode_t mode;
        uid_t owner;
        bool get, set;  // what uid 65534 may do
    };
    static const Case cases[] = {
        {"/volume1/s/f1", 0644, 0, true, false},
        {"/volume1/s/f2", 0600, 0, false, false},
        {"/volume1/s/f3", 0640, kNobody, true, true},
        {"/volume1/s/f4", 0744, 0, true, false},
    };
    for (const Case &c : cases) sb().write(c.path, "data", c.mode, c.owner, 0);
    auto r = sb().call([] {
        for (const Case &c : cases) REQUIRE(KESTEAXattrSet(c.path, "com.apple.ResourceFork", "FORK", 4, 0) == 0);
        REQUIRE(become_nobody());
        for (const Case &c : cases) {
            char buf[8] = {};
            KLIBCErrorSet(0);
            const int got = KESTEAXattrGet(c.path, "com.apple.ResourceFork", buf, sizeof buf);
            if (c.get != (got == 4 && std::memcmp(buf, "FORK", 4) == 0)) return static_cast<int>(&c - cases) + 10;
            if (!c.get && KLIBCErrorGet() != KLIB_ERR_ACCESS_DENIED) return static_cast<int>(&c - cases) + 20;
            const int set = KESTEAXattrSet(c.path, "com.apple.ResourceFork", "NEW!", 4, 0);
            if (c.set != (set == 0)) return static_cast<int>(&c - cases) + 30;
            REQUIRE(::geteuid() == kNobody);
        }
        REQUIRE(::seteuid(0) == 0);
        char buf[8] = {};
        REQUIRE(KESTEAXattrGet("/volume1/s/f3", "com.apple.ResourceFork", buf, sizeof buf) == 4);
        REQUIRE(std::memcmp(buf, "NEW!", 4) == 0);
        REQUIRE(KESTEAXattrGet("/volume1/s/f1", "com.apple.ResourceFork", buf, sizeof buf) == 4);
        REQUIRE(std::memcmp(buf, "FORK", 4) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    for (const Case &c : cases) EXPECT_EQ(sb().lstat(c.path).st_mode & 07777, c.mode) << c.path;
}

}  // namespace
