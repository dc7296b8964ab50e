// The block copy between two descriptors and the argument checks, outside
// the sandbox.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace
