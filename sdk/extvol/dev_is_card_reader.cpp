// Whether a disk is the built-in card reader.
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "kestfd.hpp"
#include "kestshared.hpp"

#include "ext_vol_internal.h"
#include "kestextvol.h"
#include "kestguard.hpp"

namespace {

// Answers 1 when the disk's sysfs device path begins with the path given on the first line of
// /tmp/cardreader. A missing file, an empty line or a path that cannot be resolved all answer 0.
int dev_is_card_reader(const char *szDev) {
    if (!kest::sdk::volume::ext::plain_device_name(szDev)) return 0;
    kest::UniqueFile file(kest::shared_file_fopen("/tmp/cardreader"));
    if (!file) return 0;
    char first[PATH_MAX] = {};
    if (std::fgets(first, sizeof first, file.get()) == nullptr) return 0;
    std::string reader(first);
    while (!reader.empty() && (reader.back() == '\n' || reader.back() == '\r')) reader.pop_back();
    // An empty line names no reader (it would match every disk).
    if (reader.empty()) return 0;
    char resolved[PATH_MAX];
    // realpath follows the /sys/block/<dev>/device link to the device's place in the sysfs tree.
    if (::realpath(("/sys/block/" + std::string(szDev) + "/device").c_str(), resolved) == nullptr) return 0;
    const std::string_view path(resolved);
    if (path.size() < 4) return 0;
    // Dropping the first four characters, the leading "/sys", compares the line as a path starting
    // at /devices.
    return path.substr(4).starts_with(reader) ? 1 : 0;
}

}  // namespace

extern "C" KLIB_API int KESTDevIsCardReader(const char *szDev) noexcept {
    return KEST_GUARDED(0, dev_is_card_reader(szDev));
}
