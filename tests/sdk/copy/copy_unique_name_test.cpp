// The free name beside a clash, on a scratch directory of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "kestcopy.h"
#include "kestcore.h"
#include "testsupport.hpp"

namespace {

using kest::testing::TempDir;
using kest::testing::write_file;

TEST(CopyUniqueName, EveryNameTakenIsAFailureWithItsCode) {
    TempDir dir;
    const std::string path = dir / "report.pdf";
    for (int n = 1; n <= 98; ++n) write_file(dir / ("report (" + std::to_string(n) + ").pdf"), "");
    char out[256];
    KLIBCErrorSet(0x7F00);  // no code of the table: what an earlier call left
    EXPECT_EQ(KESTCopyGetUniqueName(path.c_str(), out, sizeof out, 0), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_EXISTS);

    // One freed name is the answer again.
    ASSERT_EQ(KLIBCFileUnlink((dir / "report (98).pdf").c_str()), 0);
    EXPECT_EQ(KESTCopyGetUniqueName(path.c_str(), out, sizeof out, 0), 0);
    EXPECT_EQ(std::string(out), dir / "report (98).pdf");
}

}  // namespace
