#include "file/file_internal.h"

using namespace kest::core;

// Lines reach the list in pieces of at most this many bytes, as callers have
// always received them.
static constexpr std::size_t kPiece = 1023;

extern "C" int KLIBCFileReadLines(const char *szFile, KLIB_SZ_LIST **pList) noexcept {
    KEST_CHECK_PTR(szFile, -1);
    KEST_CHECK_PTR(pList, -1);
    KEST_CHECK_PTR(*pList, -1);

    FileBuf buf;
    if (int c = read_path_all(szFile, buf)) {
        KEST_SET_ERROR(c);
        return -1;
    }
    char piece[kPiece + 1];
    int rc = 0;
    for_each_line(buf.view(), [&](std::string_view raw) {
        while (!raw.empty()) {
            std::size_t n = raw.size() < kPiece ? raw.size() : kPiece;
            std::memcpy(piece, raw.data(), n);
            piece[n] = '\0';
            raw.remove_prefix(n);
            if (KLIBCSzListPush(pList, piece) < 0) {
                rc = -1;
                return false;
            }
        }
        return true;
    });
    return rc;
}
