// User records and look-ups: local users through the database, domain and
// LDAP users through the C library, the expiry day, the Samba hashes and
// the expansion of name lists.
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "user/user_internal.h"
#include "user_fixture.hpp"
#include "kestrun.hpp"

using namespace user_test;

namespace {

// The clock installed as user_clock in the sandboxed calls. A test sets g_now in seconds, e.g.
// 19005 * 86400 for the start of day 19005 in UTC.
std::time_t g_now = 0;
std::time_t fixed_now() { return g_now; }

// The kept set's freshness as a test sets it: a clock, and the status of
// the watched files frozen as a file system with coarse timestamps shows a
// change made in the same tick.
struct timespec g_check_time {};
// Time seam: every freshness check is taken to happen at g_check_time.
struct timespec check_time() { return g_check_time; }
std::map<std::string, struct stat> g_frozen;
// Status seam: a path recorded in g_frozen answers with its recorded status, whatever later
// happens to the file. Any other path goes to stat when follow is set and to lstat otherwise.
int frozen_status(const char *path, bool follow, struct stat *st) {
    auto it = g_frozen.find(path);
    if (it != g_frozen.end()) {
        *st = it->second;
        return 0;
    }
    return follow ? ::stat(path, st) : ::lstat(path, st);
}

}  // namespace

TEST_F(UserSandbox, LocalUserFromTheDatabase) {
    auto r = sb().call([] {
        KEST_USER *u = nullptr;
        // The name matches regardless of case, and the record carries the stored lowercase name.
        REQUIRE(KESTUserGet("Bob", &u) == 0);
        REQUIRE(std::strcmp(u->szName, "bob") == 0);
        REQUIRE(std::strcmp(u->szPassword, "$6$b$bobhash") == 0);
        REQUIRE(u->uid == 1001 && u->gid == 100);
        REQUIRE(std::strcmp(u->szGecos, "Bob:B") == 0);  // colon-decoded
        REQUIRE(std::strcmp(u->szHome, "/home/bob") == 0 && std::strcmp(u->szShell, "/bin/sh") == 0);
        // From bob's shadow line: expiry field 19500, and minimum age 5 reaching maximum 5 forbids
        // a change.
        REQUIRE(u->expire == 19500 && u->noPasswordChange == 1);  // minimum 5 >= maximum 5
        REQUIRE(std::strcmp(u->szExtra, "quota=1") == 0 && u->misc == 7 && u->type == KEST_USER_TYPE_LOCAL);
        // A user without a kestuser.conf line.
        REQUIRE(KESTUserGet("root", &u) == 0);
        // root's shadow line has an empty expiry field, read as -1, and its minimum 0 is below its
        // maximum 99999.
        REQUIRE(u->szExtra[0] == '\0' && u->misc == 0 && u->noPasswordChange == 0 && u->expire == -1);
        REQUIRE(KESTUserGetByUid(1001, &u) == 0 && std::strcmp(u->szName, "bob") == 0);
        // An unknown name gives -1 and sets the missing-user code.
        REQUIRE(KESTUserGet("ghost", &u) == -1 && KLIBCErrorGet() == KLIB_ERR_NO_SUCH_USER);
        KESTUserFree(u);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
}

TEST_F(UserSandbox, UserWithoutAShadowLineCannotBeRead) {
    // Only root keeps a shadow line.
    sb().write("/etc/shadow", "root:*:1:0:9:7:::\n", 0640);
    auto r = sb().call([] {
        KEST_USER *u = nullptr;
        // bob is still in passwd, yet the name look-up fails, with NOT_FOUND rather than
        // NO_SUCH_USER.
        REQUIRE(KESTUserGet("bob", &u) == -1 && KLIBCErrorGet() == KLIB_ERR_NOT_FOUND);
        // By uid the C library still knows him.
        REQUIRE(KESTUserGetByUid(1001, &u) == 0 && std::strcmp(u->szName, "bob") == 0);
        // Without a shadow line the record has an empty password and no expiry.
        REQUIRE(u->szPassword[0] == '\0' && u->expire == -1);
        KESTUserFree(u);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
}

TEST_F(UserSandbox, DomainAndLdapNamesNeverOpenTheDatabases) {
    // A 5000-character GECOS must come back whole through the C library path.
    const std::string gecos(5000, 'g');
    sb().write("/etc/passwd", std::string(kPasswd) + "DOM\\bob:x:3000:100:" + gecos +
                                  ":/home/DOM/bob:/bin/sh\nalice@corp:x:3001:100::/home/alice:/bin/sh\n");
    sb().write("/etc/shadow", std::string(kShadow) + "DOM\\bob:$1$d$dom:19000:10:99999:7::20000:\n", 0640);
    auto r = sb().call([&] {
        kest::sdk::user::user_clock = fixed_now;
        // This is day 19005. DOM\bob's password changed on day 19000 with minimum age 10, so no
        // change is allowed before day 19010.
        g_now = 19005LL * 86400;
        KEST_USER *u = nullptr;
        REQUIRE(KESTUserGet("DOM\\bob", &u) == 0);
        REQUIRE(u->type == KEST_USER_TYPE_DOMAIN && u->uid == 3000 && u->szGecos == gecos);
        REQUIRE(std::strcmp(u->szPassword, "$1$d$dom") == 0 && u->expire == 20000);
        REQUIRE(u->noPasswordChange == 1);  // changed 5 days ago, minimum 10
        REQUIRE(KESTUserGet("alice@corp", &u) == 0);
        // The LDAP user has no shadow line, so its password is empty and its expiry is -1.
        REQUIRE(u->type == KEST_USER_TYPE_LDAP && u->szPassword[0] == '\0' && u->expire == -1);
        // A domain name absent from passwd fails like an unknown local user.
        REQUIRE(KESTUserGet("DOM\\nobody", &u) == -1 && KLIBCErrorGet() == KLIB_ERR_NO_SUCH_USER);
        KESTUserFree(u);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    // No file under /tmp may have ".db." in its name, which shows that none of these look-ups
    // opened a database.
    for (const std::string &name : sb().list("/tmp")) EXPECT_EQ(name.find(".db."), std::string::npos) << name;
}

TEST_F(UserSandbox, LongGecosThroughTheDatabase) {
    const std::string gecos(5000, 'x');
    // A local user whose 5000-character GECOS must survive being stored in and read back from the
    // database.
    sb().write("/etc/passwd", std::string(kPasswd) + "long:x:1500:100:" + gecos + ":/home/long:/bin/sh\n");
    sb().write("/etc/shadow", std::string(kShadow) + "long:*:1:0:9:7:::\n", 0640);
    auto r = sb().call([&] {
        KEST_USER *u = nullptr;
        REQUIRE(KESTUserGet("long", &u) == 0);
        REQUIRE(u->szGecos == gecos && std::strcmp(u->szShell, "/bin/sh") == 0);
        KESTUserFree(u);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
}

TEST_F(UserSandbox, ExpiryDayEndsAtLocalMidnight) {
    // Each case gives a zone, a fixed time in seconds and whether day 0 has expired at that time.
    // "WST1" is a POSIX zone one hour behind UTC, so day 0 ends at 86400 + 3600 seconds UTC; one
    // second earlier it has not ended.
    struct Case {
        const char *tz;  // content of /etc/TZ
        std::time_t now;
        int expired;
    } cases[] = {
        {"UTC0\n", 86399, 0},
        {"UTC0\n", 86400, 1},
        {"WST1\n", 86400 + 3599, 0},  // one hour west of UTC
        {"WST1\n", 86400 + 3600, 1},
    };
    for (const Case &c : cases) {
        sb().write("/etc/TZ", c.tz);
        auto r = sb().call([&] {
            kest::sdk::user::user_clock = fixed_now;
            g_now = c.now;
            // -1 stands for no expiry day, which is never expired.
            REQUIRE(KESTUserCheckExpired(-1) == 0);
            // Returns 1 once day 0 has ended in local time and 0 before that.
            return KESTUserCheckExpired(0);
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.value, c.expired) << c.tz << " at " << c.now;
    }
    // Without its newline the TZ file is not applied. The call logs that TZ could not be set, and
    // day 0 still counts as over at 86400 seconds.
    sb().write("/etc/TZ", "UTC0");  // no newline: the zone in force stays
    auto r = sb().call([] {
        kest::sdk::user::user_clock = fixed_now;
        g_now = 86400;
        return KESTUserCheckExpired(0);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.value, 1);
    EXPECT_FALSE(log_matching(sb(), "Failed to set environment variable: TZ").empty());
    // No fixed clock is installed in this call, and bob's expiry day 19500 is reported as past.
    r = sb().call([] { return KESTUserIsExpired("bob"); });  // day 19500 of today's clock
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.value, 1);
}

TEST_F(UserSandbox, SambaHashes) {
    // root's line has two-character hashes and one field fewer than bob's.
    sb().write("/usr/kest/etc/private/smbpasswd",
               "bob:1001:0123456789ABCDEF0123456789ABCDEF:FEDCBA9876543210FEDCBA9876543210:[U          ]:LCT-0:\n"
               "root:0:AA:BB:[U]:LCT-0\n",
               0600);
    auto r = sb().call([] {
        // Each buffer holds a 32-character hash and its NUL.
        char lm[33] = "", nt[33] = "";
        REQUIRE(KESTUserSmbHashGet("bob", lm, 33, nt, 33) == 0);
        REQUIRE(std::strcmp(lm, "0123456789ABCDEF0123456789ABCDEF") == 0);
        REQUIRE(std::strcmp(nt, "FEDCBA9876543210FEDCBA9876543210") == 0);
        // A size of 32 or 34 is refused alike; each buffer must be given as exactly 33.
        REQUIRE(KESTUserSmbHashGet("bob", lm, 32, nt, 33) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(KESTUserSmbHashGet("bob", lm, 33, nt, 34) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // root's malformed line is reported as a bad line, not as a missing user.
        REQUIRE(KESTUserSmbHashGet("root", lm, 33, nt, 33) == -1 && KLIBCErrorGet() == KLIB_ERR_BAD_LINE_FORMAT);
        REQUIRE(KESTUserSmbHashGet("nobody", lm, 33, nt, 33) == -1 && KLIBCErrorGet() == KLIB_ERR_NO_SUCH_USER);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    // No hash ever reaches the log.
    EXPECT_TRUE(log_matching(sb(), "0123456789ABCDEF").empty());
}

TEST_F(UserSandbox, NameListsExpandToStoredForms) {
    sb().write("/etc/passwd", std::string(kPasswd) + "DOM\\eve:x:3000:100::/:/bin/sh\n");
    auto r = sb().call([] {
        KEST_USER_DB *u = KESTUserDBOpen();
        KEST_GROUP_DB *g = KESTGroupDBOpen();
        REQUIRE(u && g);
        char *buf = nullptr;
        size_t size = 0;
        // "Bob" and "bob" both give the stored "bob", which is kept once. The group keeps its "@".
        // nobody does not appear in the result.
        REQUIRE(KESTUserGetValidUserList2("Bob,bob,@staff,nobody", &buf, &size, g, u) == 0);
        REQUIRE(std::strcmp(buf, "bob,@staff") == 0);
        // An unknown user, an unknown group and an empty entry are dropped. A domain name is
        // dropped too, on an appliance that is not a domain member, so the result is an empty
        // string.
        REQUIRE(KESTUserGetValidUserList2("ghost,@nogroup,,DOM\\eve", &buf, &size, g, u) == 0);
        REQUIRE(buf[0] == '\0');  // not a member: domain names go
        // A group name with no group database to check it against makes the whole list fail as a
        // bad line.
        REQUIRE(KESTUserGetValidUserList2("bob,@x", &buf, &size, nullptr, u) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_BAD_LINE_FORMAT);
        // The array form ends at nullptr; "ROOT" folds into the "root" already taken.
        const char *names[] = {"root", "ROOT", "bob", nullptr};
        // buf and size from the earlier calls are passed on, and buf is freed only once,
        // afterwards.
        REQUIRE(KESTUserGetValidUserList(names, &buf, &size) == 0 && std::strcmp(buf, "root,bob") == 0);
        std::free(buf);
        char stored[8];
        // With a stored-name buffer of size 0, the existing "BOB" still gives 0 but sets the
        // invalid-argument code, so 0 alone does not mean the name was found.
        REQUIRE(KESTUserDBCheckExists(u, "BOB", 3, stored, 0) == 0 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // A missing group or user also returns 0 and is told apart only by the error code.
        REQUIRE(KESTGroupDBCheckExists(g, "NONE", 4, nullptr, 0) == 0 && KLIBCErrorGet() == KLIB_ERR_NO_SUCH_GROUP);
        REQUIRE(KESTUserDBCheckExists(u, "NONE", 4, nullptr, 0) == 0 && KLIBCErrorGet() == KLIB_ERR_NO_SUCH_USER);
        KESTGroupDBClose(g);
        KESTUserDBClose(u);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
}

TEST_F(UserSandbox, DomainNamesOfAMemberAreTakenAsWrittenWhileUndated) {
    // The appliance is a Samba domain member of workgroup DOM, with one user and one group in the
    // domain lists.
    sb().write("/etc/kestinfo.conf", "runsamba=yes\n");
    sb().write("/usr/kest/etc/smb.conf", "[global]\nsecurity = domain\nworkgroup = DOM\n");
    sb().write(KEST_DOMAIN_USER_LIST, "DOM\\eve:x\n");
    sb().write(KEST_DOMAIN_GROUP_LIST, "DOM\\staff:x\n");
    auto r = sb().call([] {
        KEST_USER_DB *u = KESTUserDBOpen();
        KEST_GROUP_DB *g = KESTGroupDBOpen();
        REQUIRE(u && g);
        char *buf = nullptr;
        size_t size = 0;
        // No expiry records: the lists' names as written, even unknown ones.
        REQUIRE(KESTUserGetValidUserList2("DOM\\eve,DOM\\ghost,@DOM\\staff", &buf, &size, g, u) == 0);
        // Every name stays as written, DOM\ghost included, though no list holds it.
        REQUIRE(std::strcmp(buf, "DOM\\eve,DOM\\ghost,@DOM\\staff") == 0);
        std::free(buf);
        KESTGroupDBClose(g);
        KESTUserDBClose(u);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
}

TEST_F(UserSandbox, RepeatedLookupsSeeEveryChange) {
    auto r = sb().call([] {
        KEST_USER *u = nullptr;
        REQUIRE(KESTUserGet("bob", &u) == 0 && std::strcmp(u->szHome, "/home/bob") == 0);
        // A change of the source: the set the look-ups keep is rebuilt.
        std::FILE *f = std::fopen("/etc/passwd", "a");
        REQUIRE(f && std::fputs("carol:x:1002:100::/home/carol:/bin/sh\n", f) >= 0 && std::fclose(f) == 0);
        f = std::fopen("/etc/shadow", "a");
        REQUIRE(f && std::fputs("carol:*:1:0:9:7:::\n", f) >= 0 && std::fclose(f) == 0);
        // passwd is given a fixed time, so its status no longer matches the one recorded when the
        // set was built.
        struct timeval tv[2] = {{1700000000, 0}, {1700000000, 0}};
        REQUIRE(::utimes("/etc/passwd", tv) == 0);
        REQUIRE(KESTUserGet("carol", &u) == 0 && u->uid == 1002);
        // Another process's rebuild: the kept set is reopened.
        const pid_t child = ::fork();
        if (child == 0) {
            // The child closes its file locks and then rebuilds the databases on its own; the
            // parent waits for it to exit with 0.
            KLIBCFileLockCloseAll();
            kest::exit_child(KESTUserDBRebuild() == 0 ? 0 : 1);
        }
        int status = 0;
        REQUIRE(::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The bob look-up is the first one after the rebuild; carol's uid then resolves from the
        // reopened set.
        REQUIRE(KESTUserGet("bob", &u) == 0 && KESTUserGetByUid(1002, &u) == 0);
        REQUIRE(std::strcmp(u->szName, "carol") == 0);
        KESTUserFree(u);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
}

// The set the look-ups keep is read without its check only while the files
// it is built from and its own stay as a check found them, and that check
// came well after their last change. Another process's rebuild is seen by
// the next look-up, also when the files' status cannot tell it: a check in
// the tick of the last change is not trusted.
TEST_F(UserSandbox, AnotherProcesssRebuildIsSeenByTheNextLookup) {
    struct Case {
        long checkAfterChangeMs;
        bool statusFrozen;
    } cases[] = {{60000, false}, {0, true}, {1, true}};
    // round gives each call's passwd its own time, 1600000000 + round, so each round's rewrite
    // counts as a change and the set is built again.
    long round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.checkAfterChangeMs);
        ++round;
        auto r = sb().call([&] {
            // The accounts as the fixture laid them, dated apart from the
            // last round's, so that the set is built again.
            std::FILE *f = std::fopen("/etc/passwd", "w");
            REQUIRE(f && std::fputs(kPasswd, f) >= 0 && std::fclose(f) == 0);
            f = std::fopen("/etc/shadow", "w");
            REQUIRE(f && std::fputs(kShadow, f) >= 0 && std::fclose(f) == 0);
            struct timeval tv[2] = {{1600000000 + round, 0}, {1600000000 + round, 0}};
            REQUIRE(::utimes("/etc/passwd", tv) == 0);
            KEST_USER *u = nullptr;
            REQUIRE(KESTUserGet("bob", &u) == 0);
            // last ends as the latest change time of all watched files, both the sources and the
            // set's own files.
            struct timespec last {};
            std::vector<std::string> watched = {KEST_PASSWD_FILE, KEST_USER_CONF_FILE, KEST_SHADOW_FILE,
                                                KEST_APP_PRIV_FILE};
            for (const char *suffix : kUserSuffixes) watched.push_back(user_file(suffix));
            for (const std::string &w : watched) {
                struct stat st {};
                REQUIRE(::stat(w.c_str(), &st) == 0);
                // With statusFrozen, each watched file answers later checks with the status taken
                // here, as if the child's appends and rebuild kept the same timestamps.
                if (c.statusFrozen) g_frozen[w] = st;
                if (st.st_ctim.tv_sec > last.tv_sec ||
                    (st.st_ctim.tv_sec == last.tv_sec && st.st_ctim.tv_nsec > last.tv_nsec))
                    last = st.st_ctim;
            }
            // The check time is that last change plus the case's delay: 60000 ms adds 60 s, and 1
            // ms adds 1000000 ns.
            g_check_time = last;
            g_check_time.tv_sec += c.checkAfterChangeMs / 1000;
            g_check_time.tv_nsec += (c.checkAfterChangeMs % 1000) * 1000000L;
            // Carry: a last change at 999500000 ns plus 1 ms gives 1000500000 ns, which is stored
            // as one more second and 500000 ns.
            if (g_check_time.tv_nsec >= 1000000000L) {
                g_check_time.tv_nsec -= 1000000000L;
                ++g_check_time.tv_sec;
            }
            // From here on, freshness checks use the frozen status and the chosen check time.
            kest::sdk::user::test::set_lookup_seams(frozen_status, check_time);
            // Two look-ups: the first checks the set, and the second may read it without a check.
            REQUIRE(KESTUserGet("bob", &u) == 0 && KESTUserGet("bob", &u) == 0);
            // carol is absent before the child runs.
            REQUIRE(KESTUserGet("carol", &u) == -1 && KLIBCErrorGet() == KLIB_ERR_NO_SUCH_USER);
            const pid_t child = ::fork();
            // The child appends carol to both sources and rebuilds the set; it exits with 0 only
            // if every step worked.
            if (child == 0) {
                KLIBCFileLockCloseAll();
                f = std::fopen("/etc/passwd", "a");
                bool ok = f && std::fputs("carol:x:1002:100::/home/carol:/bin/sh\n", f) >= 0 && std::fclose(f) == 0;
                f = std::fopen("/etc/shadow", "a");
                ok = ok && f && std::fputs("carol:*:1:0:9:7:::\n", f) >= 0 && std::fclose(f) == 0;
                kest::exit_child(ok && KESTUserDBRebuild() == 0 ? 0 : 1);
            }
            int status = 0;
            REQUIRE(::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0);
            // The next look-up must see the child's rebuild in every case, the frozen 0 ms and 1
            // ms ones included.
            REQUIRE(KESTUserGet("carol", &u) == 0 && u->uid == 1002);
            REQUIRE(KESTUserGetByUid(1001, &u) == 0 && std::strcmp(u->szName, "bob") == 0);
            KESTUserFree(u);
            // The seams are reset so that later calls check the real files and the real clock.
            kest::sdk::user::test::set_lookup_seams(nullptr, nullptr);
            return 0;
        });
        EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
    }
}

// A look-up that finds the kept set trusted still sees a hand edit of any
// file it is built from, each edited alone (the set's own files are all
// replaced by every build, so they are watched through one).
TEST_F(UserSandbox, AHandEditOfEachSourceIsSeenByTheNextLookup) {
    struct Case {
        const char *path, *from, *to;
        bool (*seen)(const KEST_USER *u);
    } cases[] = {
        {KEST_PASSWD_FILE, ":/home/bob:", ":/home/bobby:",
         [](const KEST_USER *u) { return std::strcmp(u->szHome, "/home/bobby") == 0; }},
        {KEST_SHADOW_FILE, "$6$b$bobhash", "$6$b$newhash",
         [](const KEST_USER *u) { return std::strcmp(u->szPassword, "$6$b$newhash") == 0; }},
        {KEST_USER_CONF_FILE, "bob:7:quota=1", "bob:8:quota=2",
         [](const KEST_USER *u) { return u->misc == 8 && std::strcmp(u->szExtra, "quota=2") == 0; }},
    };
    auto r = sb().call([&] {
        // Every check trusted: it came long after any change.
        g_check_time = {::time(nullptr) + 3600, 0};
        kest::sdk::user::test::set_lookup_seams(nullptr, check_time);
        KEST_USER *u = nullptr;
        long when = 1700000000;
        for (const Case &c : cases) {
            // Two look-ups leave the set checked and trusted before the edit, and the edit's
            // effect must not show yet.
            REQUIRE(KESTUserGet("bob", &u) == 0 && KESTUserGet("bob", &u) == 0 && !c.seen(u));
            // Up to 4096 bytes of the source are read, enough for the fixture's files.
            std::string text(4096, '\0');
            std::FILE *in = std::fopen(c.path, "r");
            REQUIRE(in);
            text.resize(std::fread(text.data(), 1, text.size(), in));
            std::fclose(in);
            const std::size_t at = text.find(c.from);
            REQUIRE(at != std::string::npos);
            // Only the first occurrence of c.from is replaced.
            text.replace(at, std::strlen(c.from), c.to);
            std::FILE *f = std::fopen(c.path, "w");
            REQUIRE(f && std::fputs(text.c_str(), f) >= 0 && std::fclose(f) == 0);
            // Each edit gets a later fixed time (1700000010, 1700000020, 1700000030), so the
            // edited file's status differs from the one recorded.
            when += 10;
            struct timeval tv[2] = {{when, 0}, {when, 0}};
            REQUIRE(::utimes(c.path, tv) == 0);
            // The very next look-up must show the edit.
            REQUIRE(KESTUserGet("bob", &u) == 0 && c.seen(u));
        }
        KESTUserFree(u);
        kest::sdk::user::test::set_lookup_seams(nullptr, nullptr);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << "line " << r.value << r.err;
}
