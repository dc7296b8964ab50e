// Whether a path lies in a user's home, and whose: the layouts of local,
// domain and LDAP homes, and with the flags the homes share, the home
// service and the user records.
#include <unistd.h>

#include <cstring>
#include <string>

#include "../share/share_fixture.hpp"
#include "kestservice.h"
#include "other_user.hpp"

namespace {

// Fixture for the home-path checks. Only tests that call homes_on get a homes share, the home
// service switched on and user records; the rest see an empty configuration, so with both flags
// zero only the shape of the path decides.
class HomePathSandbox : public ShareSandboxBase {
protected:
    // Sets up everything the home and user flags consult. The homes and public shares are
    // configured, /volume1/homes is made reachable only through the /var/services/homes link, the
    // home service is enabled in kestinfo.conf, and passwd gets two users: bob, whose recorded
    // home lies under the link, and alice, whose recorded home is /home/alice.
    void homes_on() {
        conf(share_section("homes", "/volume1/homes") + share_section("public", "/volume1/public"));
        sb().mkdir("/volume1/homes");
        sb().mkdir("/var/services");
        // HomeServiceState later replaces this link with a plain folder and sees the service
        // reported off, so the link is part of what makes the homes reachable.
        sb().symlink("/volume1/homes", "/var/services/homes");
        sb().write("/etc/kestinfo.conf", "runsamba=no\nuserHomeEnable=\"yes\"\n");
        // bob's record matches the layout, so he passes the user flag. alice's record points
        // elsewhere, so a path under /volume1/homes/alice fails it. carol has no record at all.
        sb().write("/etc/passwd",
                   "root:x:0:0:root:/root:/bin/sh\n"
                   "bob:x:1026:100:Bob:/var/services/homes/bob:/bin/sh\n"
                   "alice:x:1027:100:Alice:/home/alice:/bin/sh\n");
    }
};

// One decoded call. When no result block came back, kind, user, home and service keep their zeroed
// defaults.
struct Answer {
    int rc;
    int kind;
    std::string user, home;
    int service;
};

// Runs KESTServiceHomePathCheck in a sandbox child, prints "rc|kind|user|home|service" (or "rc|-"
// when no block came back), frees the block there, and parses the text back in the parent. The
// parsing assumes no '|' inside the user name or home path, which holds for every path these tests
// use.
Answer check(kest::appliance::Sandbox &sb, const std::string &path, int homeFlag, int userFlag) {
    Answer a{};
    auto r = sb.call([&] {
        KEST_SERVICE_HOME_CHECK_RESULT *res = nullptr;
        const int rc = KESTServiceHomePathCheck(path.c_str(), homeFlag, userFlag, &res);
        std::string out = std::to_string(rc) + "|" + (res ? std::to_string(res->kind) + "|" + res->user_name + "|" +
                                                               res->home_path + "|" + std::to_string(res->home_service)
                                                         : std::string("-"));
        // This is reached with a null res too. TheResultBlockIsReusedAndGrown shows that freeing
        // null is accepted.
        KESTServiceHomeCheckResultFree(res);
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    });
    // A failed exit is recorded, but parsing still goes on with whatever was printed.
    EXPECT_TRUE(r.exited) << r.err;
    const std::string &o = r.out;
    std::size_t p = o.find('|');
    a.rc = std::stoi(o.substr(0, p));
    // For example, "0|-" gives rc 0 and leaves every other field at its default.
    if (o.substr(p + 1) == "-") return a;
    std::size_t q = o.find('|', p + 1);
    a.kind = std::stoi(o.substr(p + 1, q - p - 1));
    std::size_t u = o.find('|', q + 1);
    a.user = o.substr(q + 1, u - q - 1);
    std::size_t h = o.find('|', u + 1);
    a.home = o.substr(u + 1, h - u - 1);
    // The service is everything after the last separator.
    a.service = std::stoi(o.substr(h + 1));
    return a;
}

// Each matched layout reports its home under /var/services/homes, whichever volume or USB share
// the path spells. A plain name gives kind 1. "@DH-DOMAIN/digits/name-id" gives kind 2 and the
// user "DOMAIN\name". "@LH-domain/digits/name-id" gives kind 8 and "name@domain". The id is split
// off at the last '-', so "user-3-1005" yields "user-3". The rejected rows cover: the homes folder
// itself, a folder that only starts with "homes", a non-numeric middle component, missing
// components, no id, an empty name, a non-digit id, and an empty domain.
TEST_F(HomePathSandbox, LayoutsWithoutFlags) {
    const struct {
        const char *path;
        int rc;
        int kind;
        const char *user;
        const char *home;
    } cases[] = {
        {"/var/services/homes/user1/photos", 1, 1, "user1", "/var/services/homes/user1"},
        {"/volume1/homes/user1/x", 1, 1, "user1", "/var/services/homes/user1"},
        {"/volume1/homes/user1", 1, 1, "user1", "/var/services/homes/user1"},
        {"/volumeUSB1/usbshare1/homes/user2/x", 1, 1, "user2", "/var/services/homes/user2"},
        {"/volume1/homes/@DH-CORP/7/user3-1005", 1, 2, "CORP\\user3", "/var/services/homes/@DH-CORP/7/user3-1005"},
        {"/volume1/homes/@DH-CORP/7/user-3-1005/x", 1, 2, "CORP\\user-3",
         "/var/services/homes/@DH-CORP/7/user-3-1005"},
        {"/volume1/homes/@LH-example.com/3/ann-12/x", 1, 8, "ann@example.com",
         "/var/services/homes/@LH-example.com/3/ann-12"},
        {"/volume1/public/x", 0, 0, nullptr, nullptr},
        {"/volume1/homes", 0, 0, nullptr, nullptr},
        {"/var/services/homes", 0, 0, nullptr, nullptr},
        {"/var/services/homesick/a/x", 0, 0, nullptr, nullptr},
        {"/volume1/homesick/a/x", 0, 0, nullptr, nullptr},
        {"/volume1/homes/@DH-CORP/x7/user3-1005", 0, 0, nullptr, nullptr},
        {"/volume1/homes/@DH-CORP", 0, 0, nullptr, nullptr},
        {"/volume1/homes/@DH-CORP/7", 0, 0, nullptr, nullptr},
        {"/volume1/homes/@DH-CORP/7/user3", 0, 0, nullptr, nullptr},
        {"/volume1/homes/@DH-CORP/7/-1005", 0, 0, nullptr, nullptr},
        {"/volume1/homes/@DH-CORP/7/user3-10x5", 0, 0, nullptr, nullptr},
        {"/volume1/homes/@DH-/7/user3-1005", 0, 0, nullptr, nullptr},
    };
    // For rejected rows only rc is compared. With both flags zero the service field is expected to
    // stay 0 for every match.
    for (const auto &c : cases) {
        const Answer a = check(sb(), c.path, 0, 0);
        EXPECT_EQ(a.rc, c.rc) << c.path;
        if (!c.user) continue;
        EXPECT_EQ(a.kind, c.kind) << c.path;
        EXPECT_EQ(a.user, c.user) << c.path;
        EXPECT_EQ(a.home, c.home) << c.path;
        EXPECT_EQ(a.service, 0) << c.path;
    }
}

// A "." or ".." anywhere, even past the components the layout reads, can
// lead out of the home the first components name: such a path is in none.
TEST_F(HomePathSandbox, DotComponentsAreInNoHome) {
    // homes_on is needed so that the home flag's checks, tried below, can pass on their own. That
    // way a zero result comes from the dot components alone.
    homes_on();
    const char *const paths[] = {
        "/var/services/homes/alice/../../../../etc/shadow",
        "/volume1/homes/alice/../bob/secret",
        "/volume1/homes/bob/../bob/x",
        "/volume1/homes/bob/./x",
        "/volume1/homes/bob/a/b/c/../../../../alice/x",
        "/volume1/homes/bob/x/..",
        "/volume1/homes/bob/.",
        "/volume1/homes/..",
        "/volume1/./homes/bob/x",
        "/volume1/../volume1/homes/bob/x",
        "/volumeUSB1/usbshare1/homes/user2/../../../../etc",
        "/volume1/homes/@DH-CORP/7/user3-1005/../../8/user4-1006",
        "/var/services/homes/bob/x/y/z/w/v/u/../../../../../../../../..",
    };
    for (const char *p : paths)
        for (int homeFlag : {0, 1}) {
            // Each path is tried both with and without the home flag, and both must give rc 0 and
            // no user.
            const Answer a = check(sb(), p, homeFlag, 0);
            EXPECT_EQ(a.rc, 0) << p << " home flag " << homeFlag;
            EXPECT_EQ(a.user, "") << p;
        }
    // Names that only begin or end with dots are names.
    const struct {
        const char *path;
        const char *user;
    } names[] = {
        {"/volume1/homes/bob/..x/y", "bob"},
        {"/volume1/homes/bob/.../y", "bob"},
        {"/volume1/homes/.bob/x", ".bob"},
        {"/volume1/homes/bob./x", "bob."},
    };
    // These names keep the user as spelled, dots included, and only the layout check (flags 0) is
    // run.
    for (const auto &n : names) {
        const Answer a = check(sb(), n.path, 0, 0);
        EXPECT_EQ(a.rc, 1) << n.path;
        EXPECT_EQ(a.user, n.user) << n.path;
    }
}

// A link the user put in their home leads out of it: whatever the
// spelling says, the path is in no home. The homes link and the volume's
// folders are root's and pass.
TEST_F(HomePathSandbox, ALinkBelowTheHomesFolderIsInNoHome) {
    // Both the homes folder and the link come from homes_on and stay root's. Only what is created
    // below bob's folder belongs to the share user.
    homes_on();
    using kest::test::kShareUser;
    using kest::test::kUsersGroup;
    sb().mkdir("/volume1/homes/bob", 0755, kShareUser, kUsersGroup);
    sb().mkdir("/volume1/homes/bob/photos", 0755, kShareUser, kUsersGroup);
    // The links are made as the share user inside the child, so they are owned by that user and
    // not by root. The lambda returns 0 only if both links were created.
    auto plant = sb().call([] {
        return kest::test::as_share_user([] {
            return ::symlink("/etc", "/volume1/homes/bob/e") == 0 &&
                           ::symlink("/etc/shadow", "/volume1/homes/bob/photos/s") == 0
                       ? 0
                       : 1;
        });
    });
    ASSERT_EQ(plant.value, 0);
    const struct {
        const char *path;
        int rc;
    } cases[] = {
        {"/volume1/homes/bob/e/shadow", 0},
        {"/var/services/homes/bob/e/shadow", 0},
        {"/volume1/homes/bob/e", 0},
        {"/volume1/homes/bob/photos/s", 0},
        {"/volume1/homes/bob/e/nothing/here", 0},
        {"/volume1/homes/bob/photos", 1},
        {"/var/services/homes/bob/photos/new", 1},
        {"/volume1/homes/bob/not/there", 1},
    };
    // A path through either link is refused, even the link itself and a tail that does not exist
    // beyond it. Paths that avoid the links pass, even when they do not exist yet ("new",
    // "not/there").
    for (const auto &c : cases)
        for (int homeFlag : {0, 1}) EXPECT_EQ(check(sb(), c.path, homeFlag, 0).rc, c.rc) << c.path << " " << homeFlag;
}

TEST_F(HomePathSandbox, BadArgumentsAreErrors) {
    // Each of the first three calls (relative path, null path, null result pointer) must fail with
    // -1 and error 0x0D00.
    auto r = sb().call([] {
        KEST_SERVICE_HOME_CHECK_RESULT *res = nullptr;
        REQUIRE(KESTServiceHomePathCheck("volume1/homes/a/x", 0, 0, &res) == -1 && KLIBCErrorGet() == 0x0D00);
        REQUIRE(KESTServiceHomePathCheck(nullptr, 0, 0, &res) == -1 && KLIBCErrorGet() == 0x0D00);
        REQUIRE(KESTServiceHomePathCheck("/volume1/homes/a/x", 0, 0, nullptr) == -1 && KLIBCErrorGet() == 0x0D00);
        // 17 characters of prefix plus 4090 gives a 4107-character path. It must fail with -1, and
        // res must stay null.
        const std::string tooLong = "/volume1/homes/a/" + std::string(4090, 'x');
        REQUIRE(KESTServiceHomePathCheck(tooLong.c_str(), 0, 0, &res) == -1);
        REQUIRE(res == nullptr);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // The too-long path logs only its own length message, while each of the three bad arguments
    // logs one invalid-argument line.
    EXPECT_EQ(log_matching(sb(), "Input length larget than KEST_MAXPATH!").size(), 1u);
    EXPECT_EQ(log_matching(sb(), "Invaild Argument").size(), 3u);
}

// Rows show what each flag requires. The home flag requires the path to lie in the homes share's
// folder: /volume2 passes on layout alone but fails with the flag. The user flag requires an
// existing user whose record matches: carol's absence gives rc 0, not -1.
TEST_F(HomePathSandbox, FlagsAskTheShareTheServiceAndTheUser) {
    homes_on();
    const struct {
        const char *path;
        int homeFlag, userFlag;
        int rc;
    } cases[] = {
        {"/volume1/homes/bob/x", 1, 1, 1},
        {"/var/services/homes/bob/x", 1, 1, 1},
        {"/volume1/homes/bob/x", 1, 0, 1},
        {"/volume2/homes/bob/x", 1, 0, 0},   // not the homes share's folder
        {"/volume2/homes/bob/x", 0, 0, 1},   // the layout alone
        {"/volume1/homes/carol/x", 1, 1, 0}, // no such user: not a home, no error
        {"/volume1/homes/alice/x", 0, 1, 0}, // her recorded home is elsewhere
    };
    for (const auto &c : cases) EXPECT_EQ(check(sb(), c.path, c.homeFlag, c.userFlag).rc, c.rc) << c.path;
    // Only with both flags set and the service on is the service field reported as 1.
    EXPECT_EQ(check(sb(), "/volume1/homes/bob/x", 1, 1).service, 1);

    // The home service off, or no homes share: nobody's home.
    sb().write("/etc/kestinfo.conf", "runsamba=no\nuserHomeEnable=\"no\"\n");
    // With the home service off, the home flag makes the path nobody's, while the layout alone
    // still matches.
    EXPECT_EQ(check(sb(), "/volume1/homes/bob/x", 1, 0).rc, 0);
    EXPECT_EQ(check(sb(), "/volume1/homes/bob/x", 0, 0).rc, 1);
    sb().write("/etc/kestinfo.conf", "runsamba=no\nuserHomeEnable=\"yes\"\n");
    // The service is back on, but the configuration now holds only the public share.
    conf(share_section("public", "/volume1/public"));
    sb().remove(KEST_SHARE_DB_PATH);  // written within the cache's second
    EXPECT_EQ(check(sb(), "/volume1/homes/bob/x", 1, 0).rc, 0);
}

TEST_F(HomePathSandbox, HomeServiceState) {
    homes_on();
    // kestinfo.conf is rewritten with both enable keys for the state queries.
    sb().write("/etc/kestinfo.conf", "userHomeEnable=\"yes\"\nenableduserhome=\"yes\"\n");
    const struct {
        int id;
        int uid;  // -2: none given
        int on;
    } cases[] = {{1, -2, 1}, {1, 1000, 0}, {1, 1024, 1}, {1, 1025, 0}, {1, 1026, 1}, {1, 0, 1}, {1, -1, 1},
                 {2, -2, 1}, {8, -2, 0},   {3, -2, 0},   {10, -2, 0}};
    for (const auto &c : cases) {
        // A uid of -2 in the table stands for passing a null uid pointer. Otherwise the address of
        // the row's uid is passed.
        auto r = sb().call([&] { return KESTServiceHomeStateGet(c.id, c.uid == -2 ? nullptr : &c.uid); });
        EXPECT_EQ(r.value, c.on) << c.id << " " << c.uid;
    }
    // The homes folder must be reached through its link.
    sb().remove("/var/services/homes");
    // A real folder now sits where the link was, so the same query that returned 1 above must now
    // return 0.
    sb().mkdir("/var/services/homes");
    auto r = sb().call([] { return KESTServiceHomeStateGet(1, nullptr); });
    EXPECT_EQ(r.value, 0);
}

TEST_F(HomePathSandbox, TheResultBlockIsReusedAndGrown) {
    auto r = sb().call([] {
        KEST_SERVICE_HOME_CHECK_RESULT *res = nullptr;
        // The first call allocates the block into the null res.
        REQUIRE(KESTServiceHomePathCheck("/volume1/homes/a/x", 0, 0, &res) == 1);
        const int small = res->size;
        // The block holds the struct followed by both strings. For user "a" that is sizeof plus 2
        // (the "a" and its NUL) plus 21 for "/var/services/homes/a" plus its NUL.
        REQUIRE(small >= static_cast<int>(sizeof *res + 2 + std::strlen("/var/services/homes/a") + 1));
        const std::string longUser(300, 'u');
        // The same res is passed again. The 300-character user forces a larger block, and the user
        // name is the path's last component.
        REQUIRE(KESTServiceHomePathCheck(("/volume1/homes/" + longUser).c_str(), 0, 0, &res) == 1);
        REQUIRE(res->size > small && res->user_name == longUser);
        REQUIRE(std::string(res->home_path) == "/var/services/homes/" + longUser);
        // Both string pointers must point inside the one block, past its start and before start
        // plus size.
        REQUIRE(res->user_name > reinterpret_cast<char *>(res) &&
                res->home_path < reinterpret_cast<char *>(res) + res->size);
        KESTServiceHomeCheckResultFree(res);
        KESTServiceHomeCheckResultFree(nullptr);

        // A hash holding only the "user name" key is not enough to build a result, and neither is
        // a null hash. Both calls fail with -1 and 0x0D00.
        KLIB_SZ_HASH *h = KLIBCSzHashAlloc(512);
        REQUIRE(KLIBCSzHashSetValue(&h, "user name", "x") >= 0);
        res = nullptr;
        REQUIRE(KESTServiceHomeCheckResultAlloc(&res, h) == -1 && KLIBCErrorGet() == 0x0D00);
        REQUIRE(KESTServiceHomeCheckResultAlloc(&res, nullptr) == -1 && KLIBCErrorGet() == 0x0D00);
        KLIBCSzHashFree(h);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

}  // namespace
