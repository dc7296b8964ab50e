/*
 * Drops one reference to the shared handle of the high-availability library, resets a negative
 * count to zero, and closes the handle once no reference remains.
 */
#include <dlfcn.h>

#include "space_internal.h"

using namespace kest::sdk::space;

extern "C" void KESTHADlClose(void) noexcept {
    HADl &dl = ha_dl();
    if (dl.refs < 0) {
        KEST_LOG_ERR("gHADLHandleRef < 0.");
        dl.refs = 0;
    } else if (dl.refs > 0) {
        --dl.refs;
    } else if (dl.handle) {
        KEST_LOG_ERR("gHADLHandleRef == 0 but gHADLHandle exists.");
    }
    if (dl.refs == 0 && dl.handle) {
        ::dlclose(dl.handle);
        dl.handle = nullptr;
    }
}
