/*
 * Unloads the shared export library and clears its handle for reopening.
 */
#include <dlfcn.h>

#include "share_internal.h"

extern "C" void KESTNFSDlClose(void) noexcept {
    void *&handle = kest::sdk::share::export_lib_handle();
    if (handle) ::dlclose(handle);
    handle = nullptr;
}
