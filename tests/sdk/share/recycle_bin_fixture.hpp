// The recycle-bin tests' appliance: a listed /volume1, and smb.conf's and
// kestinfo.conf's values as they are on disk. Shared by the share and
// shareops tests and the updater's conversion test.
#pragma once

#include <sstream>
#include <string>

#include "share_fixture.hpp"

class RecycleBinSandbox : public ShareSandboxBase {
protected:
    void prepare_sandbox() override {
        ShareSandboxBase::prepare_sandbox();
        if (HasFatalFailure()) return;
        listed_volume1();
    }
    // A share section's value of key in smb.conf as it is on disk.
    std::string share_value(const std::string &share, const std::string &key) {
        std::istringstream in(sb().read(KEST_SHARE_SMB_CONF));
        bool inside = false;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] == '[') inside = line == "[" + share + "]";
            const std::string want = "\t" + key + "=";
            if (inside && line.rfind(want, 0) == 0) return line.substr(want.size());
        }
        return "(none)";
    }
    std::string info() { return sb().read("/etc/kestinfo.conf"); }
};
