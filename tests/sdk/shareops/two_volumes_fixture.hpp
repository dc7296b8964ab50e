// Where share changes move between volumes: /volume1 and /volume2 on tmpfs,
// both listed in the space map (md2, md3), NFS supported through the
// export-entry stand-in, the ACL and index tools stood in.
#pragma once

#include <cstddef>

#include "kestshare.h"
#include "sandbox.hpp"
#include "space_map_fixture.hpp"
#include "testsupport.hpp"

namespace kest::share_test {

inline void two_volumes_with_nfs(kest::appliance::Sandbox &sb, std::size_t bytes = 8u << 20) {
    namespace sm = kest::testing::space_map;
    sb.write("/etc.defaults/kestinfo.conf", "maxdisks=\"4\"\ninternalportcfg=\"0xff\"\nsupportNFS=\"yes\"\n");
    sb.write(sm::kPath, sm::file(sm::md_space("/dev/md2", "/volume1") + sm::md_space("/dev/md3", "/volume2")));
    sb.tmpfs("/volume1", bytes, "/dev/md2");
    sb.tmpfs("/volume2", bytes, "/dev/md3");
    sb.write(KEST_NFS_EXPORTENT_LIB, kest::testing::read_file(KEST_EXPORTENT_STANDIN_LIB), 0755);
    for (const char *tool : {"/usr/kest/bin/kestacltool", "/usr/kest/bin/kestindex"}) sb.standin(tool);
}

}  // namespace kest::share_test
