// What a rename, removal or copy tells the indexes.
#include "ea_internal.h"

namespace kest::sdk::ea {

bool g_keep_resource = false;

void notify(const KEST_EA_INDEX_OPTS *opts, const char *path, const char *other, int mediaMode, int findexMode) {
    if (!opts || opts->mediaIndex) KESTEAIndex(path, other, mediaMode);
    if (!opts || opts->fileIndex) index_calls().KESTIndexFindexAdd(path, other, findexMode);
}

}  // namespace kest::sdk::ea
