#ifndef UPDT_ARCHIVE_H
#define UPDT_ARCHIVE_H

#include <kestcore.h>

KLIB_BEGIN_DECLS

KLIB_END_DECLS

#endif
