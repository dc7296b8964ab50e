// A NAS volume (tmpfs) at /volume1 with a share folder /volume1/s, the ACL
// tool and the media indexer as stand-ins; AppleDouble files built to order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ea/ea_internal.h"
#include "sandbox_fixture.hpp"

namespace ea_test {

inline constexpr const char kAcl[] = "/usr/kest/bin/kestacltool";
inline constexpr const char kIndex[] = "/usr/kest/bin/kestindex";

inline std::string be32(std::uint32_t v) {
    std::string s(4, '\0');
    kest::sdk::ea::put_be32(reinterpret_cast<unsigned char *>(s.data()), v);
    return s;
}

// An AppleDouble file: the header, then the entries (id, offset, length),
// then the bytes from offset 26 + 12 * count on.
inline std::string appledouble(std::uint32_t version, const std::string &filler,
                               const std::vector<std::array<std::uint32_t, 3>> &entries, const std::string &body) {
    std::string s = be32(0x00051607) + be32(version) + filler;
    s += std::string(1, char(entries.size() >> 8)) + std::string(1, char(entries.size() & 0xff));
    for (const auto &e : entries) s += be32(e[0]) + be32(e[1]) + be32(e[2]);
    return s + body;
}

class EaSandbox : public kest::appliance::SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().tmpfs("/volume1", 64u << 20);
        sb().mkdir("/volume1/s", 0777);
        sb().standin(kAcl);
        sb().standin(kIndex);
    }
};

}  // namespace ea_test
