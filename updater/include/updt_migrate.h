#ifndef UPDT_MIGRATE_H
#define UPDT_MIGRATE_H

#include <kestcore.h>

KLIB_BEGIN_DECLS

KLIB_END_DECLS

#endif
