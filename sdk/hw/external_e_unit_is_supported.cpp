#include "hw_internal.h"
#include "platform/bios.h"

namespace {
// Only a positive answer is kept: a unit may still come up later.
bool g_supported = false;
}  // namespace

extern "C" int KESTExternalEUnitIsSupported(void) noexcept {
    if (g_supported) return 1;
    kest::UniqueFd fd(KESTExternalBiosOpen());
    if (!fd) return 0;
    std::int32_t answer = 0;
    if (kest::platform::bios_eunit_support(fd.get(), &answer) < 0) return 0;
    g_supported = answer != 0 && answer != 3;
    return g_supported ? 1 : 0;
}
