// An appliance with account files, a model file and an smb.conf, for the
// share tests, and helpers run inside the sandbox.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "kestcore.h"
#include "kestshare.h"
#include "kestsleep.hpp"
#include "sandbox_fixture.hpp"
#include "space_map_fixture.hpp"

// Storing a share forbidden pauses a second so that the services see
// smb.conf's time stamp move on. A sweep that does so at hundreds of attempts
// and only looks at files holds a member of this: the pause is skipped in the
// test process and in every child it forks, while it lives.
class SkipPauses {
public:
    SkipPauses() { kest::test::set_sleeper([](unsigned) {}); }
    ~SkipPauses() { kest::test::set_sleeper(nullptr); }
    SkipPauses(const SkipPauses &) = delete;
    SkipPauses &operator=(const SkipPauses &) = delete;
};

class ShareSandboxBase : public kest::appliance::SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/usr/kest/etc/private");
        sb().write("/etc/passwd",
                   "root:x:0:0:root:/root:/bin/sh\n"
                   "bob:x:1001:100:Bob:/home/bob:/bin/sh\n"
                   "alice:x:1002:100:Alice:/home/alice:/bin/sh\n"
                   "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
        sb().write("/etc/shadow", "root:*:19000:0:99999:7:::\nbob:*:19000:0:99999:7:::\nalice:*:19000:0:99999:7:::\n",
                   0640);
        sb().write("/etc/group", "root:x:0:root\nusers:x:100:bob,alice\nstaff:x:200:bob\n");
        sb().write("/etc/group_desc", "");
        sb().write("/etc/kestuser.conf", "");
        sb().write("/etc/kestappprivilege.conf", "");
        sb().write("/usr/kest/etc/private/smbpasswd", "", 0600);
        sb().write("/etc/kestinfo.conf", "runsamba=no\n");
        model("maxdisks=\"4\"\n");
    }

    void model(const std::string &text) { sb().write("/etc.defaults/kestinfo.conf", text); }
    // /volume1 on tmpfs, listed in the space map as an internal disk's
    // volume: storing a share checks the volume that holds it.
    void listed_volume1(std::size_t bytes = 8u << 20) {
        namespace sm = kest::testing::space_map;
        sb().write(sm::kPath, sm::file(sm::disk_space("/dev/sda3", "/volume1")));
        sb().tmpfs("/volume1", bytes, "/dev/sda3");
    }
    void conf(const std::string &text) { sb().write(KEST_SHARE_SMB_CONF, text); }
    // Removes path and all beneath it (nothing when absent) from the test
    // process itself: no program is started for it.
    void remove_tree(const std::string &path) {
        if (!sb().exists(path)) return;
        if (S_ISDIR(sb().lstat(path).st_mode))
            for (const std::string &name : sb().list(path)) remove_tree(path + "/" + name);
        sb().remove(path);
    }
    ino_t db_inode() { return sb().lstat(KEST_SHARE_DB_PATH).st_ino; }

    // Plug-ins of share_set and share_delete that append every stage, with
    // the share values it was given, to `log`.
    void plugin_recorder(const std::string &log) {
        for (const char *event : {"share_set", "share_delete"})
            sb().write(std::string("/usr/libexec/") + event + "/rec",
                       "#!/bin/sh\nif [ \"$1\" = --sdk-mod-ver ]; then echo 2.0; exit 0; fi\n"
                       "{ echo \"== $1\"; env | grep -E '^(ORIGIN_|SHARE_|RESULT|NITEMS|CLEAN_DATA)' | sort; } >> " +
                           log + "\n",
                       0755);
    }
    // One more share call, which changes nothing of its own: a change, or
    // the first look-up after a reboot.
    void next_call(bool lookup) {
        auto r = sb().call([lookup] {
            if (lookup) {
                KLIB_SZ_LIST *list = KLIBCSzListAlloc(16);
                KESTShareEnum(&list, KEST_SHARE_ENUM_ALL);
                KLIBCSzListFree(list);
                return 0;
            }
            const char *names[] = {"nothere"};
            KLIB_MRESULT *m = KLIBCMResultAlloc();
            KESTShareDelete(names, 1, 0, &m);
            KLIBCMResultFree(m);
            return 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
    }
    // The file's text, and the file gone; "" when there was none.
    std::string take(const char *path) {
        if (!sb().exists(path)) return "";
        std::string text = sb().read(path);
        sb().remove(path);
        return text;
    }
    // The share's section of smb.conf as written.
    std::string section(const std::string &name) {
        const std::string text = sb().read(KEST_SHARE_SMB_CONF);
        const auto at = text.find("[" + name + "]\n");
        if (at == std::string::npos) return "";
        const auto next = text.find("\n[", at);
        return text.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at);
    }
    // Samba's reader over the dump: it must accept it and show the share.
    std::string samba_dump() {
        for (const char *d : {"/var/lib/samba", "/var/cache/samba", "/run/samba", "/var/log/samba", "/etc/samba"})
            sb().mkdir(d);
        auto t = sb().run({"/usr/bin/testparm", "-s", KEST_SHARE_SMB_CONF});
        EXPECT_TRUE(t.exited && t.exit_code == 0) << t.err;
        return t.out;
    }
    // The share's section as Samba reads it back.
    std::string samba_section(const std::string &name) {
        const std::string out = samba_dump();
        const auto at = out.find("[" + name + "]\n");
        if (at == std::string::npos) return "";
        const auto end = out.find("\n\n", at);
        return out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
};

// A record for the calls, its strings in the test's own storage.
struct ShareRec {
    std::string name, path, comment, invalid = "", write = "", read = "";
    uint32_t attr = 0;
    KESTSHARE share() {
        KESTSHARE r{};
        r.szName = name.data();
        r.szPath = path.data();
        r.szComment = comment.data();
        r.szInvalidUsers = invalid.data();
        r.szWriteList = write.data();
        r.szReadList = read.data();
        r.fType = KEST_SHARE_FTYPE_RW;
        r.browseable = 1;
        r.attr = attr;
        r.lenEncKey = 32;
        return r;
    }
};

// One share section with the keys every test needs.
inline std::string share_section(const std::string &name, const std::string &path, const std::string &extra = "") {
    return "[" + name + "]\n\tpath=" + path + "\n\tguest ok=yes\n\twriteable=yes\n" + extra;
}
// The keys every share section ends with when no switch is on.
inline std::string plain_tail(const std::string &lists) {
    return "\tfileindex=no\n\tmediaindex=no\n\tedit kestacl=no\n\tenable recycle bin=no\n"
           "\trecycle bin admin only=no\n\thide unreadable=no\n\tftp disable list=no\n"
           "\tftp disable modify=no\n\tftp disable download=no\n" +
           lists + "\twriteable=yes\n";
}
