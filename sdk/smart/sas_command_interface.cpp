// SAS back end. This system drives no SAS disks: every command fails.
#include "smart_internal.h"

extern "C" KLIB_API int sas_command_interface(int fd, KEST_SMART_CMD cmd, char *data) noexcept {
    (void)fd;
    (void)cmd;
    (void)data;
    return -1;
}
