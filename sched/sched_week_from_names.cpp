#include <strings.h>

#include <memory>

#include "sched_internal.h"

namespace {
struct ListFree {
    void operator()(KLIB_SZ_LIST *l) const { KLIBCSzListFree(l); }
};
}  // namespace

extern "C" const char *KESTSchedWeekFromNames(const char *szList, const char *const *names, int count) noexcept {
    static char bits[4096];
    // One character per name and the terminator must fit the buffer.
    if (!szList || !names || count <= 0 || count > static_cast<int>(sizeof bits) - 1) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return nullptr;
    }
    std::unique_ptr<KLIB_SZ_LIST, ListFree> list(KLIBCSzListAlloc(1024));
    if (!list) return nullptr;
    KLIB_SZ_LIST *l = list.release();
    const int n = KLIBCStrTok(szList, ",", &l);
    list.reset(l);
    if (n <= 0) return nullptr;
    for (int i = 0; i < count; ++i) {
        bits[i] = '0';
        if (!names[i]) continue;
        for (int k = 0; k < n; ++k)
            if (::strcasecmp(KLIBCSzListGet(l, k), names[i]) == 0) bits[i] = '1';
    }
    bits[count] = '\0';
    return bits;
}
