#include "servicectl_internal.h"

extern "C" int KESTServiceShareServicesReload(void) noexcept {
    return KLIBNetService(0x4008015, KEST_SERVICE_RELOAD, nullptr);
}
