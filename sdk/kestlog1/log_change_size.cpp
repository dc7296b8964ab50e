/*
 * Cuts a class's ring file down to a new size limit: the class's path is looked up, its current
 * size is compared with the limit, and the excess goes to KESTLogShrink, which drops the oldest
 * records until that many bytes are gone.
 */
#include <sys/stat.h>

#include "kestguard.hpp"
#include "kestlog1_internal.h"

namespace {

using namespace kest::sdk::kestlog1;

// Class 2 is known here by a file of its own.
std::string change_size_path(int cls) {
    if (cls != KEST_LOG_CLASS_MANAGE) return class_path(cls);
    char path[32] = "";
    // A result of 1 or less counts as no entry, and the fixed default path is used instead.
    if (KLIBCFileGetKeyValue(KEST_LOG_CONF, "manlogfile", path, sizeof path, 0) > 1) return path;
    return "/var/log/kestman1.log";
}

int change_size(int limit, int cls) {
    const LogClass *c = log_class(cls);
    KEST_CHECK_ARG(c && c->path_key && limit >= 0, -1);
    const std::string path = change_size_path(cls);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        KEST_LOG_BARE(LOG_ERR, "KESTLogChangeSize : logfile %s not existed", path.c_str());
        // A missing file is logged but is not an error, since there is nothing to cut.
        return 0;
    }
    if (st.st_size <= limit) return 0;
    return KESTLogShrink(static_cast<std::uint32_t>(st.st_size - limit), path.c_str());
}

}  // namespace

extern "C" int KESTLogChangeSize(int cbLimit, int logClass) noexcept {
    return KEST_GUARDED(-1, change_size(cbLimit, logClass));
}
