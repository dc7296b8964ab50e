// An appliance with complete account files, for the account-database and
// look-up tests, and helpers to read a set's files back.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "kestcore.h"
#include "kestuser.h"
#include "sandbox_fixture.hpp"

namespace user_test {

// The six files of one user set, in the order inodes() reports their inodes.
inline const char *const kUserSuffixes[] = {".name.3211", ".misc.3211", ".shadow.3211",
                                            ".smb.3211",  ".uid.3211",  ".appprivilege.3211"};
inline const char *const kGroupSuffixes[] = {".name.3211", ".id.3211", ".desc.3211"};

// Full path of one user-set file: the database prefix with a suffix from kUserSuffixes appended.
inline std::string user_file(const char *suffix) { return std::string(KEST_USER_DB_PREFIX) + suffix; }
inline std::string group_file(const char *suffix) { return std::string(KEST_GROUP_DB_PREFIX) + suffix; }

// Every record of a database file (markers included), key and value as
// stored, in key order; run inside the sandbox.
inline std::vector<std::pair<std::string, std::string>> records(KLIB_BDB *db) {
    std::vector<std::pair<std::string, std::string>> out;
    void *key = nullptr, *data = nullptr;
    size_t klen = 0, dlen = 0;
    // The cursor is set to the first record before the first read and to the next record after
    // each one. The loop stops at the first read that does not return 0, so an empty database
    // gives an empty vector.
    KLIBCBdbCursorSetType(db, KLIB_BDB_CURSOR_FIRST);
    while (KLIBCBdbCursorGet(db, 0, &key, &klen, &data, &dlen) == 0) {
        out.emplace_back(std::string(static_cast<char *>(key), klen), std::string(static_cast<char *>(data), dlen));
        KLIBCBdbCursorSetType(db, KLIB_BDB_CURSOR_NEXT);
    }
    // The same key and data pointers go to every read, so they are freed only once, after the
    // loop.
    KLIBCBdbFree(key);
    KLIBCBdbFree(data);
    return out;
}

// A value as stored, NUL included; "" when absent.
inline std::string value_of(KLIB_BDB *db, const std::string &key, size_t klen) {
    void *v = nullptr;
    size_t n = 0;
    std::string out;
    // klen is passed as given, so a key stored with its NUL matches only when klen counts it. n is
    // kept as well, so a stored trailing NUL stays in out.
    if (KLIBCBdbGet(db, key.data(), klen, &v, &n) == 0) out.assign(static_cast<char *>(v), n);
    KLIBCBdbFree(v);
    return out;
}
// The key length counts the terminating NUL, so "bob" is looked up with length 4.
inline std::string text_value(KLIB_BDB *db, const std::string &key) { return value_of(db, key, key.size() + 1); }

}  // namespace user_test

// Every test starts from the account files laid out in prepare_sandbox. built() and inodes() let a
// test compare the user set's files before and after a build.
class UserSandbox : public kest::appliance::SandboxTest {
protected:
    // bob's GECOS holds ";," where a colon is decoded, so look-ups give "Bob:B".
    static constexpr const char *kPasswd =
        "root:x:0:0:root:/root:/bin/sh\n"
        "bob:x:1001:100:Bob;,B:/home/bob:/bin/sh\n"
        "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
    // bob's shadow line: changed on day 19000, minimum and maximum age 5, expiry day 19500. root
    // and nobody leave the expiry field empty.
    static constexpr const char *kShadow =
        "root:$6$r$hash:19000:0:99999:7:::\n"
        "bob:$6$b$bobhash:19000:5:5:7::19500:\n"
        "nobody:*:19000:0:99999:7:::\n";

    void prepare_sandbox() override {
        sb().mkdir("/usr/kest/etc/private");
        sb().write("/etc/passwd", kPasswd);
        sb().write("/etc/shadow", kShadow, 0640);
        // bob belongs to users and staff; only staff has a description line.
        sb().write("/etc/group", "root:x:0:root\nusers:x:100:bob,nobody\nstaff:x:200:bob\n");
        sb().write("/etc/group_desc", "staff:the staff\n");
        // bob gets misc 7 and extra "quota=1"; root and nobody have no line here.
        sb().write("/etc/kestuser.conf", "bob:7:quota=1\n");
        sb().write("/etc/kestappprivilege.conf", "app:b;,c:a\n");
        sb().write("/usr/kest/etc/private/smbpasswd",
                   "bob:1001:0123456789ABCDEF0123456789ABCDEF:FEDCBA9876543210FEDCBA9876543210:[U          ]:LCT-0:\n",
                   0600);
        sb().write("/etc/kestinfo.conf", "runsamba=no\n");
        sb().write("/usr/kest/etc/smb.conf", "[global]\nsecurity = user\nworkgroup = HOME\n");
    }

    // The inode of each live file ("" entries for missing ones).
    std::vector<ino_t> inodes(bool group = false) {
        std::vector<ino_t> out;
        // A missing file gives 0, so the vector always has one entry per suffix and positions line
        // up between calls.
        if (group) {
            for (const char *s : user_test::kGroupSuffixes)
                out.push_back(sb().exists(user_test::group_file(s)) ? sb().lstat(user_test::group_file(s)).st_ino : 0);
        } else {
            for (const char *s : user_test::kUserSuffixes)
                out.push_back(sb().exists(user_test::user_file(s)) ? sb().lstat(user_test::user_file(s)).st_ino : 0);
        }
        return out;
    }

    // Builds the live user set and returns its inodes.
    std::vector<ino_t> built() {
        auto r = sb().call([] {
            KEST_USER_DB *db = KESTUserDBOpen();
            REQUIRE(db != nullptr);
            KESTUserDBClose(db);
            return 0;
        });
        // Any non-zero value or abnormal exit fails the test and prints the value and the error
        // output.
        EXPECT_TRUE(r.exited && r.value == 0) << r.value << r.err;
        return inodes();
    }
};
