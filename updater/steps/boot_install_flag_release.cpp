#include "internal.h"

extern "C" int KESTBootInstallFlagRelease(void) {
    return kest::updt::boot_hold_release() ? 1 : 0;
}
