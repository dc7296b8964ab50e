#ifndef UPDT_BOOTFILE_H
#define UPDT_BOOTFILE_H

#include <kestcore.h>

KLIB_BEGIN_DECLS

KLIB_END_DECLS

#endif
