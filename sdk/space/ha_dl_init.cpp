#include <dlfcn.h>

#include "space_internal.h"

namespace kest::sdk::space {

HADl &ha_dl() {
    static HADl state;
    return state;
}

}  // namespace kest::sdk::space

using namespace kest::sdk::space;

namespace {

// A library that cannot be set up is closed again, so that the next user
// tries afresh instead of taking it as open.
int give_up(HADl &dl) {
    ::dlclose(dl.handle);
    dl.handle = nullptr;
    KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
    return -1;
}

}  // namespace

extern "C" int KESTHADlInit(void) noexcept {
    HADl &dl = ha_dl();
    if (dl.refs < 0) {
        KEST_LOG_ERR("gHADLHandleRef < 0.");
        dl.refs = 0;
    }
    if (dl.handle) {
        ++dl.refs;
        return 0;
    }
    if (!KESTHAIsRunning()) return -2;
    if (!(dl.handle = ::dlopen(KEST_HA_LIBRARY, RTLD_LAZY))) {
        KEST_LOG_ERR("Failed to dlopen.\n");
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    ::dlerror();
    void *fn = ::dlsym(dl.handle, "HAEnvPathInit");
    if (const char *err = ::dlerror()) {
        KEST_LOG_ERR("Failed to dlsym: %s\n", err);
        return give_up(dl);
    }
    if (!fn) {
        KEST_LOG_ERR("null function pointer.\n");
        return give_up(dl);
    }
    if (reinterpret_cast<int (*)()>(fn)() == -1) {
        KEST_LOG_ERR("Failed to HAEnvPathInit.\n");
        return give_up(dl);
    }
    ++dl.refs;
    return 0;
}
