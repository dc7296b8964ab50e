/*
 * Reads the patch's version file into an UPDT_PATCH_VERSION and sets *pError to a step code on
 * each failure. The file is judged by lstat, opened without following links, and must be the same
 * device and inode. All later reads go through /proc/self/fd, so they see that opened file rather
 * than whatever the name points to then. The unique key, four version texts and three sizes are
 * read into a local struct. That struct is copied to *pVersion only after version_is_release
 * accepts it, so *pVersion is left untouched on any failure.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "steps/analysis_internal.h"

using namespace kest::updt;

extern "C" int UPDTPatchVersionGet(const char *szDir, UPDT_PATCH_VERSION *pVersion, int *pError) noexcept {
    if (!szDir || !pVersion || !pError) {
        KEST_LOG_ERR("bad parameters");
        return -1;
    }
    try {
        const std::string path = std::string(szDir) + "/" + UPDT_PATCH_VERSION_FILE;
        // The file is judged where it lies, not through a link, and then read
        // only through the descriptor opened on it: a link or FIFO put in its
        // place meanwhile is neither followed nor waited on. An over-long
        // path names no file this step could have opened.
        struct stat st, opened;
        UniqueFd fd;
        // The order matters: lstat runs only on a path of at most 511 characters, and st is read
        // only after lstat has succeeded. The mode must match the fixed pattern under the mask,
        // and a zero-length file is refused.
        bool usable = path.size() <= 511 && ::lstat(path.c_str(), &st) == 0 &&
                      (st.st_mode & 0xf100) == 0x8100 && st.st_size != 0;
        if (usable) {
            fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            // A device or inode differing from lstat's means the name was replaced between the two
            // calls.
            usable = fd && ::fstat(fd.get(), &opened) == 0 && opened.st_dev == st.st_dev &&
                     opened.st_ino == st.st_ino;
        }
        if (!usable) {
            KEST_LOG_ERR("the file [%s]", path.c_str());
            *pError = UPDT_ERR_PATCH_VERSION;
            return -1;
        }
        // This path stays valid only while fd is open; fd lives until the function returns, so
        // every read below sees it.
        const std::string opened_path = "/proc/self/fd/" + std::to_string(fd.get());
        const char *file = opened_path.c_str();
        std::string unique, extract, package, indexdb;
        if (!key_value_read(file, "unique", UPDT_UNIQUE_MAX, unique)) {
            *pError = UPDT_ERR_PATCH_UNIQUE;
            return -1;
        }
        static const char *const kVersionFailures[] = {
            "Fail to read new major version",
            "Fail to read new minor version",
            "Fail to read new build phase",
            "Fail to read new build number",
        };
        VersionText text;
        // A non-negative result is the index of the first missing part and selects its message, so
        // it must stay below four. For example, 2 logs the build-phase failure.
        if (const int missing = version_text_read(file, text); missing >= 0) {
            KEST_LOG_ERR("%s", kVersionFailures[missing]);
            *pError = UPDT_ERR_PATCH_VERSION;
            return -1;
        }
        struct Key {
            const char *name;
            std::string *value;
            const char *failure;
        };
        const Key sizes[] = {
            {"extractsize", &extract, "Fail to get patch size"},
            {"packageextractsize", &package, "Fail to get package size"},
            {"indexdbextractsize", &indexdb, "Fail to get indexdb size"},
        };
        for (const Key &k : sizes) {
            // Each size value is limited to 127 characters. The first missing key stops the step
            // with its own message.
            if (!key_value_read(file, k.name, 127, *k.value)) {
                KEST_LOG_ERR("%s", k.failure);
                *pError = UPDT_ERR_PATCH_VERSION;
                return -1;
            }
        }
        UPDT_PATCH_VERSION v{};
        // snprintf cuts the unique text to fit the field and always terminates it.
        std::snprintf(v.unique, sizeof v.unique, "%s", unique.c_str());
        version_numbers_set(v, text);
        v.extractsize = decimal_int64(extract);
        v.packageextractsize = decimal_int64(package);
        v.indexdbextractsize = decimal_int64(indexdb);
        if (!version_is_release(v)) {
            KEST_LOG_ERR("bad buildnumber or version of patch in [%s]: %s, %s, %s", path.c_str(),
                         text.build.c_str(), text.major.c_str(), text.minor.c_str());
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
