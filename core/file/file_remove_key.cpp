/*
 * Deletes from a file every line whose key is szKey, copying the text between them unchanged, and
 * returns how many went. Returns 0 with not-found, leaving the file untouched, when none matched,
 * and -1 on failure.
 */
#include "file/file_rewrite_internal.h"

using namespace kest::core;

namespace {
// Returned by the line callback on a failed write, and checked for as the walk's result.
constexpr int kWriteFailed = -2;
}

extern "C" int KLIBCFileRemoveKey(const char *szFile, const char *szKey) noexcept {
    KEST_CHECK_PTR(szFile, -1);
    KEST_CHECK_PTR(szKey, -1);
    // An empty key would match every blank line.
    KEST_CHECK_ARG('\0' != szKey[0], -1);

    int count = 0;
    auto edit = [&](std::string_view text, FILE *out) -> int {
        // A file changed under the rewrite is edited again from the start.
        count = 0;
        std::size_t copied = 0;
        int r = for_each_key_line(text, szKey, [&](std::size_t at, std::string_view raw) {
            if (!put(out, text.substr(copied, at - copied))) return kWriteFailed;
            // The next copy starts past the matched line, so the line itself is never written.
            copied = at + raw.size();
            ++count;
            return 1;
        });
        if (r == kWriteFailed) return KLIB_ERR_WRITE_FAILED;
        if (count == 0) return kRewriteDiscard;
        return put(out, text.substr(copied)) ? 0 : KLIB_ERR_WRITE_FAILED;
    };
    // A failed read reports as a write failure, and a missing file is not created.
    RewriteResult res = rewrite_file(szFile, {KLIB_ERR_WRITE_FAILED, -1}, edit);
    if (res.open_failed) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (res.code == kRewriteDiscard) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return 0;
    }
    if (res.code != 0) {
        if (res.code > 0) KEST_SET_ERROR(res.code);
        return -1;
    }
    return count;
}
