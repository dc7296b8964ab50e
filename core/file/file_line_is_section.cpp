/*
 * C entry telling whether a line, cut at cbLine bytes or its NUL, heads a section.
 */
#include "file/file_internal.h"

using namespace kest::core;

extern "C" int KLIBCFileLineIsSection(const char *szLine, int cbLine) noexcept {
    if (!szLine || cbLine <= 0) return 0;
    std::string_view line(szLine, strnlen(szLine, static_cast<std::size_t>(cbLine)));
    return line_is_section(line) ? 1 : 0;
}
