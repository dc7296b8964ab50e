/*
 * Fills KEST_MEM_INFO by running cat on /proc/meminfo and reading the first four lines of its
 * output.
 */
#include "kestguard.hpp"
#include "kestrun.hpp"
#include "space_internal.h"

namespace {

int mem_info_get(KEST_MEM_INFO *info) {
    kest::Options o;
    o.input = kest::Input::DevNull;
    o.output = kest::Output::Capture;
    const kest::Result r = kest::run(kest::Argv{{"/bin/cat", "/proc/meminfo"}}, o);
    // Only a child that failed to start or was lost counts as failure. cat's exit status is not
    // checked.
    if (r.not_started() || r.lost()) {
        KEST_LOG_ERR("Fail to read meminfo");
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    const char *formats[] = {"MemTotal: %lu", "MemFree: %lu", "Buffers: %lu", "Cached: %lu"};
    unsigned long *fields[] = {&info->memTotal, &info->memFree, &info->buffers, &info->cached};
    const std::string &text = r.output();
    std::size_t start = 0;
    // Line i is matched only against formats[i]. A reordered or missing line leaves that field
    // untouched, and each line is cut to 255 characters.
    for (int i = 0; i < 4 && start < text.size(); ++i) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, std::min<std::size_t>(end - start, 255));
        start = end + 1;
        unsigned long v = 0;
        if (std::sscanf(line.c_str(), formats[i], &v) == 1) *fields[i] = v;
    }
    return 0;
}

}  // namespace

extern "C" int KESTSystemMemInfoGet(KEST_MEM_INFO *pInfo) noexcept {
    if (!pInfo) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, mem_info_get(pInfo));
}
