/*
 * Asks service control to reload the AFP, SMB, FTP, NFS and SFTP services in one call and returns
 * its result unchanged.
 */
#include "servicectl_internal.h"

extern "C" int KESTServiceShareServicesReload(void) noexcept {
    constexpr unsigned kShareServices =
        KEST_SERVICE_AFP | KEST_SERVICE_SMB | KEST_SERVICE_FTP | KEST_SERVICE_NFS | KEST_SERVICE_SFTP;
    return KLIBNetService(static_cast<int>(kShareServices), KEST_SERVICE_RELOAD, nullptr);
}
