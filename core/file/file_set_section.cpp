/*
 * Replaces a section's whole content with pHash's pairs, renaming it when szNewName is given,
 * through KLIBCFileModifySection in replace mode.
 */
#include "file/file_internal.h"

extern "C" int KLIBCFileSetSection(const char *szFile, const char *szSection, const char *szNewName,
                                   const KLIB_SZ_HASH *pHash, const char *szFormat) noexcept {
    KEST_CHECK_PTR(pHash, -1);
    return KLIBCFileModifySection(szFile, szSection, szNewName, pHash, KLIB_FILE_SECTION_REPLACE, szFormat);
}
