// A share sandbox with a USB volume whose root is its user's: the volume
// answers as present and writable, the ACL tool writes to what it is
// handed, and the index tool is a stand-in.
#pragma once

#include "share_fixture.hpp"
#include "shareops/share_change_peers.h"
#include "usb_attack.hpp"

class UsbShareSandbox : public ShareSandboxBase {
protected:
    void prepare_sandbox() override {
        ShareSandboxBase::prepare_sandbox();
        if (HasFatalFailure()) return;
        saved_ = kest::sdk::share::change_peers;
        kest::sdk::share::change_peers.vol_info_get = [](const char *, kest::sdk::share::VolFacts *v) {
            *v = {1, 1, 1};
            return 0;
        };
        model("maxdisks=\"4\"\nsupport_usb_volume=\"yes\"\n");
        conf("[global]\n\tworkgroup = HOME\n");
        kest::appliance::lay_usb_volume(sb());
        kest::appliance::acl_tool_writing_its_target(sb());
        sb().standin("/usr/kest/bin/kestindex");
    }
    void TearDown() override {
        kest::sdk::share::change_peers = saved_;
        ShareSandboxBase::TearDown();
    }
    kest::sdk::share::ShareChangePeers saved_{};
};
