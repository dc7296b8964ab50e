/*
 * Starts or stops the SMB service through KLIBNetService, giving 1 when the call returns that
 * service's identifier and -1 otherwise.
 */
#include "domain_internal.h"
#include "kestdomainjoin.h"
#include "kestservice.h"

extern "C" int KESTWinSambaServiceSet(int start) noexcept {
    const int done = KLIBNetService(static_cast<int>(KEST_SERVICE_SMB), start ? KEST_SERVICE_START : KEST_SERVICE_STOP,
                                    nullptr);
    return done == static_cast<int>(KEST_SERVICE_SMB) ? 1 : -1;
}
