/*
 * Builds the SFTP settings record in two parts, chosen by flags. The settings part borrows four
 * fields from the FTP settings and adds runsftp and sftpPort. The chroot part fills a fresh list
 * through the FTP chroot enumeration. A settings failure stops the call before the chroot list is
 * read, while a chroot failure only leaves chroot_users NULL.
 */
#include <cstdlib>
#include <cstring>

#include "kestmem.hpp"
#include "servicectl_internal.h"

using namespace kest::sdk::service;

namespace {

int read_settings(KEST_SFTP_CONFIG *c) {
    KEST_FTP_CONFIG ftp;
    if (KESTFtpUtilFtpConfigGet(&ftp) != 0) {
        KEST_LOG_ERR("Failed to get ftp config. " KEST_ERR_FMT, KEST_ERR_ARGS);
        KESTFtpUtilSftpConfigFree(c);
        return -1;
    }
    char port[16] = "";
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, "sftpPort", port, sizeof port, 0) < 0) {
        KEST_LOG_ERR("Failed to get sftpPort of kestinfo.conf. " KEST_ERR_FMT, KEST_ERR_ARGS);
        KESTFtpUtilSftpConfigFree(c);
        return -1;
    }
    c->enabled = key_is_yes(KLIB_INFO_FILE, "runsftp") ? 1 : 0;
    c->user_chroot = ftp.user_chroot;
    c->anonymous_login = ftp.anonymous_login;
    c->anonymous_chroot = ftp.anonymous_chroot;
    c->xfer_log = ftp.xfer_log;
    // atoi gives 0 for an empty or non-numeric sftpPort, so either falls back to 22.
    c->port = std::atoi(port);
    if (c->port == 0) c->port = 22;
    // An empty FTP anonymous root leaves anonymous_root NULL rather than an empty copy.
    if (ftp.anonymous_root[0]) {
        const std::size_t n = std::strlen(ftp.anonymous_root) + 1;
        c->anonymous_root = static_cast<char *>(kest::core::mem_alloc(n));
        if (!c->anonymous_root) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        std::memcpy(c->anonymous_root, ftp.anonymous_root, n);
    }
    return 0;
}

void read_chroot_list(KEST_SFTP_CONFIG *c) {
    KLIB_SZ_LIST *list = KLIBCSzListAlloc(1024);
    if (!list) {
        KEST_LOG_ERR("Failed to malloc for list. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return;
    }
    // On failure the list is freed here, so the record never holds a half-filled list.
    if (KESTFtpUtilChrootUserEnum(&list) < 0) {
        KEST_LOG_ERR("Failed to get chroot user list. " KEST_ERR_FMT, KEST_ERR_ARGS);
        KLIBCSzListFree(list);
        return;
    }
    c->chroot_users = list;
}

}  // namespace

extern "C" int KESTFtpUtilSftpConfigGet(int flags, KEST_SFTP_CONFIG *pConfig) noexcept {
    KEST_CHECK_PTR(pConfig, -1);
    std::memset(pConfig, 0, sizeof *pConfig);
    if ((flags & KEST_SFTP_CONFIG_SETTINGS) && read_settings(pConfig) != 0) return -1;
    if (flags & KEST_SFTP_CONFIG_CHROOT) read_chroot_list(pConfig);
    return 0;
}
