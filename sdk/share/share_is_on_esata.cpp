/*
 * Reports 1 when the named share's path begins with /volumeSATA, otherwise 0.
 */
#include "kesttext.hpp"
#include "share_internal.h"

extern "C" int KESTShareIsOnESATA(const char *szName) noexcept {
    KESTSHARE *share = nullptr;
    int on = 0;
    if (KESTShareGet(szName, &share) == 0) on = kest::text::starts_with(share->szPath, "/volumeSATA");
    KESTShareFree(share);
    return on;
}
