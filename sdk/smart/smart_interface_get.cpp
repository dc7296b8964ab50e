// Picks the back end that reaches a disk.
#include "smart_internal.h"

extern "C" KLIB_API KEST_SMART_INTERFACE KESTSmartInterfaceGet(const char *szDevPath) noexcept {
    switch (KESTDiskTransportTypeGet(szDevPath)) {
    case 1: return KESTSmartSatCommand;
    case 2: return sas_command_interface;
    default: break;
    }
    if (KESTDiskIsMvSocDriver(szDevPath) == 1) return KESTSmartMarvellCommand;
    return KESTSmartAtaCommand;
}
