// The block copy between two descriptors, the whole-buffer write and the
// argument checks, outside the sandbox.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "kestcopy.h"
#include "kestcore.h"

namespace {

TEST(CopyFd, RefusesBadArguments) {
    EXPECT_EQ(KESTCopyFileCopyFd(-1, 1, 1, nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KESTCopyFileCopyInternal(nullptr, "/x", nullptr, -1, 0), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    KEST_STAT st{};
    EXPECT_EQ(KESTCopyOpenAndCheckIsRegular("/etc/hostname", O_RDONLY, 0, nullptr, nullptr), -1);
    EXPECT_EQ(KESTCopyOpenAndCheckIsRegular("/", O_RDONLY, 0, nullptr, &st), -1);
}

TEST(CopyFd, StopsAtEndOfFileAndReportsAShortWrite) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "abc", 3), 3);
    ::close(p[1]);
    char tmpl[] = "/tmp/copyfdXXXXXX";
    const int out = ::mkstemp(tmpl);
    ASSERT_GE(out, 0);
    // Asked for more than the source holds: end of file is success.
    EXPECT_EQ(KESTCopyFileCopyFd(p[0], out, 100, nullptr, nullptr), 0);
    EXPECT_EQ(::lseek(out, 0, SEEK_END), 3);
    ::close(p[0]);
    // A destination that cannot be written.
    const int ro = ::open(tmpl, O_RDONLY);
    const int in = ::open(tmpl, O_RDONLY);
    EXPECT_EQ(KESTCopyFileCopyFd(in, ro, 3, nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), 0x0600);
    ::close(ro);
    ::close(in);
    ::close(out);
    ::unlink(tmpl);
}

// Each failure leaves a code, and the errno the caller may map still stands.
TEST(CopyFd, AFailureSaysWhy) {
    char tmpl[] = "/tmp/copyfailXXXXXX";
    const int out = ::mkstemp(tmpl);
    ASSERT_GE(out, 0);
    const int ro = ::open(tmpl, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ro, 0);
    KEST_STAT kst{};
    KEST_COPY_STAT64 st{};
    const struct {
        const char *name;
        std::function<int()> call;
        int code;
        int err;
    } cases[] = {
        {"a folder, tested on the extended status",
         [&] { return KESTCopyOpenAndCheckIsRegular("/", O_RDONLY, 0, nullptr, &kst); }, KLIB_ERR_OPEN_FAILED, EINVAL},
        {"a folder, tested on the status",
         [&] { return KESTCopyOpenAndCheckIsRegular("/", O_RDONLY, 0, &st, nullptr); }, KLIB_ERR_OPEN_FAILED, EINVAL},
        {"a descriptor open for reading only", [&] { return KESTCopyWriteAll(ro, "x", 1); }, KLIB_ERR_WRITE_FAILED,
         EBADF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KLIBCErrorSet(0);
        errno = 0;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(KLIBCErrorGet(), c.code);
    }
    ::close(ro);
    ::close(out);
    ::unlink(tmpl);
}

// The whole buffer or -1: a write that fails after some bytes fails the
// call (it does not report them as a short count).
TEST(CopyWriteAll, WritesEverythingOrFails) {
    char tmpl[] = "/tmp/copywriteXXXXXX";
    const int out = ::mkstemp(tmpl);
    ASSERT_GE(out, 0);
    const struct {
        int fd;
        const char *buf;
        int length;
    } bad[] = {{-1, "x", 1}, {out, nullptr, 1}, {out, "x", -1}};
    for (const auto &b : bad) {
        errno = 0;
        EXPECT_EQ(KESTCopyWriteAll(b.fd, b.buf, b.length), -1);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(KESTCopyWriteAll(out, "", 0), 0);
    EXPECT_EQ(KESTCopyWriteAll(out, "abcdef", 6), 6);
    EXPECT_EQ(::lseek(out, 0, SEEK_END), 6);

    const int ro = ::open(tmpl, O_RDONLY | O_CLOEXEC);
    errno = 0;
    EXPECT_EQ(KESTCopyWriteAll(ro, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    ::close(ro);

    // The file may grow to 10 bytes: 4 of these go, then the write fails.
    struct rlimit saved {}, lower {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {}, was {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &was), 0);
    lower = saved;
    lower.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
    errno = 0;
    const int rc = KESTCopyWriteAll(out, "0123456789", 10);
    const int err = errno;
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &was, nullptr);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(::lseek(out, 0, SEEK_END), 10);
    ::close(out);
    ::unlink(tmpl);
}

}  // namespace
