/*
 * Pushes the name of each section header in a file, in file order, onto the caller's list. The
 * header's brackets are cut off and the name is pushed as it stands between them. Returns the
 * list's item count, items it held before included, or -1 on the first failure.
 */
#include <cctype>

#include "file/file_internal.h"

using namespace kest::core;

// Callers have always had headers shorter than this.
static constexpr std::size_t kMaxHeader = 1024;

extern "C" int KLIBCFileEnumSection(const char *szFile, KLIB_SZ_LIST **pList) noexcept {
    KEST_CHECK_PTR(szFile, -1);
    KEST_CHECK_PTR(pList, -1);
    KEST_CHECK_PTR(*pList, -1);

    FileBuf buf;
    if (int c = read_path_all(szFile, buf)) {
        KEST_SET_ERROR(c);
        return -1;
    }
    Scratch s;
    int rc = 0;
    for_each_line(buf.view(), [&](std::string_view raw) {
        std::string_view line = logical_line(raw);
        if (!line_is_section(line)) return true;
        // A header line of 1024 bytes or more, its newline counted, fails the whole call.
        if (raw.size() >= kMaxHeader) {
            KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
            rc = -1;
            return false;
        }
        std::size_t len = 0;
        char *t = const_cast<char *>(trimmed(line, s, &len));
        if (!t) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            rc = -1;
            return false;
        }
        // The closing ']' is the last character that is not a blank.
        while (len > 0 && std::isspace(static_cast<unsigned char>(t[len - 1]))) --len;
        // Overwriting the last character drops the ']', and t + 1 skips the '['; for "[ab]", len
        // is 4, so t[3] becomes NUL and "ab" is pushed.
        t[len > 0 ? len - 1 : 0] = '\0';
        if (KLIBCSzListPush(pList, t + 1) < 0) {
            rc = -1;
            return false;
        }
        return true;
    });
    return rc < 0 ? -1 : (*pList)->nItem;
}
