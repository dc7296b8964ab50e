// Helpers shared by the volume operations. Not installed.
#pragma once

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestvolume.h"

static_assert(sizeof(KEST_VOL_PATH) == 8);
static_assert(sizeof(KEST_VOL_ROOT) == 132);
