// The share database: the build from smb.conf and the dump back, checked
// against Samba's own reader and the database tools; freshness, planted
// files and interrupted dumps.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "share_fixture.hpp"

namespace {

class ShareDbSandbox : public ShareSandboxBase {};

const char kSample[] =
    "[Global]\n"
    "\t# the workgroup\n"
    "\tworkgroup = HOME\n"
    "\n"
    "\tsecurity = user\n"
    "[plain]\n"
    "\tpath=/volume1/plain\n"
    "\tcomment=\"Plain share\"\n"
    "\tguest ok=yes\n"
    "\twriteable=yes\n"
    "[locked]\n"
    "\tpath=/volume1/locked\n"
    "\tguest ok=no\n"
    "\twriteable=no\n"
    "\tencryption=show\n"
    "[hidden]\n"
    "\tpath=/volume1/hidden\n"
    "\tencryption=hide\n"
    "\tguest ok=yes\n"
    "\twriteable=no\n"
    "[auto]\n"
    "\tpath=/volume1/auto\n"
    "\tencryption=yes\n"
    "\tautodecrypt=yes\n"
    "\tlenEncKey=16\n"
    "\twrite list=nobody,@users,nobody\n"
    "[lists]\n"
    "\tpath=/volume1/lists\n"
    "\t# who may write\n"
    "\tinvalid users=nobody,alice,nobody\n"
    "\tread list=nobody,@staff,bob,nobody\n"
    "\twrite list=nobody,bob,nobody\n"
    "[odd]\n"
    "\tpath=/volume1/odd\n"
    "\tthis line has no equals\n"
    "\tcomment=kept\n";

std::string tail_lines(const char *guest, const char *lists, const char *write) {
    return std::string("\tfileindex=no\n\tmediaindex=no\n\tedit kestacl=no\n\tenable recycle bin=no\n"
                       "\trecycle bin admin only=no\n\thide unreadable=no\n\tftp disable list=no\n"
                       "\tftp disable modify=no\n\tftp disable download=no\n") +
           lists + "\twriteable=" + write + "\n" + (guest ? "" : "");
}

const std::string kNoLists = "\tread list=nobody,nobody\n\twrite list=nobody,nobody\n";

const std::string kExpected =
    std::string("[Global]\n\t# the workgroup\n\tworkgroup = HOME\n\t\n\tsecurity = user\n") +
    "[odd]\n\tpath=/volume1/odd\n\tthis line has no equals\n\tcomment=kept\n" +
    "[auto]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,@users,nobody\n\tcomment=\"\"\n"
    "\tpath=/volume1/auto\n\tguest ok=yes\n\tbrowseable=yes\n\tencryption=yes\n\tautodecrypt=yes\n"
    "\tlenEncKey=16\n" +
    tail_lines("", "\tread list=nobody,nobody\n\twrite list=nobody,@users,nobody\n", "yes") +
    "[hidden]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,nobody\n\tcomment=\"\"\n"
    "\tpath=/volume1/hidden\n\tguest ok=yes\n\tbrowseable=no\n\tencryption=hide\n\tlenEncKey=32\n" +
    tail_lines("", kNoLists.c_str(), "no") +
    "[lists]\n\tinvalid users=nobody,alice,nobody\n\tvalid users=nobody,bob,@staff,nobody\n\tcomment=\"\"\n"
    "\tpath=/volume1/lists\n\tguest ok=yes\n\tbrowseable=yes\n" +
    tail_lines("", "\tread list=nobody,@staff,bob,nobody\n\twrite list=nobody,bob,nobody\n", "no") +
    "[locked]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,nobody\n\tcomment=\"\"\n"
    "\tpath=/volume1/locked\n\tguest ok=no\n\tbrowseable=no\n\tencryption=show\n\tlenEncKey=32\n" +
    tail_lines("", kNoLists.c_str(), "no") +
    "[plain]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,nobody\n\tcomment=\"Plain share\"\n"
    "\tpath=/volume1/plain\n\tguest ok=yes\n\tbrowseable=yes\n" +
    tail_lines("", kNoLists.c_str(), "yes");

int dump_once() {
    KEST_SHARE_DB *db = KESTShareDBOpen();
    REQUIRE(db != nullptr);
    REQUIRE(KESTShareDBDump(db) == 0);
    KESTShareDBClose(db);
    return 0;
}

// Samba's reader, as the file services would read the dump.
kest::appliance::RunResult testparm(kest::appliance::Sandbox &sb) {
    for (const char *d : {"/var/lib/samba", "/var/cache/samba", "/run/samba", "/var/log/samba", "/etc/samba"})
        sb.mkdir(d);
    return sb.run({"/usr/bin/testparm", "-s", KEST_SHARE_SMB_CONF});
}

}  // namespace

TEST_F(ShareDbSandbox, GoldenRoundTripThroughSamba) {
    conf(kSample);
    auto r = sb().call(dump_once);
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    const std::string first = sb().read(KEST_SHARE_SMB_CONF);
    EXPECT_EQ(first, kExpected);
    r = sb().call(dump_once);
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    EXPECT_EQ(sb().read(KEST_SHARE_SMB_CONF), first);

    auto t = testparm(sb());
    ASSERT_TRUE(t.exited) << t.err;
    EXPECT_EQ(t.exit_code, 0) << t.err;
    const std::set<std::string> ours = {"forbidden",    "encryption",         "autodecrypt",
                                        "lenEncKey",    "fileindex",          "mediaindex",
                                        "edit kestacl", "enable recycle bin", "recycle bin admin only",
                                        "ftp disable list", "ftp disable modify", "ftp disable download"};
    std::istringstream err(t.err);
    for (std::string line; std::getline(err, line);) {
        const auto at = line.find("Unknown parameter encountered: \"");
        if (at == std::string::npos) continue;
        const auto from = at + std::strlen("Unknown parameter encountered: \"");
        const std::string key = line.substr(from, line.find('"', from) - from);
        EXPECT_TRUE(ours.count(key)) << line;
    }
    for (const char *want : {"[plain]", "path = /volume1/plain", "comment = \"Plain share\"", "[lists]",
                             "invalid users = nobody alice nobody", "read list = nobody @staff bob nobody",
                             "write list = nobody bob nobody", "[hidden]", "browseable = No", "[auto]",
                             "guest ok = Yes", "[odd]"})
        EXPECT_NE(t.out.find(want), std::string::npos) << want << "\n" << t.out;
}

TEST_F(ShareDbSandbox, KeysAreTheUpperCasedNamesAndMarkersOnly) {
    conf(kSample);
    auto r = sb().call(dump_once);
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    auto d = sb().run({"/usr/bin/db5.3_dump", "-p", KEST_SHARE_DB_PATH});
    ASSERT_TRUE(d.exited && d.exit_code == 0) << d.err;
    std::istringstream in(d.out);
    std::string line;
    while (std::getline(in, line) && line != "HEADER=END") {
    }
    std::set<std::string> keys;
    bool key = true;
    while (std::getline(in, line) && line != "DATA=END") {
        if (key) keys.insert(line.substr(1));
        key = !key;
    }
    const std::set<std::string> want = {"AUTO\\00", "HIDDEN\\00", "LISTS\\00", "LOCKED\\00", "PLAIN\\00",
                                        "#GLOBAL\\00", "#KEST@KEPT@000001\\00", "#KEST@SYNC@TIME",
                                        "#KEST@DEPRECATED\\00"};
    EXPECT_EQ(keys, want);
}

TEST_F(ShareDbSandbox, InjectedDirectiveIsRefused) {
    conf(share_section("a", "/volume1/a"));
    auto r = sb().call([] {
        KEST_SHARE_DB *db = KESTShareDBOpen();
        REQUIRE(db != nullptr);
        KESTSHARE *s = nullptr;
        REQUIRE(KESTShareDBGet(db, "a", &s) == 0);
        KESTSHARE t = *s;
        t.szComment = const_cast<char *>("x\n\troot preexec = /bin/touch /tmp/pwn");
        REQUIRE(KESTShareDBSet(db, "a", &t) == -1);
        REQUIRE(KLIBCErrorGet() == 0x0D00);
        KESTShareFree(s);
        KESTShareDBClose(db);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    EXPECT_EQ(sb().read(KEST_SHARE_SMB_CONF), share_section("a", "/volume1/a"));
    auto t = testparm(sb());
    EXPECT_EQ(t.out.find("preexec"), std::string::npos) << t.out;
}

TEST_F(ShareDbSandbox, OddSectionsSurviveAChange) {
    // A comment line, a relative path and a line without '=' cost no share.
    conf(share_section("a", "/volume1/a", "\t# note\n\t; other note\n") + "[rel]\n\tpath=volume1/rel\n" +
         share_section("b", "/volume1/b", "\tjunk\n"));
    auto r = sb().call([] {
        KEST_SHARE_DB *db = KESTShareDBOpen();
        REQUIRE(db != nullptr);
        KESTSHARE *s = nullptr;
        REQUIRE(KESTShareDBGet(db, "A", &s) == 0);
        REQUIRE(KESTShareDBGet(db, "rel", &s) == -1 && KLIBCErrorGet() == 0x1400);
        REQUIRE(KESTShareDBGet(db, "b", &s) == -1);
        REQUIRE(KESTShareDBDump(db) == 0);
        KESTShareFree(s);
        KESTShareDBClose(db);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    const std::string out = sb().read(KEST_SHARE_SMB_CONF);
    EXPECT_NE(out.find("[rel]\n\tpath=volume1/rel\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[b]\n\tpath=/volume1/b\n\tguest ok=yes\n\twriteable=yes\n\tjunk\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[a]\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("note"), std::string::npos) << out;
}

TEST_F(ShareDbSandbox, Freshness) {
    conf(share_section("a", "/volume1/a"));
    auto r = sb().call([] {
        KEST_SHARE_DB *db = nullptr;
        REQUIRE(KESTShareDBOpenFile(&db, KEST_SHARE_DB_PATH) == 1);
        REQUIRE(KESTShareDBOpenFile(&db, KEST_SHARE_DB_PATH) == 0);
        REQUIRE(KESTShareDBCheckAndRebuild(&db) == 0);
        KESTShareDBClose(db);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    ASSERT_EQ(sb().lstat(KEST_SHARE_DB_PATH).st_size, 8192);  // the smallest current file
    EXPECT_EQ(sb().lstat(KEST_SHARE_DB_PATH).st_mode & 07777, 0644);
    EXPECT_EQ(sb().lstat(KEST_SHARE_DB_PATH).st_uid, 0u);

    auto opened = [&] {
        auto c = sb().call([] {
            KEST_SHARE_DB *db = KESTShareDBOpen();
            REQUIRE(db != nullptr);
            KESTShareDBClose(db);
            return 0;
        });
        EXPECT_TRUE(c.exited && c.value == 0) << c.value;
    };
    ino_t ino = db_inode();
    opened();
    EXPECT_EQ(db_inode(), ino) << "an 8192-byte current file is kept";

    // A library dump keeps it current.
    r = sb().call([] {
        KEST_SHARE_DB *db = KESTShareDBOpen();
        REQUIRE(db != nullptr);
        KESTSHARE *s = nullptr;
        REQUIRE(KESTShareDBGet(db, "a", &s) == 0);
        KESTSHARE t = *s;
        t.szComment = const_cast<char *>("changed");
        REQUIRE(KESTShareDBSet(db, "a", &t) == 0);
        REQUIRE(KESTShareDBDump(db) == 0);
        KESTShareFree(s);
        KESTShareDBClose(db);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    opened();
    EXPECT_EQ(db_inode(), ino) << "dumped by the library";

    // A new modification time rebuilds.
    r = sb().call([] {
        struct timeval tv[2] = {{1000000, 0}, {1000000, 0}};
        return ::utimes(KEST_SHARE_SMB_CONF, tv);
    });
    opened();
    EXPECT_NE(db_inode(), ino) << "smb.conf changed";

    // A database without the marker is rebuilt.
    ino = db_inode();
    r = sb().call([] {
        KLIB_BDB *h = KLIBCBdbOpen(KEST_SHARE_DB_PATH, 2, 0);
        REQUIRE(h != nullptr);
        REQUIRE(KLIBCBdbDelete(h, "#KEST@DEPRECATED", 17) == 0);
        KLIBCBdbClose(h);
        ::chmod(KEST_SHARE_DB_PATH, 0644);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    opened();
    EXPECT_NE(db_inode(), ino) << "no marker";

    // A short file, and one anyone may write, are rebuilt.
    for (mode_t mode : {0644, 0666}) {
        ino = db_inode();
        if (mode == 0644)
            sb().write(KEST_SHARE_DB_PATH, std::string(4096, '\0'), 0644);
        else
            sb().call([] { return ::chmod(KEST_SHARE_DB_PATH, 0666); });
        opened();
        EXPECT_NE(db_inode(), ino) << std::oct << mode;
        EXPECT_EQ(sb().lstat(KEST_SHARE_DB_PATH).st_mode & 07777, 0644);
    }
}

TEST_F(ShareDbSandbox, AHolderSeesAnotherProcesssRebuild) {
    conf(share_section("a", "/volume1/a"));
    auto r = sb().call([] {
        KEST_SHARE_DB *db = KESTShareDBOpen();
        REQUIRE(db != nullptr);
        KESTSHARE *s = nullptr;
        REQUIRE(KESTShareDBGet(db, "new", &s) == -1);
        const pid_t child = ::fork();
        if (child == 0) {
            std::ofstream(KEST_SHARE_SMB_CONF, std::ios::app) << share_section("new", "/volume1/new");
            struct timeval tv[2] = {{2000000, 0}, {2000000, 0}};
            ::utimes(KEST_SHARE_SMB_CONF, tv);
            KEST_SHARE_DB *other = KESTShareDBOpen();
            ::_exit(other ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        REQUIRE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        REQUIRE(KESTShareDBCheckAndRebuild(&db) == 1);
        REQUIRE(KESTShareDBGet(db, "new", &s) == 0);
        KESTShareFree(s);
        KESTShareDBClose(db);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
}

TEST_F(ShareDbSandbox, LinksAtEitherPathAreNotFollowed) {
    conf(share_section("a", "/volume1/a"));
    sb().write("/etc/victim", "precious\n", 0644);
    sb().symlink("/etc/victim", KEST_SHARE_DB_PATH);
    auto r = sb().call([] {
        // The rebuild's private name, planted too.
        char tmp[64];
        std::snprintf(tmp, sizeof tmp, "%s.%d", KEST_SHARE_DB_TMP_PREFIX, static_cast<int>(::getpid()));
        REQUIRE(::symlink("/etc/victim", tmp) == 0);
        KEST_SHARE_DB *db = KESTShareDBOpen();
        REQUIRE(db != nullptr);
        KESTSHARE *s = nullptr;
        REQUIRE(KESTShareDBGet(db, "a", &s) == 0);
        KESTShareFree(s);
        KESTShareDBClose(db);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    EXPECT_EQ(sb().read("/etc/victim"), "precious\n");
    EXPECT_TRUE(S_ISREG(sb().lstat(KEST_SHARE_DB_PATH).st_mode));
}

TEST_F(ShareDbSandbox, AReaderWithoutRootReadsSmbConfItself) {
    conf(share_section("a", "/volume1/a"));
    ASSERT_TRUE(sb().call(dump_once).value == 0);
    const ino_t ino = db_inode();
    const std::string before = sb().read(KEST_SHARE_DB_PATH);
    sb().write(KEST_SHARE_SMB_CONF, share_section("a", "/volume1/a") + share_section("b", "/volume1/b"));
    auto r = sb().call([] {
        struct timeval tv[2] = {{3000000, 0}, {3000000, 0}};
        REQUIRE(::utimes(KEST_SHARE_SMB_CONF, tv) == 0);
        REQUIRE(::setresuid(1001, 1001, 1001) == 0);
        KEST_SHARE_DB *db = KESTShareDBOpen();
        REQUIRE(db != nullptr);
        KESTSHARE *s = nullptr;
        REQUIRE(KESTShareDBGet(db, "b", &s) == 0);
        KESTShareFree(s);
        KESTShareDBClose(db);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
    EXPECT_EQ(db_inode(), ino);
    EXPECT_EQ(sb().read(KEST_SHARE_DB_PATH), before);
}

TEST_F(ShareDbSandbox, KilledDumpsLeaveAWholeFile) {
    conf(share_section("a", "/volume1/a"));
    auto r = sb().call([] {
        // Two databases that differ in one share's comment.
        for (const char *path : {"/tmp/a.db", "/tmp/b.db"}) {
            KEST_SHARE_DB *db = nullptr;
            REQUIRE(KESTShareDBOpenFile(&db, path) == 1);
            KESTSHARE *s = nullptr;
            REQUIRE(KESTShareDBGet(db, "a", &s) == 0);
            KESTSHARE t = *s;
            std::string comment(path[5] == 'a' ? 20000 : 30000, path[5]);
            t.szComment = comment.data();
            REQUIRE(KESTShareDBSet(db, "a", &t) == 0);
            KESTShareFree(s);
            KESTShareDBClose(db);
        }
        std::string whole[2];
        for (int i = 0; i < 2; ++i) {
            KEST_SHARE_DB *db = nullptr;
            REQUIRE(KESTShareDBOpenFile(&db, i ? "/tmp/b.db" : "/tmp/a.db") == 0);
            REQUIRE(KESTShareDBDump(db) == 0);
            KESTShareDBClose(db);
            std::ifstream in(KEST_SHARE_SMB_CONF);
            whole[i].assign(std::istreambuf_iterator<char>(in), {});
        }
        ::srand(7);
        for (int round = 0; round < 30; ++round) {
            const pid_t child = ::fork();
            if (child == 0) {
                for (int i = 0;; i = 1 - i) {
                    KEST_SHARE_DB *db = nullptr;
                    if (KESTShareDBOpenFile(&db, i ? "/tmp/b.db" : "/tmp/a.db") != 0) ::_exit(3);
                    KESTShareDBDump(db);
                    KESTShareDBClose(db);
                }
            }
            ::usleep(static_cast<useconds_t>(1000 + ::rand() % 20000));
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            std::ifstream in(KEST_SHARE_SMB_CONF);
            const std::string now((std::istreambuf_iterator<char>(in)), {});
            REQUIRE(now == whole[0] || now == whole[1]);
        }
        return 0;
    }, 300);
    ASSERT_TRUE(r.exited && r.value == 0) << r.value;
}
