// The domain database rebuilds on their own: the list's builder failing
// (an old list is used as it is, no list is a failure) and the group
// rebuild that follows its list's changes.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "domain/domain_internal.h"
#include "domain_fixture.hpp"
#include "kestdomain.h"
#include "kestuser.h"

namespace {

struct Kind {
    const char *what;
    const char *list;
    const char *name_file;
    std::function<int(int)> rebuild;
};

const Kind kKinds[] = {
    {"user", KEST_DOMAIN_USER_LIST, "/tmp/.db.user.name.3211", [](int f) { return KESTUserDBDomainRebuild(f); }},
    {"group", KEST_DOMAIN_GROUP_LIST, "/tmp/.db.group.name.3211", [](int f) { return KESTGroupDBDomainRebuild(f); }},
};

}  // namespace

class DomainDbRebuildSandbox : public DomainAccountsSandbox {
protected:
    void prepare_sandbox() override {
        DomainAccountsSandbox::prepare_sandbox();
        if (HasFatalFailure()) return;
        sb().write("/usr/kest/etc/smb.conf", "[global]\nsecurity = domain\nworkgroup = NT4\n");
    }
};

TEST_F(DomainDbRebuildSandbox, FailedListBuilderUsesAnOldListOnly) {
    struct Case {
        const char *what;
        const char *list;  // nullptr: none
        int result;
        const char *line;
    };
    const Case cases[] = {
        {"an old list", "NT4\\old:1\n", 0, "failed, using old data"},
        {"an empty list", "", -1, "failed."},
        {"no list", nullptr, -1, "failed."},
    };
    // The builders' lock files cannot be had: no builder can start.
    sb().mkdir("/tmp/lock/lock_domain_user", 0700);
    sb().mkdir("/tmp/lock/lock_domain_group", 0700);
    for (const Kind &kind : kKinds) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(kind.what) + ": " + c.what);
            if (sb().exists(kind.list)) sb().remove(kind.list);
            if (c.list) sb().write(kind.list, c.list);
            auto rebuild = kind.rebuild;
            auto r = sb().call([rebuild] { return rebuild(1); });
            ASSERT_TRUE(r.exited) << r.err;
            EXPECT_EQ(r.value, c.result);
            const std::string line = std::string("KESTWinGetDomainUG(domain ") + kind.what + ") " + c.line;
            EXPECT_FALSE(log_matching(sb(), line).empty()) << line;
            // The database is left alone either way.
            EXPECT_FALSE(sb().exists(kind.name_file));
            if (c.list) {
                EXPECT_EQ(sb().read(kind.list), c.list);
            }
        }
    }
}

TEST_F(DomainDbRebuildSandbox, GroupRebuildFollowsItsList) {
    sb().write(KEST_DOMAIN_GROUP_LIST, "NT4\\staff:x\n");
    auto r = sb().call([] {
        // The list's age comes from a fixed clock, so a slow run neither
        // expires it nor lands its moved time on the stamped one.
        constexpr std::time_t kNow = 1'000'000;
        kest::sdk::domain::domain_clock = [] { return kNow; };
        struct timeval tv[2] = {{kNow, 0}, {kNow, 0}};
        REQUIRE(::utimes(KEST_DOMAIN_GROUP_LIST, tv) == 0);
        KEST_GROUP_DB *db = KESTGroupDBOpen();  // stamps the list's time
        REQUIRE(db != nullptr);
        REQUIRE(KESTGroupDBCheckExists(db, "NT4\\STAFF", 9, nullptr, 0) == 1);
        KESTGroupDBClose(db);
        struct stat before {};
        REQUIRE(::stat("/tmp/.db.group.name.3211", &before) == 0);
        REQUIRE(KESTGroupDBDomainRebuild(0) == 0);  // fresh and unchanged
        struct stat after {};
        REQUIRE(::stat("/tmp/.db.group.name.3211", &after) == 0 && after.st_ino == before.st_ino);
        // A changed list (its time moved) is read into a new set.
        std::FILE *f = std::fopen(KEST_DOMAIN_GROUP_LIST, "w");
        REQUIRE(f && std::fputs("NT4\\admins:x\n", f) >= 0 && std::fclose(f) == 0);
        tv[0].tv_sec = tv[1].tv_sec = kNow - 10;
        REQUIRE(::utimes(KEST_DOMAIN_GROUP_LIST, tv) == 0);
        REQUIRE(KESTGroupDBDomainRebuild(0) == 1);
        REQUIRE(::stat("/tmp/.db.group.name.3211", &after) == 0 && after.st_ino != before.st_ino);
        db = KESTGroupDBOpen();
        REQUIRE(db != nullptr);
        char stored[64] = "";
        REQUIRE(KESTGroupDBCheckExists(db, "NT4\\ADMINS", 10, stored, sizeof stored) == 1);
        REQUIRE(std::string(stored) == "NT4\\admins");
        REQUIRE(KESTGroupDBCheckExists(db, "NT4\\STAFF", 9, nullptr, 0) == 0);
        KESTGroupDBClose(db);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
}
