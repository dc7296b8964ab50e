/*
 * The clearing form of the PPPoE running check, passing 1 as clear.
 */
#include "service_pppoe_internal.h"

extern "C" int KESTServicePPPoEIsRunningClear(void) noexcept { return KESTServicePPPoEIsRunning(1); }
