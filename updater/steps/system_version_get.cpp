/*
 * Reads the running system's identity from two files under szRoot: a "unique" value from the info
 * file and the version fields from the version file. *pVersion is written only after every value
 * has been read and version_is_release accepts the numbers. Each failure sets *pError to either
 * the unique code or the version code and returns -1, and an allocation failure counts as a
 * version error.
 */
#include <cstdio>
#include <new>
#include <string>

#include "steps/analysis_internal.h"

using namespace kest::updt;

extern "C" int UPDTSystemVersionGet(const char *szRoot, UPDT_SYSTEM_VERSION *pVersion, int *pError) noexcept {
    if (!szRoot || !pVersion || !pError) {
        KEST_LOG_ERR("bad parameters");
        return -1;
    }
    try {
        // Joined as "%s/%s" with absolute names, so a slash is doubled.
        const std::string info = std::string(szRoot) + "/" + UPDT_SYSTEM_INFO_FILE;
        const std::string version = std::string(szRoot) + "/" + UPDT_SYSTEM_VERSION_FILE;
        std::string unique;
        // A path longer than 127 bytes is treated as unreadable.
        if (info.size() > 127 || !key_value_read(info.c_str(), "unique", UPDT_UNIQUE_MAX, unique)) {
            KEST_LOG_ERR("fail to read company in %s", info.c_str());
            *pError = UPDT_ERR_SYSTEM_UNIQUE;
            return -1;
        }
        static const char *const kVersionNames[] = {"major version", "minor version", "buildphase", "buildnumber"};
        VersionText text;
        // A path too long to open fails at the first key.
        const int missing = version.size() > 127 ? 0 : version_text_read(version.c_str(), text);
        if (missing >= 0) {
            KEST_LOG_ERR("fail to read %s in %s", kVersionNames[missing], version.c_str());
            *pError = UPDT_ERR_SYSTEM_VERSION;
            return -1;
        }
        // Zeroed, so any field not set below stays 0.
        UPDT_SYSTEM_VERSION v{};
        // snprintf cuts the value to fit the buffer and always ends it with a NUL.
        std::snprintf(v.unique, sizeof v.unique, "%s", unique.c_str());
        version_numbers_set(v, text);
        if (!version_is_release(v)) {
            KEST_LOG_ERR("bad buildnumber or version of system in [%s]: %s, %s, %s", szRoot, text.build.c_str(),
                         text.major.c_str(), text.minor.c_str());
            *pError = UPDT_ERR_SYSTEM_VERSION;
            return -1;
        }
        *pVersion = v;
        return 0;
    } catch (const std::bad_alloc &) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        *pError = UPDT_ERR_SYSTEM_VERSION;
        return -1;
    }
}
