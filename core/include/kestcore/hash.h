#ifndef KESTCORE_HASH_H
#define KESTCORE_HASH_H

#include "defs.h"

KLIB_BEGIN_DECLS

KLIB_END_DECLS

#endif
