#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "kestguard.hpp"
#include "kestshell.hpp"
#include "proc/proc_internal.h"

using namespace kest::core;

namespace {

// The leading pid of a ps line, or 0 when the line does not start with one.
int leading_pid(const std::string &line) {
    const char *start = line.c_str();
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(start, &end, 10);
    if (end == start || errno != 0 || v < 1 || v > INT_MAX) return 0;
    return static_cast<int>(v);
}

int list_processes(const char *szName, int *pids, int max) {
    // The name is a literal text ("[nfsd]" is not a bracket expression) and
    // only ever an argument: ps's lines are matched here, not by a shell's
    // pipeline.
    const PsListing listing = ps_listing("-Iwww", true);
    if (!listing.made) {
        KEST_LOG_ERR("no process listing: /bin/ps -Iwww %s", listing.why.c_str());
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }

    // The grep of another lister's pipeline, as ps shows it and as its
    // shell's line shows it.
    const std::string grep_self = std::string("grep -F -e ") + szName;
    const std::string grep_quoted = "grep -F -e " + kest::shell_quote(szName);

    int count = 0;
    std::string_view rest = listing.text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        const std::string_view text = line.substr(0, end == std::string_view::npos ? line.size() : end);
        if (text.find(szName) == std::string_view::npos) continue;
        if (line.find(grep_self) != std::string_view::npos || line.find(grep_quoted) != std::string_view::npos)
            continue;
        // Lines without a pid (the header) are no process: a pid of 0 handed
        // on to kill() would signal the caller's whole group.
        int pid = leading_pid(std::string(line));
        if (pid == 0) continue;
        if (count < max) pids[count] = pid;
        ++count;
    }
    return count;
}

}  // namespace

extern "C" int KLIBCProcPs(const char *szName, int *pids, int max) noexcept {
    KEST_CHECK_PTR(szName, -1);
    KEST_CHECK_ARG(0 >= max || ((void *)0) != pids, -1);
    return KEST_GUARDED(-1, list_processes(szName, pids, max));
}
