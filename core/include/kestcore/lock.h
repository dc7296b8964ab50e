#ifndef KESTCORE_LOCK_H
#define KESTCORE_LOCK_H

#include "defs.h"

KLIB_BEGIN_DECLS

KLIB_END_DECLS

#endif
