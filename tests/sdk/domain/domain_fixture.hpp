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
