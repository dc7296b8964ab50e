#ifndef KESTCORE_BASE64_H
#define KESTCORE_BASE64_H

#include "defs.h"

KLIB_BEGIN_DECLS

KLIB_END_DECLS

#endif
