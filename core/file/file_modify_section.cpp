/*
 * Rewrites a configuration file without the named section's body lines, though its comments stay.
 * With the replace flag, the header gives way to the new name and the hash's pairs in the given
 * format; otherwise the header goes too. Returns 1 when the section was there, 0 with not-found
 * otherwise, and -1 on failure.
 */
#include "file/file_rewrite_internal.h"

using namespace kest::core;

extern "C" int KLIBCFileModifySection(const char *szFile, const char *szSection, const char *szNewName,
                                      const KLIB_SZ_HASH *pHash, int flags, const char *szFormat) noexcept {
    KEST_CHECK_PTR(szFile, -1);
    KEST_CHECK_PTR(szSection, -1);
    const bool replace = flags & KLIB_FILE_SECTION_REPLACE;
    const char *name = szNewName ? szNewName : szSection;
    // A newline in the name, a key or a value would add lines of its own.
    KEST_CHECK_ARG(!replace || (!breaks_line(name) && !hash_breaks_line(pHash)), -1);

    const std::string_view section(szSection);
    bool found = false;
    auto edit = [&](std::string_view text, FILE *out) -> int {
        found = false;  // edited again from the start when the file changed meanwhile
        bool inside = false;
        int rc = 0;
        for_each_line(text, [&](std::string_view raw) {
            std::string_view line = logical_line(raw);
            if (begins_section(line)) {
                // Each header sets the state afresh, so every section of this name is edited, not
                // only the first.
                inside = line_names_section(line, section);
                if (inside) {
                    found = true;
                    if (replace && KLIBCSzHash2File(out, name, pHash, szFormat) < 0) {
                        rc = kRewriteErrorSet;
                        return false;
                    }
                    return true;
                }
            } else if (inside && !is_comment(line)) {
                return true;  // the old body goes, its comments stay
            }
            if (!put(out, raw)) {
                rc = KLIB_ERR_WRITE_FAILED;
                return false;
            }
            return true;
        });
        return rc;
    };
    // A failed read reports as read-failed, and a missing file is not created (create mode -1).
    RewriteResult res = rewrite_file(szFile, {KLIB_ERR_READ_FAILED, -1}, edit);
    if (res.code != 0) {
        // Only positive codes are set here; any other leaves the error state as it stands.
        if (res.code > 0) KEST_SET_ERROR(res.code);
        return -1;
    }
    if (!found) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return 0;
    }
    return 1;
}
