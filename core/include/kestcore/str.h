#ifndef KESTCORE_STR_H
#define KESTCORE_STR_H

#include "defs.h"

KLIB_BEGIN_DECLS

KLIB_END_DECLS

#endif
