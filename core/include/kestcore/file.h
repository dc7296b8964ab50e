#ifndef KESTCORE_FILE_H
#define KESTCORE_FILE_H

#include "defs.h"

KLIB_BEGIN_DECLS

KLIB_END_DECLS

#endif
