#include "internal.h"

namespace kest::updt {

// The data volume of this run, as the program's options chose it.
char g_boot_volume[32] = "/volume1";

}  // namespace kest::updt

extern "C" const char *UPDTBootVolumeGet(void) noexcept { return kest::updt::g_boot_volume; }
