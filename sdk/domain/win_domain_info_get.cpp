/*
 * Returns the recorded controller and tells from its stored time stamp whether that record is
 * still fresh.
 */
#include <cstdlib>

#include "domain_internal.h"

using namespace kest::sdk::domain;

extern "C" int KESTWinDomainInfoGet(const char *szServerKey, const char *szTimeKey, char *szDC, int cbDC) noexcept {
    KEST_CHECK_PTR(szServerKey, -1);
    KEST_CHECK_PTR(szTimeKey, -1);
    KEST_CHECK_PTR(szDC, -1);
    KEST_CHECK_ARG(cbDC > 0, -1);
    const int got = KLIBCFileGetKeyValue(KEST_DOMAIN_INFO_FILE, szServerKey, szDC, cbDC, 0);
    if (got < 0) return -1;
    if (got == 0) return 0;
    char stamp[32];
    const int have_time = KLIBCFileGetKeyValue(KEST_DOMAIN_INFO_FILE, szTimeKey, stamp, sizeof stamp, 0);
    if (have_time < 0) return -1;
    // A server recorded without a time counts as fresh.
    if (have_time == 0) return 1;
    // strtoll gives 0 for a stamp without digits, which makes the age equal the whole clock value,
    // so such a record counts as stale.
    const long long recorded = std::strtoll(stamp, nullptr, 10);
    return static_cast<long long>(domain_clock()) - recorded < kDomainInfoFreshSeconds ? 1 : 0;
}
