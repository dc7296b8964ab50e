/*
 * C entry telling whether a line, cut at cbLine bytes, is exactly [szName] with only whitespace
 * after it.
 */
#include "file/file_internal.h"

using namespace kest::core;

extern "C" int KLIBCFileMatchSection(const char *szLine, int cbLine, const char *szName) noexcept {
    KEST_CHECK_PTR(szLine, -1);
    KEST_CHECK_PTR(szName, -1);
    if (cbLine <= 0) return 0;
    std::string_view line(szLine, strnlen(szLine, static_cast<std::size_t>(cbLine)));
    return line_names_section(line, szName) ? 1 : 0;
}
