/*
 * Replaces the line that find_matching_line picks for the pattern (it is told whether
 * KLIB_FILE_LAST is set) through the atomic rewrite, or deletes it when szNewLine is null. A
 * missing file is created holding just the new line, or empty when szNewLine is null. Returns 1
 * when written, 0 with KLIB_ERR_NOT_FOUND when nothing matches, else -1.
 */
#include "file/file_rewrite_internal.h"

using namespace kest::core;

extern "C" int KLIBCFileSetLine(const char *szFile, const char *szPattern, const char *szNewLine,
                                int flags) noexcept {
    KEST_CHECK_PTR(szFile, -1);
    KEST_CHECK_PTR(szPattern, -1);
    KEST_CHECK_ARG(0 <= flags, -1);

    LineMatcher m;
    if (m.init(szPattern, flags) != 0) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    auto edit = [&](std::string_view text, FILE *out) -> int {
        std::size_t at = 0;
        std::string_view line;
        // A negative r is a memory failure in the matcher and zero means no match; at and line
        // then give the match's offset and text.
        int r = find_matching_line(text, m, flags & KLIB_FILE_LAST, at, line);
        if (r < 0) return KLIB_ERR_OUT_OF_MEMORY;
        // Discarding leaves the file untouched, and update_or_create hands kRewriteDiscard back,
        // which is reported below as not found.
        if (r == 0) return kRewriteDiscard;
        bool ok = put(out, text.substr(0, at));
        // The new line always gets its own newline, so a szNewLine of "abc" writes "abc\n".
        if (ok && szNewLine) ok = put(out, szNewLine) && put(out, "\n");
        ok = ok && put(out, text.substr(at + line.size()));
        return ok ? 0 : KLIB_ERR_WRITE_FAILED;
    };

    Scratch s;
    const int c = update_or_create(
        szFile, [&] { return rewrite_file(szFile, {KLIB_ERR_READ_FAILED, -1}, edit); },
        [&](std::size_t *len) { return szNewLine ? format_pair(s, "%s%s", szNewLine, "\n", len) : ""; }, true);
    if (c == 0) return 1;
    if (c == kRewriteDiscard) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return 0;
    }
    KEST_SET_ERROR(c);
    return -1;
}
