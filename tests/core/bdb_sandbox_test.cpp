// What the database library itself reports about a handle goes to the
// system log with the file's name, never to the caller's standard error.
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "kestbdbopen.hpp"
#include "kestcore.h"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;

class BdbSandbox : public SandboxTest {};

// A file the library wrote is synced once more as it closes, through its
// name: with the name gone, the library has something to report.
TEST_F(BdbSandbox, TheLibrarysOwnLinesGoToTheLog) {
    struct Case {
        const char *what;
        const char *path;
        std::function<KLIB_BDB *(const char *)> open;
    };
    const Case cases[] = {
        {"a plain open", "/tmp/plain.db", [](const char *p) { return KLIBCBdbOpen(p, O_RDWR | O_CREAT, 0); }},
        {"an open of root's own file", "/tmp/owned.db",
         [](const char *p) { return kestcore_bdb_open_owned(p, O_RDWR | O_CREAT, 0, 0600); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = sb().call([&c] {
            KLIB_BDB *db = c.open(c.path);
            REQUIRE(db != nullptr);
            REQUIRE(KLIBCBdbSet(db, "key", 4, "value", 6) == 0);
            REQUIRE(::unlink(c.path) == 0);
            KLIBCBdbClose(db);
            return 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(log_matching(sb(), std::string("[") + c.path + "] BDB").empty());
    }
}
