// What the builds store, read back byte for byte.
#include <cstring>
#include <string>

#include "user_fixture.hpp"

using namespace user_test;
using kest::appliance::StandIn;

namespace {

// Stored keys and values carry their terminating NUL, so expected bytes get one added.
std::string with_nul(const std::string &s) { return s + std::string(1, '\0'); }

// The raw in-memory bytes of v, in host order, as the counters are stored.
std::string int32_bytes(int32_t v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); }

}  // namespace

// Appended lines cover a comment, a second name on bob's uid 1001, a line with too few fields, and
// a uid-0 user.
TEST_F(UserSandbox, PasswdLinesAndSharedUids) {
    sb().write("/etc/passwd", std::string(kPasswd) +
                                  "# a comment:x:1:1::/:/bin/sh\n"
                                  "alias:x:1001:100::/home/alias:/bin/sh\n"
                                  "short:x\n"
                                  "zero:x:0:0::/:/bin/sh\n");
    sb().write("/etc/shadow", std::string(kShadow) + "alias:*:1:0:9:7:::\nzero:*:1:0:9:7:::\n", 0640);
    auto r = sb().call([] {
        KEST_USER_DB *db = KESTUserDBOpen();
        REQUIRE(db != nullptr);
        // Name keys are upper-cased, and the value is the whole passwd line as written, NUL
        // included.
        REQUIRE(text_value(db->pName, "BOB") == with_nul("bob:x:1001:100:Bob;,B:/home/bob:/bin/sh"));
        REQUIRE(text_value(db->pName, "ALIAS") == with_nul("alias:x:1001:100::/home/alias:/bin/sh"));
        REQUIRE(text_value(db->pName, "ZERO") == with_nul("zero:x:0:0::/:/bin/sh"));
        // The two-field line and the "#" line leave no record under their names.
        REQUIRE(text_value(db->pName, "SHORT").empty());
        REQUIRE(text_value(db->pName, "# A COMMENT").empty());
        // Both names under one 17-byte uid key, in the duplicate-key file.
        std::vector<std::string> shared;
        // Uid keys are the uid as 16 zero-padded digits plus NUL, 17 bytes, and this file keeps
        // duplicate keys. Both names sit under 1001 in either order.
        for (auto &[k, v] : records(db->pUid))
            if (k == with_nul("0000000000001001")) shared.push_back(v);
        REQUIRE(shared.size() == 2);
        REQUIRE((shared[0] == with_nul("BOB") && shared[1] == with_nul("ALIAS")) ||
                (shared[1] == with_nul("BOB") && shared[0] == with_nul("ALIAS")));
        REQUIRE(value_of(db->pUid, "0000000000000000", 17) != "");
        REQUIRE(text_value(db->pShadow, "BOB") == with_nul("bob:$6$b$bobhash:19000:5:5:7::19500:"));
        REQUIRE(text_value(db->pMisc, "BOB") == with_nul("bob:7:quota=1"));
        // Only the first 9 bytes, name and uid, are checked in the smb record.
        REQUIRE(text_value(db->pSmb, "BOB").substr(0, 9) == "bob:1001:");
        KESTUserDBClose(db);
        return 0;
    });
    // r.value is 0 when every REQUIRE held, else the line that failed.
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
}

TEST_F(UserSandbox, UidFieldMustBeANumber) {
    // Each bad line goes after the fixture's passwd on its own, so one rebuild sees one bad uid
    // field.
    for (const char *line : {"empty:x::100::/:/bin/sh\n", "word:x:abc:100::/:/bin/sh\n"}) {
        sb().write("/etc/passwd", std::string(kPasswd) + line);
        auto r = sb().call([] {
            REQUIRE(KESTUserDBRebuild() == -1);
            return 0;
        });
        EXPECT_TRUE(r.exited && r.value == 0) << line << r.err;
        // The rebuild's -1 must come with this log line.
        EXPECT_FALSE(log_matching(sb(), "UserDBPasswdBuild() failed! kesterr=0x4000").empty()) << line;
    }
}

TEST_F(UserSandbox, NextUidFromTheMarkerOrTheHighestUid) {
    struct Case {
        const char *conf;
        int32_t next;
    } cases[] = {
        {"bob:7:quota=1\n#$_@UID__INDEX@_$1100$\n", 1100},
        {"bob:7:quota=1\n#$_@UID__INDEX@_$6000$\n", 65534},
        {"bob:7:quota=1\n#$_@UID__INDEX@_$1100\n", 65534},
        {"bob:7:quota=1\n", 65534},
    };
    for (const Case &c : cases) {
        sb().write("/etc/kestuser.conf", c.conf);
        auto r = sb().call([&] {
            REQUIRE(KESTUserDBRebuild() == 0);
            KEST_USER_DB *db = KESTUserDBOpen();
            REQUIRE(db != nullptr);
            // "#CURRENT_UID" is read with length 12, without a NUL, unlike the 17-byte uid keys.
            const std::string v = value_of(db->pUid, "#CURRENT_UID", 12);
            KESTUserDBClose(db);
            REQUIRE(v == int32_bytes(c.next));
            return 0;
        });
        EXPECT_TRUE(r.exited && r.value == 0) << c.conf << r.err;
    }
}

TEST_F(UserSandbox, DomainListEntriesOfAMember) {
    sb().write("/etc/kestinfo.conf", "runsamba=yes\n");
    sb().write("/usr/kest/etc/smb.conf", "[global]\nsecurity = ads\nrealm = CORP.EXAMPLE\nworkgroup = CORP\n");
    // With runsamba on and security = ads, the build reads this list. Lines without a colon are
    // skipped.
    sb().write(KEST_DOMAIN_USER_LIST, "DOM\\bob:x\nnocolon\nDOM\\a:b:c\n");
    auto r = sb().call([] {
        KEST_USER_DB *db = KESTUserDBOpen();
        REQUIRE(db != nullptr);
        REQUIRE(text_value(db->pName, "DOM\\BOB") == with_nul("DOM\\bob:x:-1:-1:::"));
        // "DOM\a:b:c" stores the name "DOM\a:b", so the name runs to the last colon on the line.
        REQUIRE(text_value(db->pName, "DOM\\A:B") == with_nul("DOM\\a:b:x:-1:-1:::"));
        REQUIRE(text_value(db->pName, "NOCOLON").empty());
        int32_t stamp = 0;
        // The list file's sync time is kept in the name file.
        REQUIRE(KLIBCBdbFileSyncTimeGet(db->pName, KEST_DOMAIN_USER_LIST, &stamp) == 0);
        KEST_USER *u = nullptr;
        REQUIRE(KESTUserDBGet(db, "DOM\\BOB", &u) == 0);
        // Domain users read back with uid, gid and expire all -1 and an empty password.
        REQUIRE(u->uid == -1 && u->gid == -1 && u->expire == -1 && u->type == KEST_USER_TYPE_DOMAIN);
        REQUIRE(std::strcmp(u->szName, "DOM\\bob") == 0 && u->szPassword[0] == '\0');
        KESTUserFree(u);
        KESTUserDBClose(db);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
}

TEST_F(UserSandbox, FailingDomainStepRecordsAnEventAndTheBuildGoesOn) {
    sb().write("/etc/kestinfo.conf", "runsamba=yes\n");
    sb().write("/usr/kest/etc/smb.conf", "[global]\nsecurity = domain\nworkgroup = NT4\n");
    sb().standin("/usr/kest/bin/kestlogset1");
    auto r = sb().call([] {
        KEST_USER_DB *db = KESTUserDBOpen();
        REQUIRE(db != nullptr);
        REQUIRE(text_value(db->pName, "BOB") != "");
        KESTUserDBClose(db);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    auto calls = sb().calls("/usr/kest/bin/kestlogset1");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/usr/kest/bin/kestlogset1", "sys", "err", "0x1180050A"}));
    EXPECT_FALSE(log_matching(sb(), "UserDBDomainBuild() failed! kesterr=0x0900").empty());
}

TEST_F(UserSandbox, GroupMembersAndAppPrivileges) {
    // Root's repeated and other members are stored as just "root", and "staff:x:200:" keeps its
    // empty member field. The "# old" and two-field lines give no record, so the highest gid, 200,
    // becomes #CURRENT_GID.
    sb().write("/etc/group", "root:x:0:root,nobody,ghost,root\nstaff:x:200:\n# old:x:1:\nbroken:x\n");
    auto r = sb().call([] {
        KEST_GROUP_DB *g = KESTGroupDBOpen();
        REQUIRE(g != nullptr);
        REQUIRE(text_value(g->pName, "ROOT") == with_nul("root:x:0:root"));
        REQUIRE(text_value(g->pName, "STAFF") == with_nul("staff:x:200:"));
        REQUIRE(text_value(g->pName, "BROKEN").empty());
        REQUIRE(value_of(g->pId, "0000000000000200", 17) == with_nul("STAFF"));
        REQUIRE(value_of(g->pId, "#CURRENT_GID", 12) == int32_bytes(200));
        REQUIRE(text_value(g->pDesc, "STAFF") == with_nul("staff:the staff"));
        KESTGroupDBClose(g);

        KEST_USER_DB *u = KESTUserDBOpen();
        REQUIRE(u != nullptr);
        // The unpack gets the stored value's length while the buffer holds one more zero byte
        // after it.
        const std::string packed = text_value(u->pAppPrivilege, "APP") + std::string(1, '\0');
        KLIB_SZ_LIST *list = KLIBCListDBUnpack(packed.data(), static_cast<int>(packed.size() - 1));
        KESTUserDBClose(u);
        REQUIRE(list != nullptr);
        const bool ok = list->nItem == 2 && std::strcmp(KLIBCSzListGet(list, 0), "a") == 0 &&
                        std::strcmp(KLIBCSzListGet(list, 1), "b:c") == 0;
        KLIBCSzListFree(list);
        REQUIRE(ok);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
}
