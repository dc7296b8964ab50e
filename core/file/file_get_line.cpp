/*
 * Copies the first line of a file that a pattern matches, or the last with KLIB_FILE_LAST, into
 * szBuf without its newline. Returns the copied length plus one, 0 with KLIB_ERR_NOT_FOUND when no
 * line matches, or -1.
 */
#include <climits>

#include "file/file_internal.h"

using namespace kest::core;

extern "C" int KLIBCFileGetLine(const char *szFile, const char *szPattern, char *szBuf, int cbBuf,
                                int flags) noexcept {
    KEST_CHECK_PTR(szFile, -1);
    KEST_CHECK_PTR(szPattern, -1);
    KEST_CHECK_PTR(szBuf, -1);
    KEST_CHECK_ARG(0 < cbBuf, -1);
    KEST_CHECK_ARG(0 <= flags, -1);

    FileBuf buf;
    if (int c = read_path_all(szFile, buf)) {
        KEST_SET_ERROR(c);
        return -1;
    }
    LineMatcher m;
    if (m.init(szPattern, flags) != 0) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    std::string_view hit;
    bool found = false, oom = false;
    for_each_line(buf.view(), [&](std::string_view raw) {
        std::string_view line = logical_line(raw);
        int r = m.match(line);
        if (r < 0) oom = true;
        if (r > 0) {
            hit = line;
            found = true;
        }
        // Stops on a matcher memory failure, or at the first hit unless the last one is wanted.
        return r >= 0 && !(found && !(flags & KLIB_FILE_LAST));
    });
    if (oom) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (!found) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return 0;
    }
    if (ends_with_newline(hit)) hit.remove_suffix(1);
    // The buffer is zeroed first, so a buffer too small for the line still comes back as an empty
    // string; a 9-byte line needs cbBuf of at least 10 and returns 10.
    std::memset(szBuf, 0, static_cast<std::size_t>(cbBuf));
    if (hit.size() >= static_cast<std::size_t>(cbBuf)) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    std::memcpy(szBuf, hit.data(), hit.size());
    return static_cast<int>(hit.size()) + 1;
}
