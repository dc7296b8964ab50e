// The program the auto-power back end's cron lines start: it powers the
// appliance off. It checks nothing first; what must not be cut short is
// the business of the system's shutdown.
#include "kestdiag.hpp"
#include "platform/power.h"

int main() {
    KEST_LOG(LOG_NOTICE, "Scheduled power off");
    if (kest::platform::power_off() != 0) {
        KEST_LOG_ERR("Power off failed. %m");
        return 1;
    }
    return 0;
}
