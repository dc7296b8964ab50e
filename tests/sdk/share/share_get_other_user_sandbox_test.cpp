// KESTShareGet called by another local user (uid 65534): it reads the
// share as root stored it, or from smb.conf for itself when the database is
// stale or missing, and never changes what root keeps.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "other_user.hpp"
#include "share_fixture.hpp"

namespace {

class ShareGetOtherUserSandbox : public ShareSandboxBase {};

// The stored name of `name` as uid 65534 gets it; "-<code>" on failure.
std::string get_as_other_user(const char *name) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return "pipe";
    // The look-up runs in the callable given to as_other_user, which can hand back only an int, so
    // the stored name, or "-" with the error code, travels back through the pipe as text; the int
    // is 0 only when the whole text was written.
    const int rc = kest::test::as_other_user([&] {
        ::close(pipefd[0]);
        KESTSHARE *s = nullptr;
        std::string out;
        if (KESTShareGet(name, &s) == 0)
            out = s->szName;
        else
            out = "-" + std::to_string(KLIBCErrorGet());
        KESTShareFree(s);
        return ::write(pipefd[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1;
    });
    ::close(pipefd[1]);
    std::string out;
    char buf[256];
    // Reads until end of file or an error; the write end is closed just above so that this
    // process's own copy does not keep the pipe open.
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    // A nonzero code from as_other_user gives "no child", which matches no case's expected answer,
    // so the test fails.
    return rc == 0 ? out : "no child";
}

}  // namespace

TEST_F(ShareGetOtherUserSandbox, ReadsWithoutChangingRootsDatabase) {
    struct Case {
        const char *what;
        const char *asked;
        std::string added;  // a section smb.conf gains after root's build
        bool removed;       // the database removed after root's build
        const char *answer;
    };
    // "-5120" is "-" followed by the decimal error code, the form get_as_other_user writes for a
    // failed look-up.
    const Case cases[] = {
        {"a current database", "PHOTO box", "", false, "Photo Box"},
        {"a stale database", "new one", share_section("New One", "/volume1/n"), false, "New One"},
        {"no database", "photo BOX", "", true, "Photo Box"},
        {"an unknown name", "nope", "", false, "-5120"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = share_section("Photo Box", "/volume1/a");
        conf(base);
        // Removing the database makes the first look-up below build it again from the base
        // smb.conf, so no case starts from the state the last one left.
        if (sb().exists(KEST_SHARE_DB_PATH)) sb().remove(KEST_SHARE_DB_PATH);
        auto r = sb().call([] {
            KESTSHARE *s = nullptr;
            REQUIRE(KESTShareGet("Photo Box", &s) == 0);
            KESTShareFree(s);
            return 0;
        });
        ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
        // A section added after the build leaves the database older than smb.conf. That is the
        // stale case, where the other user must still answer "New One".
        if (!c.added.empty()) conf(base + c.added);
        if (c.removed) sb().remove(KEST_SHARE_DB_PATH);
        const bool had = sb().exists(KEST_SHARE_DB_PATH);
        // The inode is recorded because a replacement by rename keeps the path but not the inode.
        const ino_t before = had ? sb().lstat(KEST_SHARE_DB_PATH).st_ino : 0;
        const std::string asked = c.asked;
        r = sb().call([asked] {
            const std::string got = get_as_other_user(asked.c_str());
            std::printf("%s", got.c_str());
            return 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.out, c.answer);
        EXPECT_EQ(sb().exists(KEST_SHARE_DB_PATH), had);
        if (had) {
            EXPECT_EQ(sb().lstat(KEST_SHARE_DB_PATH).st_ino, before) << "another user never replaces it";
            EXPECT_EQ(sb().lstat(KEST_SHARE_DB_PATH).st_uid, 0u);
        }
        // A file in /tmp owned by kOtherUser is scratch that the other user's read left behind.
        for (const std::string &name : sb().list("/tmp"))
            EXPECT_NE(sb().lstat("/tmp/" + name).st_uid, kest::test::kOtherUser) << name << " left behind";
    }
}
