#ifndef KESTCORE_PROC_H
#define KESTCORE_PROC_H

#include "defs.h"

KLIB_BEGIN_DECLS

KLIB_END_DECLS

#endif
