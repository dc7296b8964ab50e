/* The updater's steps and boot-media helpers. */
#ifndef UPDT_H
#define UPDT_H

#include <kestcore.h>

KLIB_BEGIN_DECLS

KLIB_END_DECLS

#endif
