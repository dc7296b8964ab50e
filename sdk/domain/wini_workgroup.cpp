/*
 * Finds the domain's NetBIOS workgroup by asking each controller of a comma-separated list with
 * nmblookup -A. The first name a controller reports is written to the workgroup file and returned
 * to the caller. Failures are recorded through KESTWinState1Set under the WINIWorkgroup step.
 * Because that call keeps a run's first error, the earliest recorded failure is the one that
 * stays.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "domain_internal.h"
#include "kestguard.hpp"
#include "kestrewrite.hpp"
#include "kestrun.hpp"

namespace {

using namespace kest::sdk::domain;

constexpr char kStep[] = "WINIWorkgroup";
constexpr char kSystemError[] = "Error System.";

// 0, or the code of the failure.
int write_workgroup(const std::string &name) {
    // The file is replaced whole, with owner ids 0 and mode 0644, by writing a temporary file that
    // the rewrite puts in place.
    kest::RewriteStatus st = kest::atomic_rewrite(
        KEST_DOMAIN_WORKGROUP_FILE, kest::RewriteOwner::given(0, 0, 0644),
        [&](FILE *f) { return std::fprintf(f, "Workgroup: %s\n", name.c_str()) >= 0; });
    if (st.ok()) return 0;
    // A failure at the temporary file counts as an open failure; one at any later step counts as a
    // write failure.
    if (st.step == kest::RewriteStep::kTemp) {
        KEST_LOG_FN(LOG_ERR, kStep, "failed to open %s", KEST_DOMAIN_WORKGROUP_FILE);
        return KLIB_ERR_OPEN_FAILED;
    }
    KEST_LOG_FN(LOG_ERR, kStep, "failed to write %s", KEST_DOMAIN_WORKGROUP_FILE);
    return KLIB_ERR_WRITE_FAILED;
}

int wini_workgroup(char *szWorkgroup, int cbWorkgroup, const char *szServers) {
    if (!szWorkgroup || cbWorkgroup <= 0 || !szServers) {
        KEST_LOG_FN_COLON(LOG_ERR, kStep, " bad parameter");
        KESTWinState1Set(kStep, kSystemError);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    std::string list(szServers);
    std::size_t pos = 0;
    // The bound is <= so that a final empty entry is still visited: "a," yields "a", then "" at
    // position 2, and setting pos past the end stops the loop.
    while (pos <= list.size()) {
        std::size_t comma = list.find(',', pos);
        std::string entry = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? list.size() + 1 : comma + 1;
        // Empty entries, as in "a,,b", and '*' entries are skipped; neither names a controller to
        // ask.
        if (entry.empty() || entry.find('*') != std::string::npos) continue;
        std::string target = entry.substr(0, entry.find(':'));
        kest::Options options;
        options.output = kest::Output::Capture;
        options.errors = kest::Errors::DevNull;
        kest::Result r = kest::run(kest::Argv{{kNmblookupTool, "-A", target}}, options);
        // A tool that did not start or whose result was lost is recorded as a system error, but
        // the next controller is still tried.
        if (r.not_started() || r.lost()) {
            KEST_LOG_FN_COLON(LOG_ERR, kStep, "%s fail", kNmblookupTool);
            KESTWinState1Set(kStep, kSystemError);
            continue;
        }
        // A controller that names no group is only logged; nothing is recorded and the loop goes
        // on.
        std::optional<std::string> name = nmb_group_name(r.output());
        if (!name) {
            KEST_LOG_ERR("didn't find workgroup name!! check target=%s", target.c_str());
            continue;
        }
        // A file that cannot be written ends the search; asking other controllers would not help.
        if (const int code = write_workgroup(*name); code != 0) {
            KESTWinState1Set(kStep, kSystemError);
            // Set last: recording the state looks up keys of its own.
            KEST_SET_ERROR(code);
            return -1;
        }
        // The caller's copy is truncated to fit; the file holds the whole name.
        std::snprintf(szWorkgroup, static_cast<std::size_t>(cbWorkgroup), "%s", name->c_str());
        KEST_LOG_ERR("get domain workgroup:%s", name->c_str());
        return 0;
    }
    // Reached when the list is used up without any controller naming its group.
    KESTWinState1Set(kStep, "Can't get domain workgroup.");
    // No controller named its group.
    KEST_SET_ERROR(KLIB_ERR_DC_NOT_FOUND);
    return -1;
}

}  // namespace

extern "C" int WINIWorkgroup(char *szWorkgroup, int cbWorkgroup, const char *szServers) noexcept {
    return KEST_GUARDED(-1, wini_workgroup(szWorkgroup, cbWorkgroup, szServers));
}
