#include "file/file_rewrite_internal.h"

using namespace kest::core;

namespace {
constexpr int kWriteFailed = -2;  // from a line step: a write failed
}

extern "C" int KLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue,
                                    const char *szFormat) noexcept {
    KEST_CHECK_PTR(szFile, -1);
    KEST_CHECK_PTR(szKey, -1);
    KEST_CHECK_PTR(szValue, -1);
    // An empty key would match every blank line; a newline would add lines.
    KEST_CHECK_ARG('\0' != szKey[0], -1);
    KEST_CHECK_ARG(!breaks_line(szKey) && !breaks_line(szValue), -1);
    // A key no reader takes back would be appended again on every call.
    KEST_CHECK_ARG(key_reads_back(szKey), -1);
    if (!KLIBCFileCheckFormat(szFormat)) return -1;
    const char *format = szFormat ? szFormat : KLIB_FILE_FMT_DEFAULT;

    Scratch s;
    auto edit = [&](std::string_view text, FILE *out) -> int {
        std::size_t copied = 0;
        bool replaced = false;
        int r = for_each_key_line(text, szKey, [&](std::size_t at, std::string_view raw) {
            if (!put(out, text.substr(copied, at - copied))) return kWriteFailed;
            // The first line of the key takes the pair; later ones go.
            if (!replaced && !put_pair(out, format, szKey, szValue)) return kWriteFailed;
            replaced = true;
            copied = at + raw.size();
            return 1;
        });
        if (r == kWriteFailed) return KLIB_ERR_WRITE_FAILED;
        if (!put(out, text.substr(copied))) return KLIB_ERR_WRITE_FAILED;
        if (!replaced) {
            if (!text.empty() && !ends_with_newline(text) && !put(out, "\n")) return KLIB_ERR_WRITE_FAILED;
            if (!put_pair(out, format, szKey, szValue)) return KLIB_ERR_WRITE_FAILED;
        }
        return 0;
    };

    const int c = update_or_create(
        szFile, [&] { return rewrite_file(szFile, {KLIB_ERR_WRITE_FAILED, -1}, edit); },
        [&](std::size_t *len) { return format_pair(s, format, szKey, szValue, len); }, true);
    if (c == 0) return 1;
    KEST_SET_ERROR(c);
    return -1;
}
