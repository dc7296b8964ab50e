/*
 * Rewrites the last component of an absolute path so that control characters and the characters in
 * the reserved set become '-'. The directory part is left as it is, and the result is copied into
 * the caller's buffer.
 */
#include <cstring>
#include <string>

#include "ea_internal.h"
#include "kestguard.hpp"

namespace {
bool fat_reserved(unsigned char c) { return c < 0x20 || std::strchr("\"*/:<>?\\|", c) != nullptr; }

int replace_fat(const char *path, char *out, int size) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const std::size_t slash = p.rfind('/');
    std::string name = p.substr(slash + 1);
    for (char &c : name)
        if (fat_reserved(static_cast<unsigned char>(c))) c = '-';
    const std::string result = p.substr(0, slash) + "/" + name;
    // The buffer must hold the string plus its terminator.
    if (result.size() + 1 > static_cast<std::size_t>(size)) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}
}  // namespace

extern "C" int KESTCopyStrReplaceFatReservedChar(const char *szPath, char *szOut, int cbOut) noexcept {
    if (!szPath || !szOut || cbOut < 1 || szPath[0] != '/' || std::strcmp(szPath, "/") == 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, replace_fat(szPath, szOut, cbOut));
}
