// UPDTPatchVersionGet over an arbitrary VERSION file, the first thing the
// updater reads of a patch that came from outside. It must refuse it with
// one of its two error numbers, or hand back a record that keeps its own
// rules: a bounded unique, a release build and the derived version.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "fuzz_files.hpp"
#include "updt_analysis.h"

using kest::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string path =
        kest::fuzz::put_file(UPDT_PATCH_VERSION_FILE, {reinterpret_cast<const char *>(data), size});

    UPDT_PATCH_VERSION v;
    std::memset(&v, 0x5a, sizeof v);
    const UPDT_PATCH_VERSION untouched = v;
    int error = -7;
    const int rc = UPDTPatchVersionGet(kest::fuzz::private_dir().c_str(), &v, &error);
    if (rc == 0) {
        check(error == -7);
        check(std::memchr(v.unique, '\0', sizeof v.unique) != nullptr);
        check(v.buildnumber != 0 && v.version >= 100);
        check(v.version == v.major * 100 + v.minor % 100);
    } else {
        check(rc == -1);
        check(error == UPDT_ERR_PATCH_VERSION || error == UPDT_ERR_PATCH_UNIQUE);
        // A refused file leaves the caller's record as it was.
        check(std::memcmp(&v, &untouched, sizeof v) == 0);
        // An empty file is never a version file.
        if (size == 0) check(error == UPDT_ERR_PATCH_VERSION);
    }
    kest::fuzz::remove_file(path);
    return 0;
}
