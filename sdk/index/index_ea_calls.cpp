// The file-index calls of the attribute operations (the table ea declares,
// which this module stands on).
#include "ea_index_calls.h"
#include "index_internal.h"
#include "kesterrorkeep.hpp"
#include "kestindex.h"

namespace {

const char *normalize(const char *path, char *out, int size) { return KESTIndexPathNormalize(path, out, size); }

// The attribute operations go on whatever the indexes answer, and what
// their callers read in the error state stays their own.
void findex_add(const char *path, const char *old, int mode) {
    kest::diag::ErrorStateKeep keep;
    KESTIndexFindexAdd(path, old, mode);
}

int media_path(const char *path, int *inRecycle) {
    kest::diag::ErrorStateKeep keep;
    return KESTIndexMediaPathCheck(path, inRecycle);
}

}  // namespace

namespace kest::sdk::ea {

// Constant-initialised: whole at load, with nothing run before main.
constinit const IndexCalls file_index_calls{findex_add, KESTIndexMediaIndexIsSupported, normalize, media_path};

}  // namespace kest::sdk::ea
