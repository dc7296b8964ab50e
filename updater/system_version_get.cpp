/*
 * Reads the running system's identity from two files under szRoot: a "unique" value from the info
 * file and four keyed fields from the version file. Each field is read through a table that sets
 * its key, length limit, target string and log name. The fields are then turned into numbers, and
 * *pVersion is written only if the build number and combined version pass. Each failure sets
 * *pError and returns -1, and an allocation failure counts as a version error.
 */
#include <cstdio>
#include <new>
#include <string>

#include "analysis_internal.h"

using namespace kest::updt;

extern "C" int UPDTSystemVersionGet(const char *szRoot, UPDT_SYSTEM_VERSION *pVersion, int *pError) {
    if (!szRoot || !pVersion || !pError) {
        KEST_LOG_ERR("bad parameters");
        return -1;
    }
    try {
        // Joined as "%s/%s" with absolute names, so a slash is doubled.
        const std::string info = std::string(szRoot) + "/" + UPDT_SYSTEM_INFO_FILE;
        const std::string version = std::string(szRoot) + "/" + UPDT_SYSTEM_VERSION_FILE;
        std::string unique, major, minor, phase, build;
        if (info.size() > 127 || !key_value_read(info.c_str(), "unique", UPDT_UNIQUE_MAX, unique)) {
            KEST_LOG_ERR("fail to read company in %s", info.c_str());
            *pError = UPDT_ERR_SYSTEM_UNIQUE;
            return -1;
        }
        struct Key {
            const char *name;
            int max;
            std::string *value;
            const char *what;
        };
        // The keys are read in table order, and the first one missing stops the read and is named
        // in the log.
        const Key keys[] = {
            {"majorversion", 4, &major, "major version"},
            {"minorversion", 4, &minor, "minor version"},
            {"buildphase", 16, &phase, "buildphase"},
            {"buildnumber", 8, &build, "buildnumber"},
        };
        for (const Key &k : keys) {
            if (version.size() > 127 || !key_value_read(version.c_str(), k.name, k.max, *k.value)) {
                KEST_LOG_ERR("fail to read %s in %s", k.what, version.c_str());
                *pError = UPDT_ERR_SYSTEM_VERSION;
                return -1;
            }
        }
        UPDT_SYSTEM_VERSION v{};
        std::snprintf(v.unique, sizeof v.unique, "%s", unique.c_str());
        v.major = decimal_int(major);
        v.minor = decimal_int(minor);
        // The version is major × 100 + minor % 100. For example, major 4 with minor 2 gives 402,
        // and minor 105 also gives 405.
        v.version = v.major * 100 + v.minor % 100;
        v.buildnumber = decimal_int(build);
        v.buildphase = decimal_int(phase);
        // This rejects a build number of 0 and any version under 100; for example, major 0 with
        // minor 5 gives 5 and is refused.
        if (v.buildnumber == 0 || v.version < 100) {
            KEST_LOG_ERR("bad buildnumber or version of system in [%s]: %s, %s, %s", szRoot, build.c_str(),
                         major.c_str(), minor.c_str());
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
