/*
 * Records whether the host is domain-joined and, when it joins, adds the domain admin group.
 */
#include "domain_internal.h"
#include "kestdomainjoin.h"
#include "kestuser.h"

extern "C" int KESTWinDomainJoinedSet(int joined) noexcept {
    if (KLIBCINFOSetKeyValue("domainjoined", joined ? "yes" : "no") != 0) return -1;
    if (joined && KESTGroupAddDomainAdminGrp() != 0) return -1;
    return 0;
}
