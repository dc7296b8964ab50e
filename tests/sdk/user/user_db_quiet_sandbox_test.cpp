// The account databases' builds say nothing on the caller's standard error:
// the B-tree library's diagnostics never reach a program that calls us.
#include <functional>
#include <string>

#include "user_fixture.hpp"

using namespace user_test;

TEST_F(UserSandbox, BuildsLeaveTheCallersStandardErrorEmpty) {
    struct Case {
        const char *what;
        std::function<int()> build;
    };
    const Case cases[] = {
        {"the first open builds the user set",
         [] {
             KEST_USER_DB *db = KESTUserDBOpen();
             if (!db) return 1;
             KESTUserDBClose(db);
             return 0;
         }},
        {"a user rebuild", [] { return KESTUserDBRebuild() == 0 ? 0 : 2; }},
        {"a group rebuild", [] { return KESTGroupDBRebuild() == 0 ? 0 : 3; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = sb().call(c.build);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0);
        EXPECT_EQ(r.err, "");
    }
}
