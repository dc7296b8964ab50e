// Helpers shared by the backup operations. Not installed.
#pragma once

#include "kestbackup.h"
#include "kestcore.h"
#include "kestdiag.hpp"
