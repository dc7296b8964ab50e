/*
 * Turns a comma-separated list of names into one '0' or '1' flag for each entry of names, matched
 * without regard to case. With names Sun,Mon,Tue and the list "mon,TUE" the result is "011". A
 * NULL name, or list entries matching no name, give no flag. The result is a static buffer that
 * the next call overwrites.
 */
#include <strings.h>

#include "kestcoreptr.hpp"
#include "sched_internal.h"

extern "C" const char *KESTSchedWeekFromNames(const char *szList, const char *const *names, int count) noexcept {
    static char bits[4096];
    // One character per name and the terminator must fit the buffer.
    if (!szList || !names || count <= 0 || count > static_cast<int>(sizeof bits) - 1) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return nullptr;
    }
    kest::ListPtr list(KLIBCSzListAlloc(1024));
    if (!list) return nullptr;
    const int n = KLIBCStrTok(szList, ",", kest::inout(list));
    if (n <= 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        bits[i] = '0';
        if (!names[i]) continue;
        for (int k = 0; k < n; ++k)
            if (::strcasecmp(KLIBCSzListGet(list.get(), k), names[i]) == 0) bits[i] = '1';
    }
    bits[count] = '\0';
    return bits;
}
