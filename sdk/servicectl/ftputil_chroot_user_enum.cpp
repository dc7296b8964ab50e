/*
 * Appends the user names listed in the FTP chroot file to the caller's list. Domain names, those
 * containing a backslash, are held aside in a second list and merged in with KLIBCSzListOr only
 * when enableduserhome is "yes". Once the domain list is allocated, the caller's list is set to
 * collated sort before the reads and back to unsorted before the call returns.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestcoreptr.hpp"
#include "kestfd.hpp"
#include "servicectl_internal.h"

using namespace kest::sdk::service;

namespace {

// Frees the getline buffer on every exit from the read loop, including the break on a push
// failure.
struct LineOwner {
    char *line = nullptr;
    ~LineOwner() { std::free(line); }
};

int chroot_user_enum(KLIB_SZ_LIST **pList) {
    kest::ListPtr domain(KLIBCSzListAlloc(1024));
    if (!domain) return -1;
    KLIBCSzListSort(*pList, KLIB_SZ_LIST_SORT_COLLATE);
    KLIBCSzListSort(domain.get(), KLIB_SZ_LIST_SORT_COLLATE);
    const bool take_domain = KLIBCFileCheckKeyValue(KLIB_INFO_FILE, "enableduserhome", "yes", 0) == 1;

    int result = 0;
    kest::UniqueFile f(std::fopen(KEST_FTP_CHROOT_FILE, "re"));
    if (!f) {
        // A missing file is not an error: the call then returns the list's existing count.
        if (errno != ENOENT) {
            KEST_LOG_FN(LOG_ERR, "KESTFtpUtilChrootUserEnum", "fopen failed!! err=[%s]\n", std::strerror(errno));
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            result = -1;
        }
    } else {
        LineOwner buf;
        std::size_t cap = 0;
        ssize_t len;
        while ((len = ::getline(&buf.line, &cap, f.get())) >= 0) {
            while (len > 0 && (buf.line[len - 1] == '\n' || buf.line[len - 1] == '\r')) buf.line[--len] = '\0';
            if (len == 0 || buf.line[0] == '#') continue;
            const bool is_domain = std::strchr(buf.line, '\\') != nullptr;
            if (is_domain && !take_domain) continue;
            const int pushed =
                is_domain ? KLIBCSzListPush(kest::inout(domain), buf.line) : KLIBCSzListPush(pList, buf.line);
            if (pushed < 0) {
                KEST_LOG_FN(LOG_ERR, "KESTFtpUtilChrootUserEnum", "KLIBCSzListPush failed!! err=[%d]",
                            static_cast<int>(KLIBCErrorGet()));
                result = -1;
                break;
            }
        }
        if (result == 0 && take_domain && domain->nItem > 0 && !KLIBCSzListOr(pList, domain.get(), 0))
            result = -1;
    }
    KLIBCSzListSort(*pList, KLIB_SZ_LIST_UNSORTED);
    return result < 0 ? -1 : (*pList)->nItem;
}

}  // namespace

extern "C" int KESTFtpUtilChrootUserEnum(KLIB_SZ_LIST **pList) noexcept {
    KEST_CHECK_PTR(pList, -1);
    KEST_CHECK_PTR(*pList, -1);
    return chroot_user_enum(pList);
}
