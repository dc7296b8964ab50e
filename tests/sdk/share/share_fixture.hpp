// An appliance with account files, a model file and an smb.conf, for the
// share tests, and helpers run inside the sandbox.
#pragma once

#include <sys/stat.h>

#include <string>

#include "kestcore.h"
#include "kestshare.h"
#include "sandbox_fixture.hpp"

class ShareSandboxBase : public kest::appliance::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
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
        sb().write("/tmp/space/space_mapping.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n<space path=\"/dev/sda3\" "
                   "reference=\"/volume1\" ><device></device><reference><volume path=\"/volume1\" "
                   "dev_path=\"/dev/sda3\"></volume></reference></space>\n</spaces>\n");
        sb().tmpfs("/volume1", bytes, "/dev/sda3");
    }
    void conf(const std::string &text) { sb().write(KEST_SHARE_SMB_CONF, text); }
    ino_t db_inode() { return sb().lstat(KEST_SHARE_DB_PATH).st_ino; }
};

// One share section with the keys every test needs.
inline std::string share_section(const std::string &name, const std::string &path, const std::string &extra = "") {
    return "[" + name + "]\n\tpath=" + path + "\n\tguest ok=yes\n\twriteable=yes\n" + extra;
}
