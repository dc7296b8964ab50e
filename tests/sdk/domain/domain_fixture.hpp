// An appliance with the join's private directory, its log directory and
// Samba switched on, for the domain-fact tests.
#pragma once

#include "sandbox_fixture.hpp"

class DomainSandbox : public kest::appliance::SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/usr/kest/etc/private");
        sb().mkdir("/var/log");
        sb().mkdir("/tmp");
        sb().write("/etc/kestinfo.conf", "runsamba=yes\n");
    }
};

// The above with the local account files a domain list rebuild reads and
// writes next to (root alone, empty Samba passwords) and the system log
// recorder.
class DomainAccountsSandbox : public DomainSandbox {
protected:
    void prepare_sandbox() override {
        DomainSandbox::prepare_sandbox();
        sb().write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
        sb().write("/etc/shadow", "root:*:19000:0:99999:7:::\n", 0640);
        sb().write("/etc/group", "root:x:0:root\n");
        sb().write("/etc/group_desc", "");
        sb().write("/etc/kestuser.conf", "");
        sb().write("/etc/kestappprivilege.conf", "");
        sb().write("/usr/kest/etc/private/smbpasswd", "", 0600);
        sb().standin("/usr/kest/bin/kestlogset1");
    }
};
