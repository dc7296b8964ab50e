/*
 * Maps a layout version and kind to its row index in kLayouts for this model's builtin-storage
 * setting, reading version 0 as 7, and returns -1 when no row matches.
 */
#include "kestpartition.h"
#include "partition_internal.h"

extern "C" KLIB_API int KESTPartitionLayoutIndexGet(int version, int kind) noexcept {
    using namespace kest::partition;
    if (version == 0) version = 7;
    const int builtin = builtin_storage();
    for (int i = 0; i < kLayoutCount; ++i) {
        const Layout &l = kLayouts[i];
        if (l.version == version && l.kind == kind && l.builtinStorage == builtin) return i;
    }
    return -1;
}
