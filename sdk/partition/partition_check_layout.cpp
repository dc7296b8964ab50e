// Which known layout version a disk carries.
#include <syslog.h>

#include "kestdiag.hpp"
#include "kestpartition.h"
#include "partition_internal.h"

// Reads partitions 1 and 2 of the disk and returns the first table row of the asked kind and the
// model's builtin setting whose first two specs match on start, size and id exactly. Third specs
// and sizes are never compared.
extern "C" KLIB_API int KESTPartitionCheckLayout(const char *szDisk, int kind, int *pVersion) noexcept {
    using namespace kest::partition;
    if (szDisk == nullptr) return 0;
    // Read once, so every row is filtered against the same setting.
    const int builtin = builtin_storage();

    PartitionSpec read[2]{};
    for (int n = 1; n <= 2; ++n) {
        unsigned long long start = 0;
        int id = 0;
        const long long size = RCPartitionConfigs(n, szDisk, &start, &id);
        // A missing or unreadable partition ends the check with 0, not with -1.
        if (size < 0) {
            KEST_LOG(LOG_DEBUG, "%s: dont contain partition [%d]", szDisk, n);
            return 0;
        }
        // The size is known to be non-negative here, so the cast to uint64_t keeps its value.
        read[n - 1] = {start, static_cast<uint64_t>(size), static_cast<uint32_t>(id)};
    }
    for (const Layout &l : kLayouts) {
        if (l.kind != kind || l.builtinStorage != builtin) continue;
        bool match = true;
        for (int i = 0; i < 2; ++i) {
            match = match && l.parts[i].start == read[i].start && l.parts[i].size == read[i].size &&
                    l.parts[i].id == read[i].id;
        }
        if (match) {
            if (pVersion != nullptr) *pVersion = l.version;
            return 1;
        }
    }
    return 0;
}
