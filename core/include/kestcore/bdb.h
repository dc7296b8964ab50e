#ifndef KESTCORE_BDB_H
#define KESTCORE_BDB_H

#include "defs.h"

KLIB_BEGIN_DECLS

KLIB_END_DECLS

#endif
