/*
 * Releases the boot hold; 1 only if the install flag could be lowered.
 */
#include "internal.h"

extern "C" int KESTBootInstallFlagRelease(void) noexcept {
    return kest::updt::boot_hold_release() ? 1 : 0;
}
