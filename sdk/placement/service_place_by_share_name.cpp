/*
 * Maps a share name to a service id through the fixed table, then places that service with
 * KESTServicePlaceDefault.
 */
#include <cstring>

#include "kestplacement.h"
#include "service_internal.h"

namespace {

constexpr struct {
    const char *name;
    int id;
} kByShare[] = {
    {"web", 1},   {"photo", 2},  {"NetBackup", 3}, {"download", 4},      {"video", 5}, {"music", 6},
    {"mysql", 7}, {"printer", 8}, {"surveillance", 9}, {"homes", 10}, {"pgsql", 11},
};

}  // namespace

extern "C" int KESTServicePlaceByShareName(const char *szName) noexcept {
    if (!szName) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The match is exact and case-sensitive, so "Web" finds no row and gives -1.
    for (const auto &row : kByShare)
        if (std::strcmp(row.name, szName) == 0) return KESTServicePlaceDefault(row.id);
    // No service's share, as an id outside the table is none.
    KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
    return -1;
}
