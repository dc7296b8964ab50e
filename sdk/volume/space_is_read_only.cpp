#include "kestspace.h"
#include "volume_internal.h"

extern "C" int KESTSpaceIsReadOnly(const SPACE_INFO *pSpace) noexcept {
    if (!pSpace) return 1;
    // A degraded space still takes writes; a crashed one, an abnormal
    // volume group or a space being built do not.
    constexpr int kReadOnlyFlags =
        KEST_SPACE_FLAG_CRASHED | KEST_SPACE_FLAG_VG_ABNORMAL | KEST_SPACE_FLAG_BUILDING;
    return pSpace->flags > 0 && (pSpace->flags & kReadOnlyFlags) != 0 ? 1 : 0;
}
