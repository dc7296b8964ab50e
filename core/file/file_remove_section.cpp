/*
 * Drops a section, header and body but not its comments, through the non-replacing section edit.
 */
#include "file/file_internal.h"

extern "C" int KLIBCFileRemoveSection(const char *szFile, const char *szSection) noexcept {
    return KLIBCFileModifySection(szFile, szSection, nullptr, nullptr, 0, nullptr);
}
