/*
 * Runs a caller's NULL-terminated argument vector as a list query into a file, without a password
 * and with the tool's errors discarded.
 */
#include "domain_list_internal.h"
#include "kestguard.hpp"

namespace {

int domain_ug_query_run(const char *const *argv, const char *output) {
    KEST_CHECK_PTR(argv, -1);
    KEST_CHECK_PTR(output, -1);
    KEST_CHECK_ARG(nullptr != argv[0], -1);
    std::vector<std::string> args;
    // Copies the arguments up to the terminating NULL; argv[0] was checked above, so the vector is
    // never empty.
    for (const char *const *a = argv; *a; ++a) args.emplace_back(*a);
    return kest::sdk::domain::query_run(args, output, nullptr, false);
}

}  // namespace

extern "C" int KESTWinDomainUGQueryRun(const char *const *argv, const char *szOutput) noexcept {
    return KEST_GUARDED(-1, domain_ug_query_run(argv, szOutput));
}
