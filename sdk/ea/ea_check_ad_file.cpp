/*
 * Classifies a path as a companion file. It returns -2 when the name lacks the "._" prefix, -3
 * when the path is not a regular file starting with the expected magic, -4 when the file it would
 * accompany is missing, and 0 otherwise.
 */
#include <cstring>

#include "ea_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::ea;

namespace {
int check_ad_file(const char *path) {
    const PathParts p = split_path(path);
    if (p.name.compare(0, 2, "._") != 0) return -2;
    {
        kest::UniqueFd fd(open_nofollow(path, O_RDONLY | O_NONBLOCK));
        unsigned char magic[4];
        struct stat st;
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            read_at(fd.get(), magic, 4, 0) != 4 || get_be32(magic) != kAdMagic)
            return -3;
    }
    if (p.name.size() == 2) return -4;
    struct stat st;
    if (::lstat((p.dir + p.name.substr(2)).c_str(), &st) != 0) return -4;
    return 0;
}
}  // namespace

extern "C" int KESTEACheckADFile(const char *szPath) noexcept {
    if (!szPath || !*szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, check_ad_file(szPath));
}
