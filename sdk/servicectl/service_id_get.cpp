/*
 * Maps a share name, in any case, to the id of the built-in service that keeps its data in that
 * share. It gives 0 for unknown names and for services the model does not support.
 */
#include <strings.h>

#include "servicectl_internal.h"

namespace {

struct ServiceShare {
    const char *name;
    int id;
};

// Ids 4, 7, 8 and 11 have no entry, so "mysql" or "download" gives 0.
constexpr ServiceShare kShares[] = {
    {"web", 1}, {"photo", 2}, {"NetBackup", 3}, {"video", 5}, {"music", 6}, {"surveillance", 9}, {"homes", 10},
};

}  // namespace

extern "C" int KESTServiceIdGet(const char *szShareName) noexcept {
    if (!szShareName || !*szShareName) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    for (const ServiceShare &s : kShares) {
        if (::strcasecmp(szShareName, s.name) != 0) continue;
        KEST_SERVICE_SETTING setting{};
        // The link's state does not matter here, only the model's support.
        KESTServiceSettingGet(s.id, &setting);
        // supported is filled before the link is read, so it holds even when the call returns -1
        // for a link error.
        return setting.supported ? s.id : 0;
    }
    return 0;
}
