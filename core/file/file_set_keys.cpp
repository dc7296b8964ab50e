#include "file/file_rewrite_internal.h"

using namespace kest::core;

namespace {

std::string_view without_newline(std::string_view line) {
    if (ends_with_newline(line)) line.remove_suffix(1);
    return line;
}

}  // namespace

extern "C" int KLIBCFileSetKeys(const char *szFile, KLIB_SZ_HASH *pSetHash, KLIB_SZ_HASH *pRemoveHash,
                                const char *szFormat) noexcept {
    KEST_CHECK_PTR(szFile, -1);
    KEST_CHECK_PTR(pSetHash, -1);
    // A newline in a key or value would add lines of its own.
    KEST_CHECK_ARG(!hash_breaks_line(pSetHash), -1);
    // A key no reader takes back would be appended again on every call. The
    // keys to remove need no such rule: one that no line has removes nothing.
    KEST_CHECK_ARG(hash_keys_read_back(pSetHash), -1);
    if (!KLIBCFileCheckFormat(szFormat)) return -1;
    const char *format = szFormat ? szFormat : KLIB_FILE_FMT_DEFAULT;

    int count = 0;
    Scratch ts, ks;
    // One line: 0 when handled, else a rewrite failure.
    auto step = [&](std::string_view raw, FILE *out) -> int {
        std::string_view line = logical_line(raw);
        std::size_t tlen = 0, klen = 0;
        const char *t = trimmed(line, ts, &tlen);
        if (!t) return KLIB_ERR_OUT_OF_MEMORY;
        KeyFields f;
        // Here a comment may follow blanks.
        if (tlen == 0 || t[0] == '#' || t[0] == ';' || !split_key(line, f))
            return put(out, raw) ? 0 : KLIB_ERR_WRITE_FAILED;
        const char *key = trimmed(f.key, ks, &klen);
        if (!key) return KLIB_ERR_OUT_OF_MEMORY;
        if (klen == 0) return put(out, raw) ? 0 : KLIB_ERR_WRITE_FAILED;
        if (pRemoveHash && KLIBCSzHashGetValue(pRemoveHash, key)) {
            if (!KLIBCSzHashRemoveKey(pRemoveHash, key)) {
                KEST_LOG_ERR("KLIBCSzHashRemoveKey() szKey=%s", key);
                return kRewriteErrorSet;
            }
            ++count;
            return 0;
        }
        if (const char *value = KLIBCSzHashGetValue(pSetHash, key)) {
            if (!put_pair(out, format, key, value)) return KLIB_ERR_WRITE_FAILED;
            if (!KLIBCSzHashRemoveKey(pSetHash, key)) {
                KEST_LOG_ERR("KLIBCSzHashRemoveKey() szKey=%s", key);
                return kRewriteErrorSet;
            }
            ++count;
            return 0;
        }
        return put(out, raw) ? 0 : KLIB_ERR_WRITE_FAILED;
    };

    auto edit = [&](std::string_view text, FILE *out) -> int {
        int rc = 0;
        for_each_line(text, [&](std::string_view raw) {
            if ((rc = step(raw, out)) == 0) return true;
            std::string_view shown = without_newline(logical_line(raw));
            KEST_LOG_ERR("KLIBILineKeyMoveHash2File() failed! szBuf=%.*s, szFormat=%s",
                         static_cast<int>(shown.size()), shown.data(), format);
            return false;
        });
        if (rc != 0) return rc;
        // The keys that had no line, in slot order.
        bool first = true;
        for (int i = 0; i < pSetHash->nBuckets; ++i) {
            const char *key = pSetHash->slots[i].key;
            if (!key || !key[0]) continue;
            if (first && !text.empty() && !ends_with_newline(text) && !put(out, "\n"))
                return KLIB_ERR_WRITE_FAILED;
            first = false;
            if (!put_pair(out, format, key, pSetHash->slots[i].value)) return KLIB_ERR_WRITE_FAILED;
            if (!KLIBCSzHashRemoveKey(pSetHash, key)) {
                KEST_LOG_ERR("KLIBCSzHashRemoveKey() szKey=%s", key);
                return kRewriteErrorSet;
            }
            ++count;
        }
        return 0;
    };

    // The edit takes the keys out of the hashes as it writes them: it cannot
    // run twice, so a file changed under it fails the call.
    RewriteResult res = rewrite_file(szFile, {KLIB_ERR_WRITE_FAILED, 0644, false}, edit);
    if (res.code != 0) {
        if (res.code > 0) KEST_SET_ERROR(res.code);
        return -1;
    }
    return count;
}
