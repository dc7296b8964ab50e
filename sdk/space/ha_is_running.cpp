#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" int KESTHAIsRunning(void) noexcept {
    if (tmp_file_state(KEST_HA_RUNNING_MARKER) == TmpFile::kTrusted) return 1;
    if (tmp_file_state(KEST_HA_NOT_RUNNING_MARKER) == TmpFile::kTrusted) return 0;
    if (KLIBCFileCheckKeyValue("/etc.defaults/kestinfo.conf", "support_ha", "yes", 0) == 1 &&
        KLIBCFileCheckKeyValue("/etc/kestinfo.conf", "runha", "yes", 0) == 1)
        return 1;
    // Not running stays the answer for the rest of the boot.
    tmp_marker_create(KEST_HA_NOT_RUNNING_MARKER);
    return 0;
}
