// The appliance's cksum, which takes "-o 3" for the POSIX CRC that the
// host's prints by default (and whose option the host's rejects): a stand-in
// that insists on the option and hands the rest to the real one.
#pragma once

#include "sandbox.hpp"
#include "testsupport.hpp"

namespace kest::updt::testing {

inline void appliance_cksum(kest::appliance::Sandbox &sb) {
    sb.write("/usr/bin/cksum.real", kest::testing::read_file("/usr/bin/cksum"), 0755);
    kest::appliance::StandIn cksum;
    cksum.script =
        "[ \"$1\" = -o ] && [ \"$2\" = 3 ] || { echo 'cksum: -o 3 expected' >&2; exit 2; }; "
        "shift 2; exec /usr/bin/cksum.real \"$@\"";
    sb.standin("/usr/bin/cksum", cksum);
}

}  // namespace kest::updt::testing
