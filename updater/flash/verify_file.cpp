/*
 * Compares two files byte for byte after reading both whole into memory; returns 0 when identical,
 * otherwise -1 with the first differing offset logged.
 */
#include <fstream>
#include <iterator>
#include <string>

#include "flash/flash_internal.h"
#include "kestguard.hpp"

namespace {

bool read_whole(const char *path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int verify(const char *a, const char *b) {
    std::string da;
    std::string db;
    if (!read_whole(a, da) || !read_whole(b, db)) return -1;
    std::size_t at = 0;
    while (at < da.size() && at < db.size() && da[at] == db[at]) ++at;
    // When one file is a prefix of the other, the logged offset is the shorter file's length, e.g.
    // 0x100 for a 256-byte file against a longer one.
    if (at == da.size() && at == db.size()) return 0;
    KEST_LOG_BARE(LOG_ERR, "%s:%d(%s) compare file [%s] vs [%s] error at offset 0x%llx", KEST_SRC, __LINE__,
                  "UPDTVerifyFile", a, b, static_cast<unsigned long long>(at));
    return -1;
}

}  // namespace

extern "C" int UPDTVerifyFile(const char *szA, const char *szB) noexcept {
    if (!szA || !szB) return -1;
    return KEST_GUARDED(-1, verify(szA, szB));
}
