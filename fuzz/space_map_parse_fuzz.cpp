// The space map reader over any file under the map's name: what it lists
// must be released cleanly, whatever the document holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <libxml/parser.h>

#include "fuzz_files.hpp"
#include "kestspace.h"

namespace {

void quiet(void *, const char *, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool once = [] {
        xmlSetGenericErrorFunc(nullptr, quiet);
        return true;
    }();
    (void)once;
    const std::string path =
        kest::fuzz::put_file("space_mapping.xml", std::string_view(reinterpret_cast<const char *>(data), size));
    SPACE_INFO *list = nullptr;
    const int n = KESTSpaceMapFileParse(path.c_str(), &list);
    int count = 0;
    for (const SPACE_INFO *s = list; s; s = s->next) ++count;
    if (n >= 0 && n != count) __builtin_trap();
    KESTSpaceInfoFree(list);
    return 0;
}
