// The bounded read of files another user (uid 65534) makes in /tmp: only a
// regular file with one name, reached through no link, no larger than the
// caller's bound, and never read past it however large the user made it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "kestshared.hpp"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::test::as_other_user;

// Adds nothing to SandboxTest; the test below reaches the sandbox through sb().
class ForeignFileRead : public SandboxTest {};

namespace {

// Makes `path` as the other user and reports whether that user's child returned 0: the file gets
// `text`, then, when `size` is not negative, is cut or stretched to `size` bytes, so an empty text
// with size 8 << 30 leaves an 8 GiB file with no data written.
bool user_file(const char *path, const std::string &text, off_t size = -1) {
    return as_other_user([&] {
               // O_EXCL fails on any entry already at `path`, so a leftover from an earlier case
               // shows up as a failed plant.
               const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
               bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
               // ftruncate past the written bytes extends the file without writing them, which is
               // what keeps the 8 GiB case cheap to make.
               if (ok && size >= 0) ok = ::ftruncate(fd, size) == 0;
               if (fd >= 0) ::close(fd);
               return ok ? 0 : 1;
           }) == 0;
}

}  // namespace

TEST_F(ForeignFileRead, TakesOnlyAFileOfOneNameWithinTheBound) {
    // A root-only file for the link cases to point at: a read that reached it through a link would
    // return its text instead of failing.
    sb().write("/etc/decoy", "root's own\n", 0600);
    const struct Case {
        const char *what;
        std::function<bool()> plant;  // as root in the call; the user's doing
        bool read;
        // The errno expected when the read fails; -1 accepts either ELOOP or ENOTDIR, since a link
        // in the middle of the path may be refused either way.
        int err;
        const char *text;
    } cases[] = {
        {"the user's file", [] { return user_file("/tmp/f", "line\n"); }, true, 0, "line\n"},
        {"the user's file of the bound exactly", [] { return user_file("/tmp/f", std::string(16, 'x')); }, true, 0,
         "xxxxxxxxxxxxxxxx"},
        {"an empty file", [] { return user_file("/tmp/f", ""); }, true, 0, ""},
        {"a byte over the bound", [] { return user_file("/tmp/f", std::string(17, 'x')); }, false, ENOENT, ""},
        {"a sparse file of 8 GiB", [] { return user_file("/tmp/f", "", off_t{8} << 30); }, false, ENOENT, ""},
        {"a link to root's file",
         [] { return as_other_user([] { return ::symlink("/etc/decoy", "/tmp/f") == 0 ? 0 : 1; }) == 0; }, false,
         ELOOP, ""},
        {"a link in the way to it",
         [] { return as_other_user([] { return ::symlink("/etc", "/tmp/d") == 0 ? 0 : 1; }) == 0; },
         false, -1, ""},
        {"a hard link to root's file", [] { return ::link("/etc/decoy", "/tmp/f") == 0; }, false, EMLINK, ""},
        {"a FIFO", [] { return as_other_user([] { return ::mkfifo("/tmp/f", 0666) == 0 ? 0 : 1; }) == 0; }, false,
         EINVAL, ""},
        {"a directory", [] { return as_other_user([] { return ::mkdir("/tmp/f", 0777) == 0 ? 0 : 1; }) == 0; },
         false, EISDIR, ""},
        {"nothing", [] { return true; }, false, ENOENT, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Counted before the call, so that only the log lines this case adds are compared
        // afterwards.
        const std::size_t logged = kest::appliance::log_matching(sb(), "is larger than 16 bytes: ignored").size();
        auto r = sb().call(
            [&c] {
                REQUIRE(c.plant());
                // "a link in the way": the path runs through the user's link.
                const char *path = std::string(c.what) == "a link in the way to it" ? "/tmp/d/decoy" : "/tmp/f";
                struct rusage before {}, after {};
                ::getrusage(RUSAGE_SELF, &before);
                const auto began = std::chrono::steady_clock::now();
                // Starts non-empty so that the empty `text` expected on every failure proves the
                // output is cleared, not left as it was.
                std::string out = "stale";
                errno = 0;
                const bool read = kest::foreign_file_read(path, 16, out);
                // Taken at once, before the clock and getrusage calls below can change errno.
                const int err = errno;
                // Together with the memory check below, this shows the read stops at the bound
                // rather than walking the whole sparse file.
                REQUIRE(std::chrono::steady_clock::now() - began < std::chrono::seconds(1));
                ::getrusage(RUSAGE_SELF, &after);
                // Far below the files made here (8 GiB), whatever the log costs.
                REQUIRE(after.ru_maxrss - before.ru_maxrss < 16 * 1024);
                REQUIRE(read == c.read);
                REQUIRE(out == c.text);
                if (!read && c.err >= 0) REQUIRE(err == c.err);
                if (!read && c.err < 0) REQUIRE(err == ELOOP || err == ENOTDIR);
                return 0;
            },
            20);
        // A call that did not exit is reported as a hang.
        ASSERT_TRUE(r.exited) << "the read hung";
        EXPECT_EQ(r.value, 0) << "failed at line " << r.value << "\n" << r.err;
        // Only the two oversized cases expect ENOENT without being "nothing"; each must add one
        // "larger than" log line, the others none (the bool adds 0 or 1).
        const bool larger = c.err == ENOENT && std::string(c.what) != "nothing";
        EXPECT_EQ(kest::appliance::log_matching(sb(), "is larger than 16 bytes: ignored").size(), logged + larger);
        // Clears what the case planted so the next case's O_EXCL create or symlink finds the name
        // free.
        for (const char *f : {"/tmp/f", "/tmp/d"})
            if (sb().exists(f)) sb().remove(f);
    }
}
