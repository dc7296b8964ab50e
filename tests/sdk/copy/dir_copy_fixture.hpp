// Two tmpfs volumes with a small tree on the first: /volume1/s/tree holds
// "a" and sub/b, with modes and an owner of their own; /volume2/d is empty.
#pragma once

#include "sandbox_fixture.hpp"

class DirCopySandbox : public kest::appliance::SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().tmpfs("/volume1", 16u << 20);
        sb().tmpfs("/volume2", 16u << 20);
        sb().mkdir("/volume1/s", 0777);
        sb().mkdir("/volume1/s/tree", 0750, 1234, 2345);
        sb().write("/volume1/s/tree/a", "alpha", 0640, 1234, 2345);
        sb().mkdir("/volume1/s/tree/sub", 0705, 1234, 2345);
        sb().write("/volume1/s/tree/sub/b", "beta", 0604, 1234, 2345);
        sb().mkdir("/volume2/d", 0777);
        sb().standin("/usr/kest/bin/kestacltool");
        sb().standin("/usr/kest/bin/kestindex");
    }
};

