/*
 * Reports 1 only when the named share's path starts with /volumeUSB and is exactly the volume root
 * its path parses to. A failed lookup or parse gives 0.
 */
#include <cstring>

#include "kesttext.hpp"
#include "kestvolume.h"
#include "share_internal.h"

extern "C" int KESTShareIsOnUSB(const char *szName) noexcept {
    KESTSHARE *share = nullptr;
    int on = 0;
    if (KESTShareGet(szName, &share) == 0) {
        // A USB volume's own root, not a folder on it.
        KEST_VOL_ROOT root{};
        on = KESTVolumeFullPathParse(share->szPath, &root) == 0 && kest::text::starts_with(share->szPath, "/volumeUSB") &&
             std::strcmp(share->szPath, root.szPath) == 0;
    }
    KESTShareFree(share);
    return on;
}
