#include "internal.h"

namespace kest::updt {

// Set for a group update (-g): nothing is backed up or verified.
bool g_boot_group_update = false;

}  // namespace kest::updt

extern "C" void UPDTBootGroupUpdateSet(int blGroupUpdate) noexcept { kest::updt::g_boot_group_update = blGroupUpdate != 0; }
