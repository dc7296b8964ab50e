/*
 * Creates the place where a service's data will live. For a share-type service it builds a share
 * at the path with a default comment, browsing and FTP enabled, and the name's default attributes.
 * It then stores the share and reloads the share services. Every other accepted type just gets the
 * directory created with parents. Returns 0 or -1.
 */
#include "kestfs.h"
#include "kestplacement.h"
#include "kestshare.h"
#include "kestshareops.h"
#include "service_setting_internal.h"

namespace {

int volume_set(const KEST_SERVICE_SETTING &s, const char *path) {
    if (s.share_type == KEST_SERVICE_SHARE_TYPE_SHARE) {
        // Surveillance recordings are only read by everyone else.
        const bool surveillance = s.id == 9;
        KESTSHARE tmpl{};
        tmpl.szName = const_cast<char *>(s.name);
        tmpl.szComment = const_cast<char *>("System default shared folder");
        tmpl.szPath = const_cast<char *>(path);
        tmpl.szInvalidUsers = const_cast<char *>("");
        // Surveillance gets an empty write list, a read list of admin and a read-only type. Every
        // other share gets admin in its write list and read-write access.
        tmpl.szWriteList = const_cast<char *>(surveillance ? "" : "admin");
        tmpl.szReadList = const_cast<char *>(surveillance ? "admin" : "");
        tmpl.fType = surveillance ? KEST_SHARE_FTYPE_RO : KEST_SHARE_FTYPE_RW;
        tmpl.browseable = 1;
        tmpl.ftpDisable = 0;
        tmpl.attr = KESTShareDefaultAttrGet(s.name);
        KESTSHARE *share = KESTShareAlloc(&tmpl);
        if (!share) return -1;
        const int rc = KESTShareSet(nullptr, share, nullptr);
        // The error code is read right after KESTShareSet, before freeing the share can change it.
        const int err = KLIBCErrorGet();
        KESTShareFree(share);
        // KLIB_ERR_SHARE_INVALID is handled like success: the share services are reloaded and 0 is
        // returned.
        if (rc == 0 || err == KLIB_ERR_SHARE_INVALID) {
            KESTServiceShareServicesReload();
            return 0;
        }
        KEST_LOG_ERR("[%X] failed to Set share", static_cast<unsigned>(err));
        return -1;
    }
    if (KESTFSMkdirP(path, nullptr, 1, 1024, 100, 0755) != 0) {
        KEST_LOG_ERR("Failed to prepare path [%s] " KEST_ERR_FMT, path, KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTServiceVolumeSet(const KEST_SERVICE_SETTING *pSetting, const char *szPath) noexcept {
    // Share types outside 0 to 2 are rejected here. Inside volume_set, every type but share takes
    // the directory branch.
    if (!pSetting || !szPath || pSetting->share_type < 0 || pSetting->share_type > 2) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, volume_set(*pSetting, szPath));
}
