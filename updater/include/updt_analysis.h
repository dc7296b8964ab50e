#ifndef UPDT_ANALYSIS_H
#define UPDT_ANALYSIS_H

#include <kestcore.h>

KLIB_BEGIN_DECLS

KLIB_END_DECLS

#endif
