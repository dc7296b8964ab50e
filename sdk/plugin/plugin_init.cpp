/*
 * Starts a plug-in run. It allocates the script list and argument hash and finds the module's row
 * in the table. It then scans "<dir>/<event>" under each script directory in turn. A script is
 * kept only if it is a regular file that answers "--sdk-mod-ver" with "major.minor", where the
 * major equals the module's and the minor is not above it. On any failure the public entry frees
 * what was allocated, zeroes the context and returns -1. The caller's error code survives either
 * way.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kestcoreptr.hpp"
#include "kestguard.hpp"
#include "plugin_internal.h"

using namespace kest::sdk::plugin;

namespace {

// Whether the script answers a version of the module's interface that the
// system supports: the same major, a minor not above ours.
bool accepts(const KEST_PLUGIN_MODULE &m, const std::string &path) {
    struct stat st;
    // stat follows symlinks, so a link to a regular file is checked; directories and missing
    // entries are rejected.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
        return false;
    }
    std::string line;
    if (const int code = version_query(path, line); code != 0) {
        KEST_SET_ERROR(code);
        return false;
    }
    // Surrounding whitespace is trimmed before parsing.
    KLIBCStrTrimSpace(line.data(), nullptr);
    int major = 0;
    int minor = 0;
    // For "share" at 2.0: "2.0" passes, "2.1" and "1.9" fail, "2" alone fails because sscanf fills
    // only one field, and "2.0.1" passes as 2 and 0.
    return std::sscanf(line.c_str(), "%d.%d", &major, &minor) == 2 && major == m.major && minor <= m.minor;
}

// Adds the accepted scripts of one directory, in the order it lists them.
// False when it exists but cannot be listed.
bool collect(const KEST_PLUGIN_MODULE &m, const std::string &dir, KEST_PLUGIN *p) {
    // A missing directory adds no scripts and is not an error.
    if (!KLIBCFileCheckDir(dir.c_str())) return true;
    kest::ListPtr names(KLIBCSzListAlloc(kContextBytes));
    if (!names) return false;
    if (KLIBCFileEnumDir(dir.c_str(), nullptr, kest::inout(names), KLIB_ENUM_FILE) < 0) {
        KEST_LOG_ERR("Plugin file enum fail!:%s" KEST_ERR_FMT, dir.c_str(), KEST_ERR_ARGS);
        return false;
    }
    for (int i = 0; i < names->nItem; ++i) {
        const std::string path = dir + "/" + names->items[i];
        // A failed push ends the whole init with -1.
        if (accepts(m, path) && KLIBCSzListPush(&p->scripts, path.c_str()) < 0) return false;
    }
    return true;
}

int plugin_init(const char *szModule, const char *szEvent, KEST_PLUGIN *p) {
    // When this returns -1 the public entry frees whatever was allocated here.
    p->scripts = KLIBCSzListAlloc(kContextBytes);
    if (!p->scripts) return -1;
    p->args = KLIBCSzHashAlloc(kContextBytes);
    if (!p->args) return -1;
    const KEST_PLUGIN_MODULE *m = module_find(szModule);
    if (!m) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // /usr/libexec scripts come before /usr/local/libexec ones in the run order.
    for (const char *dir : kScriptDirs)
        if (!collect(*m, std::string(dir) + "/" + szEvent, p)) return -1;
    p->initialised = 1;
    return 0;
}

}  // namespace

extern "C" int KESTPluginInit(const char *szModule, const char *szEvent, KEST_PLUGIN *pPlugin) noexcept {
    KEST_PLUGIN_KEEP_ERROR_CODE();
    int rc = -1;
    // The context is zeroed first, so the cleanup below frees only what plugin_init allocated.
    if (pPlugin) std::memset(pPlugin, 0, sizeof *pPlugin);
    if (!pPlugin || !szModule || !szEvent) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
    } else {
        rc = KEST_GUARDED(-1, plugin_init(szModule, szEvent, pPlugin));
    }
    if (rc != 0) {
        // The log reads the error code before the keeper restores the caller's value on return.
        KEST_LOG_ERR("Plugin init Failed (module %s envent %s) " KEST_ERR_FMT, or_null(szModule), or_null(szEvent),
                     KEST_ERR_ARGS);
        if (pPlugin) {
            // Nothing is left for the caller to free.
            KLIBCSzListFree(pPlugin->scripts);
            KLIBCSzHashFree(pPlugin->args);
            std::memset(pPlugin, 0, sizeof *pPlugin);
        }
    }
    return rc;
}
