/*
 * Judges a list file stale by its modification time: a NULL name or a failed stat counts as
 * expired, an age of 301 seconds gives 1 and one of 300 gives 0.
 */
#include <sys/stat.h>

#include "domain_list_internal.h"

extern "C" int KESTWinDomainUGIsExpired(const char *szList) noexcept {
    if (!szList) return 1;
    struct stat st {};
    if (::stat(szList, &st) != 0) return 1;
    const long long age = static_cast<long long>(kest::sdk::domain::domain_clock()) - st.st_mtime;
    return age > KEST_DOMAIN_UG_EXPIRE_SECONDS ? 1 : 0;
}
