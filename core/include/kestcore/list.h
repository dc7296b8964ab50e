#ifndef KESTCORE_LIST_H
#define KESTCORE_LIST_H

#include "defs.h"

KLIB_BEGIN_DECLS

KLIB_END_DECLS

#endif
