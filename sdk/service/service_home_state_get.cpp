/*
 * Answers 1 when the home service for id 1, 2 or 8 is on. userHomeEnable must be yes, and
 * /var/services/homes must itself be a symbolic link. Id 2 and id 8 each need their own key as
 * well. Id 1 also refuses a given uid from 1 to 1023 or 1025.
 */
#include <sys/stat.h>

#include "service_internal.h"

extern "C" int KESTServiceHomeStateGet(int id, const int *pUid) noexcept {
    using namespace kest::sdk::service;
    if (id != 1 && id != 2 && id != 8) return 0;
    if (!key_is_yes(KLIB_INFO_FILE, "userHomeEnable")) return 0;
    struct stat st {};
    // lstat examines the homes entry itself, so a real folder there answers 0.
    if (::lstat("/var/services/homes", &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    if (id == 2 && !key_is_yes(KLIB_INFO_FILE, "enableduserhome")) return 0;
    if (id == 8 && !key_is_yes(KLIB_INFO_FILE, "enableluserhome")) return 0;
    // The web service serves no home of a system account.
    if (id == 1 && pUid && ((*pUid >= 1 && *pUid <= 1023) || *pUid == 1025)) return 0;
    return 1;
}
