#include "kestmem.hpp"
#include "service_internal.h"

extern "C" void KESTServiceHomeCheckResultFree(KEST_SERVICE_HOME_CHECK_RESULT *pResult) noexcept {
    kest::core::mem_free(pResult);
}
