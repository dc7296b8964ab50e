#include <climits>

#include "file/file_internal.h"

using namespace kest::core;

extern "C" int KLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue,
                                    int flags) noexcept {
    KEST_CHECK_PTR(szFile, -1);
    KEST_CHECK_PTR(szKey, -1);
    KEST_CHECK_ARG(0 <= cbValue, -1);
    KEST_CHECK_ARG(((void *)0) != szValue || 0 == cbValue, -1);
    KEST_CHECK_ARG(0 <= flags, -1);

    // Room on the stack for a configuration file of the usual size.
    char storage[16384];
    FileBuf buf(storage, sizeof storage);
    if (int c = read_path_key(szFile, buf)) {
        KEST_SET_ERROR(c);
        return -1;
    }
    const bool last = flags & KLIB_FILE_LAST;
    std::string_view raw_value;
    bool found = false;
    // One pass over the text, ending at the first line that gives the key a
    // value unless the last one is asked for.
    for_each_key_line(buf.view(), szKey, [&](std::size_t, std::string_view raw) {
        KeyFields f;
        std::string_view v;
        // A line with nothing after its '=' reads as if it were not there.
        if (!split_key(logical_line(raw), f) || !value_field(f.rest, v)) return 1;
        raw_value = v;
        found = true;
        return last ? 1 : 0;
    });
    if (!found) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return 0;
    }
    const std::string_view value = trim_view(raw_value);
    if (value.size() >= static_cast<std::size_t>(INT_MAX)) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    const int need = static_cast<int>(value.size()) + 1;
    if (!szValue) return need;
    if (cbValue < need) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    if (!value.empty()) std::memcpy(szValue, value.data(), value.size());
    szValue[value.size()] = '\0';
    return need;
}
