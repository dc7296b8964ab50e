/*
 * Reads the version file of an unpacked patch directory into UPDT_PATCH_VERSION. The file must be
 * a non-empty regular file. The unique key and seven numeric keys are read within length limits,
 * converted with decimal_int or decimal_int64, and the combined version is checked. pVersion is
 * written only when everything succeeds; every failure sets *pError and returns -1.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "analysis_internal.h"

using namespace kest::updt;

extern "C" int UPDTPatchVersionGet(const char *szDir, UPDT_PATCH_VERSION *pVersion, int *pError) {
    if (!szDir || !pVersion || !pError) {
        KEST_LOG_ERR("bad parameters");
        return -1;
    }
    try {
        const std::string path = std::string(szDir) + "/" + UPDT_PATCH_VERSION_FILE;
        struct stat st;
        // An over-long path names no file this step could have opened.
        if (path.size() > 511 || ::stat(path.c_str(), &st) != 0 || (st.st_mode & 0xf100) != 0x8100 ||
            st.st_size == 0) {
            KEST_LOG_ERR("the file [%s]", path.c_str());
            *pError = UPDT_ERR_PATCH_VERSION;
            return -1;
        }
        const char *file = path.c_str();
        std::string unique, major, minor, phase, build, extract, package, indexdb;
        // A missing or over-long unique key gets its own error code, distinct from the one used
        // for the other keys.
        if (!key_value_read(file, "unique", UPDT_UNIQUE_MAX, unique)) {
            *pError = UPDT_ERR_PATCH_UNIQUE;
            return -1;
        }
        struct Key {
            const char *name;
            int max;
            std::string *value;
            const char *failure;
        };
        const Key keys[] = {
            {"majorversion", 4, &major, "Fail to read new major version"},
            {"minorversion", 4, &minor, "Fail to read new minor version"},
            {"buildphase", 16, &phase, "Fail to read new build phase"},
            {"buildnumber", 8, &build, "Fail to read new build number"},
            {"extractsize", 127, &extract, "Fail to get patch size"},
            {"packageextractsize", 127, &package, "Fail to get package size"},
            {"indexdbextractsize", 127, &indexdb, "Fail to get indexdb size"},
        };
        for (const Key &k : keys) {
            if (!key_value_read(file, k.name, k.max, *k.value)) {
                KEST_LOG_ERR("%s", k.failure);
                *pError = UPDT_ERR_PATCH_VERSION;
                return -1;
            }
        }
        UPDT_PATCH_VERSION v{};
        std::snprintf(v.unique, sizeof v.unique, "%s", unique.c_str());
        v.major = decimal_int(major);
        v.minor = decimal_int(minor);
        v.buildphase = decimal_int(phase);
        v.buildnumber = decimal_int(build);
        // The version is major times 100 plus the last two digits of minor. Major 4 with minor 2
        // gives 402, and minor 123 gives 423.
        v.version = v.major * 100 + v.minor % 100;
        v.extractsize = decimal_int64(extract);
        v.packageextractsize = decimal_int64(package);
        v.indexdbextractsize = decimal_int64(indexdb);
        // A build number of 0 or a version below 100 is rejected; for example, any major of 0
        // fails.
        if (v.buildnumber == 0 || v.version < 100) {
            KEST_LOG_ERR("bad buildnumber or version of patch in [%s]: %s, %s, %s", file, build.c_str(),
                         major.c_str(), minor.c_str());
            *pError = UPDT_ERR_PATCH_VERSION;
            return -1;
        }
        *pVersion = v;
        return 0;
    } catch (const std::bad_alloc &) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        *pError = UPDT_ERR_PATCH_VERSION;
        return -1;
    }
}
