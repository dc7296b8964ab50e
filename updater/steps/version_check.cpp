/*
 * Decides whether a patch may be installed over the running system. It refuses a major version of
 * 1 or less on either side, a system version under 400 unless this is a network installation, and
 * a build that is not newer. When the same-build flag is set, an equal build is also accepted. On
 * acceptance it writes an "Upgrade from … to …" line to the update log.
 */
#include <cstdio>

#include "steps/analysis_internal.h"

using namespace kest::updt;

extern "C" int UPDTVersionCheck(const UPDT_SYSTEM_VERSION *pSystem, const UPDT_PATCH_VERSION *pPatch,
                                int blNetworkInstall, int blAllowSameBuild, int *pError) noexcept {
    if (!pSystem || !pPatch || !pError) {
        KEST_LOG_ERR("bad parameters");
        return -1;
    }
    if (pSystem->major <= 1 || pPatch->major <= 1) {
        KEST_LOG_ERR("orgMajorVersion=%d, patch version: %d", pSystem->major, pPatch->major);
        *pError = UPDT_ERR_MAJOR_TOO_OLD;
        return -1;
    }
    // A network installation writes a whole new system: no stepping stone.
    if (!blNetworkInstall && pSystem->version < 400) {
        KEST_LOG_ERR("orgKOSVersion=%d", pSystem->version);
        // The hint depends on how old the system is: version 200 or less gets the 2.2 message,
        // while for example 300 gets the 4.0 message.
        extramsg_set(pSystem->version <= 200 ? "Please upgrade to KOS 2.2 first."
                                             : "Please upgrade to KOS 4.0 first.");
        *pError = UPDT_ERR_SYSTEM_TOO_OLD;
        return -1;
    }
    // With equal builds such as 100 and 100, the patch is accepted only when blAllowSameBuild is
    // set.
    const bool accepted = blAllowSameBuild ? pPatch->buildnumber >= pSystem->buildnumber
                                           : pPatch->buildnumber > pSystem->buildnumber;
    KEST_LOG_ERR("orgBuildNumber = %d, newBuildNumber=%d", pSystem->buildnumber, pPatch->buildnumber);
    if (!accepted) {
        *pError = UPDT_ERR_BUILD_NOT_NEWER;
        return -1;
    }
    char line[160];
    std::snprintf(line, sizeof line, "Upgrade from version %d.%d.%d.%d to version %d.%d.%d.%d", pSystem->major,
                  pSystem->minor, pSystem->buildphase, pSystem->buildnumber, pPatch->major, pPatch->minor,
                  pPatch->buildphase, pPatch->buildnumber);
    UPDTLogWrite(line);
    return 0;
}
