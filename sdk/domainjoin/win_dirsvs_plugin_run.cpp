/*
 * Announces a change of domain membership to the dirsvs plug-ins. It reads the current domain
 * name, membership and SID, and loads the join and leave plug-ins. When the host was a member, it
 * posts a leave for the previous domain, then a join for the current one if the host is now a
 * member.
 */
#include <cstring>

#include "domain_join_internal.h"
#include "kestdomainjoin.h"
#include "kestplugin.h"

namespace {

// Holds both plug-ins so that each is exited whenever the function returns after this point,
// including when an init failed.
struct Plugins {
    KEST_PLUGIN join{};
    KEST_PLUGIN leave{};
    ~Plugins() {
        KESTPluginExit(&join);
        KESTPluginExit(&leave);
    }
};

void announce(KEST_PLUGIN *plugin, const char *domain) {
    KESTPluginSetArg(plugin, "TYPE", "domain");
    KESTPluginSetArg(plugin, "DOMAIN", domain);
    KESTPluginSetArgInt(plugin, "RESULT", 0);
    KESTPluginAction(KEST_PLUGIN_POST, plugin);
}

}  // namespace

extern "C" int KESTWinDirsvsPluginRun(const char *szPrevName, const char *szPrevSid, int wasMember) noexcept {
    char name[1024] = "";
    int member = 0;
    if (WINIQuery1(name, sizeof name, &member, nullptr) != 0) {
        KEST_LOG_ERR("Failed to get domain info.");
        return -1;
    }
    char sid[256] = "";
    // A SID that cannot be read is left empty, so the same-domain test below cannot match and a
    // leave is posted.
    if (member && KESTWinDomSidGet(sid, sizeof sid) != 1) {
        KEST_LOG_ERR("Failed to get domain sid.");
        sid[0] = '\0';
    }
    Plugins p;
    if (KESTPluginInit("dirsvs", "dirsvs_join", &p.join) != 0 ||
        KESTPluginInit("dirsvs", "dirsvs_leave", &p.leave) != 0) {
        KEST_LOG_ERR("failed Init Plugins");
        // The plug-in calls keep the caller's state: the code is ours to set.
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (wasMember) {
        // The same domain joined again is no change of membership.
        if (member && sid[0] && szPrevSid && std::strcmp(sid, szPrevSid) == 0) return 0;
        announce(&p.leave, szPrevName ? szPrevName : "");
    }
    if (member) announce(&p.join, name);
    return 0;
}
