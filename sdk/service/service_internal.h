// What the services' files share: their public header and service
// control's helpers (run_program, run_rc, is_yes, ...). Not installed.
#pragma once

#include "kestservice.h"
#include "servicectl_internal.h"
