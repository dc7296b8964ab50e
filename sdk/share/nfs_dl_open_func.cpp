/*
 * Loads the export library into the shared handle if it is not loaded yet. It then resolves
 * setexportent, getexportent and endexportent into the caller's three pointers. Any failure
 * returns -1 with an error code set.
 */
#include <dlfcn.h>

#include "share_internal.h"

extern "C" int KESTNFSDlOpenFunc(KEST_NFS_SETEXPORTENT_FN *pSet, KEST_NFS_GETEXPORTENT_FN *pGet,
                                 KEST_NFS_ENDEXPORTENT_FN *pEnd) noexcept {
    using namespace kest::sdk::share;
    KEST_CHECK_PTR(pSet, -1);
    KEST_CHECK_PTR(pGet, -1);
    KEST_CHECK_PTR(pEnd, -1);
    void *&handle = export_lib_handle();
    if (!handle) handle = ::dlopen(KEST_NFS_EXPORTENT_LIB, RTLD_LAZY);
    if (!handle) {
        const char *why = ::dlerror();
        KEST_LOG_ERR("dlopen failed. error = (%s)\n", why ? why : "");
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    const char *names[] = {"setexportent", "getexportent", "endexportent"};
    void *syms[3] = {};
    // dlerror is cleared before each lookup so that the message read on failure belongs to that
    // lookup.
    for (int i = 0; i < 3; ++i) {
        ::dlerror();
        syms[i] = ::dlsym(handle, names[i]);
        if (!syms[i]) {
            const char *why = ::dlerror();
            KEST_LOG_ERR("dlsym failed. error=(%s)\n", why ? why : "");
            ::dlclose(handle);
            // Clearing the handle keeps a later call from reusing the closed library.
            handle = nullptr;
            KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
            return -1;
        }
    }
    *pSet = reinterpret_cast<KEST_NFS_SETEXPORTENT_FN>(syms[0]);
    *pGet = reinterpret_cast<KEST_NFS_GETEXPORTENT_FN>(syms[1]);
    *pEnd = reinterpret_cast<KEST_NFS_ENDEXPORTENT_FN>(syms[2]);
    return 0;
}
