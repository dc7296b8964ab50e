#ifndef KESTCORE_STAT_H
#define KESTCORE_STAT_H

#include "defs.h"

KLIB_BEGIN_DECLS

KLIB_END_DECLS

#endif
