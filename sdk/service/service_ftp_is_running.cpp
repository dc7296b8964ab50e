/*
 * Gives the same answer as KESTServiceFtpdIsRunning, to which it forwards.
 */
#include "service_internal.h"

extern "C" int KESTServiceFtpIsRunning(void) noexcept { return KESTServiceFtpdIsRunning(); }
