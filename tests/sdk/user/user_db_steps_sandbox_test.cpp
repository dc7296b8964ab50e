// The rebuilds' less travelled steps: the LDAP lists, a rename that fails
// half-way through the set, and a builder that runs as another user with
// root's saved uid.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "user_fixture.hpp"

using namespace user_test;

TEST_F(UserSandbox, LdapListsJoinTheSetsAndAMissingOneIsReported) {
    struct Case {
        const char *what;
        const char *list;
        const char *line;          // the list's one line
        const char *key;           // its upper-cased name
        const char *stored;        // the name file's value
        const char *failed;        // the line logged when the list is absent
        std::function<int()> open; // rebuilds and opens the set: 1 the entry is there
    };
    const Case cases[] = {
        {"user", KEST_LDAP_USER_LIST, "alice@corp.example:x\n", "ALICE@CORP.EXAMPLE",
         "alice@corp.example:x:-1:-1:::", "UserDBLDAPBuild() failed!",
         [] {
             if (KESTUserDBRebuild() != 0) return -1;
             KEST_USER_DB *db = KESTUserDBOpen();
             if (!db) return -1;
             const std::string v = text_value(db->pName, "ALICE@CORP.EXAMPLE");
             KESTUserDBClose(db);
             return v == std::string("alice@corp.example:x:-1:-1:::") + '\0' ? 1 : 0;
         }},
        {"group", KEST_LDAP_GROUP_LIST, "devs@corp.example:x\n", "DEVS@CORP.EXAMPLE", "devs@corp.example:x:-1:",
         "GroupDBLDAPBuild() failed!",
         [] {
             if (KESTGroupDBRebuild() != 0) return -1;
             KEST_GROUP_DB *db = KESTGroupDBOpen();
             if (!db) return -1;
             const std::string v = text_value(db->pName, "DEVS@CORP.EXAMPLE");
             KESTGroupDBClose(db);
             return v == std::string("devs@corp.example:x:-1:") + '\0' ? 1 : 0;
         }},
    };
    sb().standin("/usr/kest/bin/kestlogset1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Bound, with the list: its entry is in the name file.
        sb().write("/etc/kestinfo.conf", "runsamba=no\nldapbinded=yes\n");
        sb().write(c.list, c.line);
        const std::size_t events = sb().calls("/usr/kest/bin/kestlogset1").size();
        auto r = sb().call(c.open);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 1);
        EXPECT_EQ(sb().calls("/usr/kest/bin/kestlogset1").size(), events);
        // Bound, without it: the set is built all the same, the failure
        // logged and reported as a system event.
        sb().remove(c.list);
        r = sb().call(c.open);
        EXPECT_EQ(r.value, 0);
        EXPECT_FALSE(log_matching(sb(), c.failed).empty());
        const auto calls = sb().calls("/usr/kest/bin/kestlogset1");
        ASSERT_GT(calls.size(), events);
        EXPECT_EQ(calls.back().argv, (std::vector<std::string>{"/usr/kest/bin/kestlogset1", "sys", "err", "0x1180050A"}));
        // Not bound: the list is not read.
        sb().write("/etc/kestinfo.conf", "runsamba=no\nldapbinded=no\n");
        sb().write(c.list, c.line);
        r = sb().call(c.open);
        EXPECT_EQ(r.value, 0);
        sb().remove(c.list);
    }
}

// A directory someone made at a live name no longer stops a build: the new
// file takes the name and the directory is parked whole beside it.
TEST_F(UserSandbox, ADirectoryAtALiveNameIsParkedAndLeavesNoTemporaries) {
    struct Case {
        const char *what;
        std::string blocked;  // a live name made a directory with a file in it
        std::function<int()> rebuild;
        const char *tmp;
    };
    const Case cases[] = {
        {"user", user_file(".uid.3211"), [] { return KESTUserDBRebuild(); }, ".db.user.tmp."},
        {"group", group_file(".id.3211"), [] { return KESTGroupDBRebuild(); }, ".db.group.tmp."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (sb().exists(c.blocked)) sb().remove(c.blocked);
        sb().mkdir(c.blocked);
        sb().write(c.blocked + "/keep", "keep\n");
        auto rebuild = c.rebuild;
        auto r = sb().call([rebuild] {
            REQUIRE(rebuild() == 0);
            return 0;
        });
        EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
        EXPECT_TRUE(S_ISREG(sb().lstat(c.blocked).st_mode));
        const std::string leaf = c.blocked.substr(c.blocked.rfind('/') + 1);
        int parked = 0;
        for (const std::string &name : sb().list("/tmp")) {
            EXPECT_NE(name.rfind(c.tmp, 0), 0u) << name;
            if (name.rfind(leaf + ".", 0) == 0 && sb().exists("/tmp/" + name + "/keep")) {
                EXPECT_EQ(sb().read("/tmp/" + name + "/keep"), "keep\n");
                ++parked;
                sb().remove("/tmp/" + name + "/keep");
                sb().remove("/tmp/" + name);
            }
        }
        EXPECT_EQ(parked, 1);
        r = sb().call([] {
            KEST_USER_DB *u = KESTUserDBOpen();
            KEST_GROUP_DB *g = KESTGroupDBOpen();
            const bool whole = u && u->pUid && u->pName && g && g->pId && g->pName;
            KESTUserDBClose(u);
            KESTGroupDBClose(g);
            return whole ? 0 : 1;
        });
        EXPECT_TRUE(r.exited && r.value == 0) << r.err;
    }
}

TEST_F(UserSandbox, RebuildAsAnotherEffectiveUserSwitchesToRootAndBack) {
    auto r = sb().call([] {
        REQUIRE(::setegid(65534) == 0 && ::seteuid(65534) == 0);
        // The user set switches to root for the build and back after it.
        REQUIRE(KESTUserDBRebuild() == 0);
        REQUIRE(::geteuid() == 65534);
        // The group set never switches: it is refused.
        REQUIRE(KESTGroupDBRebuild() == -1 && KLIBCErrorGet() == KLIB_ERR_ACCESS_DENIED);
        REQUIRE(::geteuid() == 65534);
        // Read as the other user: names, and no hash.
        KEST_USER_DB *db = KESTUserDBOpen();
        REQUIRE(db && db->pName && !db->pShadow);
        char stored[64] = "";
        REQUIRE(KESTUserDBCheckExists(db, "BOB", 3, stored, sizeof stored) == 1);
        KESTUserDBClose(db);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    for (const char *s : kUserSuffixes) {
        const struct stat st = sb().lstat(user_file(s));
        EXPECT_EQ(st.st_uid, 0u) << s;
        const bool secret = std::strcmp(s, ".shadow.3211") == 0 || std::strcmp(s, ".smb.3211") == 0;
        EXPECT_EQ(st.st_mode & 07777, secret ? 0600u : 0644u) << s;
    }
    EXPECT_FALSE(sb().exists(group_file(".name.3211")));
}
