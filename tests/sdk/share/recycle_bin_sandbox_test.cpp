// Which paths lie in a share's or a home's recycle bin (the switches are
// shareops' and tested there).
#include "recycle_bin_fixture.hpp"

// A path is in a bin when #recycle, with that exact name, sits right under a share, or right under
// a home's user folder, including a user folder under an @-prefixed folder and a numbered one;
// anything inside the bin counts too.
TEST_F(RecycleBinSandbox, PathsInABin) {
    conf(share_section("photo", "/volume1/photo") + share_section("homes", "/volume1/homes"));
    auto r = sb().call([] {
        const struct {
            const char *path;
            int in;
        } cases[] = {
            {"/volume1/photo/#recycle", 1},
            {"/volume1/photo/#recycle/a.jpg", 1},
            {"/volume1/photo/#recycled", 0},
            {"/volume1/photo/#recycled/a.jpg", 0},
            {"/volume1/photo/a/#recycle", 0},
            {"/volume1/photo", 0},
            {"/volume1/homes/#recycle/x", 1},
            {"/volume1/homes/alice/#recycle/file", 1},
            {"/volume1/homes/alice/#recycle", 1},
            {"/volume1/homes/alice/docs/#recycle", 0},
            {"/volume1/homes/alice/#recyclebin", 0},
            {"/volume1/homes/@DH-CORP/12/bob/#recycle/f", 1},
            {"/volume1/homes/@DH-CORP/12/#recycle", 0},
            {"/volume1/homes/@DH-CORP/12/bob/docs/#recycle", 0},
            {"/volume1/homes/DH-CORP/12/bob/#recycle", 0},
        };
        for (const auto &c : cases)
            if (KESTShareIsShareRecycle(c.path) != c.in) return static_cast<int>(&c - cases) + 1;
        // The error is cleared before each call, so 0x0D00 comes from that one; a relative path or
        // /volume9 also gives 0.
        for (const char *bad : {"", "/", "volume1/photo/#recycle", "/volume9/x/#recycle"}) {
            KLIBCErrorSetFileLine(0, "", 0);
            REQUIRE(KESTShareIsShareRecycle(bad) == 0 && KLIBCErrorGet() == 0x0D00);
        }
        // A null path gives 0; its error is not checked.
        REQUIRE(KESTShareIsShareRecycle(nullptr) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0) << "case or line " << r.value;
}
