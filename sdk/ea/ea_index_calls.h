// The calls the attribute operations make of the file-index module, which
// stands on ea: the table is declared here and defined there, so a program
// that links these operations links the notices too. Not installed.
#pragma once

namespace kest::sdk::ea {

// The calls of the file-index module (kestindex.h), replaceable by tests.
struct IndexCalls {
    void (*KESTIndexFindexAdd)(const char *path, const char *old, int mode);
    int (*KESTIndexMediaIndexIsSupported)();
    const char *(*KESTIndexPathNormalize)(const char *path, char *out, int size);
    int (*KESTIndexMediaPathCheck)(const char *path, int *inRecycle);
};
extern const IndexCalls file_index_calls;

}  // namespace kest::sdk::ea
