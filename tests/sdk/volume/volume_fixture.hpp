// What the volume list tests share: a line per listed node, output from
// inside the sandbox, and a fixture with the space map and a shell.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "kestvolume.h"
#include "sandbox_fixture.hpp"
#include "space_map_fixture.hpp"

namespace kest::volume_test {

inline constexpr std::size_t kMiB = 1u << 20;

inline int print(const std::string &text) {
    (void)!::write(1, text.data(), text.size());
    return 0;
}

// One line per node: "number type container fs device valid path free total writable".
inline std::string dump(const KESTVOLINFOLIST *v) {
    std::string out;
    for (; v; v = v->next) {
        char line[256];
        std::snprintf(line, sizeof line, "%d %d %d %d %s %d %s %lluM %lluM %d\n", v->number, v->type, v->container,
                      v->fsType, v->szDevice, v->fsInfoValid, v->szPath,
                      static_cast<unsigned long long>(v->ullFree >> 20),
                      static_cast<unsigned long long>(v->ullTotal >> 20), v->writable);
        out += line;
    }
    return out;
}

class VolumeSandboxBase : public kest::appliance::SandboxTest {
protected:
    void model(const std::string &text) { sb().write("/etc.defaults/kestinfo.conf", text); }
    void map(const std::string &spaces) {
        sb().write(kest::testing::space_map::kPath, kest::testing::space_map::file(spaces));
    }
    void sh(const std::string &script) {
        auto r = sb().run({"/bin/sh", "-c", script});
        ASSERT_TRUE(r.exited && r.exit_code == 0) << script << "\n" << r.err;
    }
    // What fn printed in the sandbox; its value in *value.
    std::string call_out(const std::function<int()> &fn, int *value = nullptr) {
        kest::appliance::RunResult r = sb().call(fn);
        EXPECT_TRUE(r.exited) << r.err;
        if (value) *value = r.value;
        return r.out;
    }
};

}  // namespace kest::volume_test
