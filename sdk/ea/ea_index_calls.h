// The calls the attribute operations make of the file-index module, which
// stands on ea: index defines the table (constant-initialised), and ea names
// it weakly, so a program without index links and answers as a model
// without indexing. Not installed.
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
