/*
 * Copies the path of the named share's file-index database, built by KESTEAPath from the share's
 * folder, and returns its length, or -1 on any failure.
 */
#include <cstring>

#include "index_internal.h"
#include "kestea.h"

extern "C" int KESTShareFindexDBPathGet(const char *szName, char *szOutDBPath, int cbOutLen) noexcept {
    using namespace kest::sdk::index;
    KEST_CHECK_PTR(szName, -1);
    KEST_CHECK_PTR(szOutDBPath, -1);
    KEST_CHECK_ARG(cbOutLen > 0, -1);
    SharePtr share = share_by_name(szName);
    if (!share) return -1;
    if (KESTEAPath(0, share->szPath, KEST_FINDEX_DB_STREAM, szOutDBPath, cbOutLen) != 0) return -1;
    return static_cast<int>(std::strlen(szOutDBPath));
}
