// Each failure of a one-file copy: its code, the path onError hears and
// exactly the lines it logs.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dir_copy_fixture.hpp"
#include "kestcopy.h"
#include "kestcore.h"
#include "kestfs.h"

using kest::appliance::log_texts_since;

namespace {

// Each onError call appends its path and code. Every case below expects exactly one entry, yet
// nothing here clears the vector, so each sandboxed call has to start with it empty.
std::vector<std::pair<std::string, int>> g_errors;
void on_error(const char *path, int code) { g_errors.emplace_back(path, code); }

using CopyFileFailures = DirCopySandbox;

TEST_F(CopyFileFailures, EachFailureHasItsCodeAndLines) {
    // A link at the source and another at the destination, both leading to a regular file of the
    // tree, so only their being links can cause the refusal.
    sb().symlink("/volume1/s/tree/a", "/volume1/s/link");
    sb().symlink("/volume1/s/tree/a", "/volume2/d/link");
    sb().write("/volume1/s/file", "a file");
    struct Case {
        const char *what, *src, *dst;
        int move, overwrite, fsType;
        int code;
        std::vector<std::string> lines;
    };
    static const Case cases[] = {
        {"source is a link", "/volume1/s/link", "/volume2/d/x", 0, 0, -1, KLIB_ERR_UNICODE,
         {"copy_file_copy_internal:N failed to check [/volume1/s/link] [(40)Too many levels of symbolic links]"}},
        {"no destination folder", "/volume1/s/tree/a", "/volume2/d/none/x", 0, 0, -1, KLIB_ERR_NOT_AVAILABLE,
         {"copy_internal:N failed to statfs /volume2/d/none, reason=[(2)No such file or directory]"}},
        {"destination is a link", "/volume1/s/tree/a", "/volume2/d/link", 0, 1, -1, KLIB_ERR_UNICODE,
         {"copy_file_copy_internal:N open dst: [/volume2/d/link] is not a regular file [(40)Too many levels of "
          "symbolic links]"}},
        {"move below a file", "/volume1/s/tree/a", "/volume1/s/file/x", 1, 0, -1, KLIB_ERR_UNICODE,
         {"copy_file_copy_internal:N rename [/volume1/s/tree/a] to [/volume1/s/file/x] fail (20)Not a directory"}},
        {"FAT name of a relative path", "/volume1/s/tree/a", "rel:x", 0, 0, KEST_FS_VFAT, KLIB_ERR_UNICODE,
         {"copy_file_copy_internal:N failed to replace FAT filename = rel:x, reason=[0x0D00]"}},
    };
    // A cursor into the sandbox log. The first call moves it past the setup's lines, so each case
    // compares only the lines logged since the case before it.
    std::size_t seen = 0;
    (void)log_texts_since(sb(), seen);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = sb().call([&c] {
            KEST_COPY_OPTIONS o{};
            o.move = c.move;
            o.overwrite = c.overwrite;
            o.onError = on_error;
            // fsType is -1 in every case but the FAT one. That case passes KEST_FS_VFAT so that
            // the name rewrite runs on the relative "rel:x".
            REQUIRE(KESTCopyFileCopyInternal(c.src, c.dst, &o, c.fsType, 0) == -1);
            REQUIRE(KLIBCErrorGet() == c.code);
            REQUIRE(g_errors == (std::vector<std::pair<std::string, int>>{{c.src, c.code}}));
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0) << r.err;
        // The lines must match exactly and in order, so an extra or missing log line fails the
        // case.
        EXPECT_EQ(log_texts_since(sb(), seen), c.lines);
    }
    // After every failure the source is intact, /volume2/d holds only the planted link, and the
    // FAT rewrite of "rel:x" created nothing at the root.
    EXPECT_EQ(sb().read("/volume1/s/tree/a"), "alpha");
    EXPECT_EQ(sb().list("/volume2/d"), (std::vector<std::string>{"link"}));
    EXPECT_FALSE(sb().exists("/rel-x"));
}

}  // namespace
