// The calls the attribute operations make of the file-index module, which
// stands on ea: ea holds the table, every slot empty, and the file-index
// module fills it when it is linked. Not installed.
#pragma once

namespace kest::sdk::ea {

// The calls of the file-index module (kestindex.h), replaceable by tests.
// Empty, they answer as a model without indexing: no queue line, no media
// index.
struct IndexCalls {
    void (*KESTIndexFindexAdd)(const char *path, const char *old, int mode);
    int (*KESTIndexMediaIndexIsSupported)();
    const char *(*KESTIndexPathNormalize)(const char *path, char *out, int size);
    int (*KESTIndexMediaPathCheck)(const char *path, int *inRecycle);
};

// Fills the table: the file-index module's static initialiser calls it.
void index_calls_register(const IndexCalls &calls);

}  // namespace kest::sdk::ea
