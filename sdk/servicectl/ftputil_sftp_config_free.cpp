/*
 * Frees the record's anonymous-root copy and chroot list, then zeroes the record, leaving both
 * pointers NULL.
 */
#include <cstring>

#include "kestmem.hpp"
#include "servicectl_internal.h"

extern "C" void KESTFtpUtilSftpConfigFree(KEST_SFTP_CONFIG *pConfig) noexcept {
    if (!pConfig) return;
    kest::core::mem_free(pConfig->anonymous_root);
    KLIBCSzListFree(pConfig->chroot_users);
    std::memset(pConfig, 0, sizeof *pConfig);
}
