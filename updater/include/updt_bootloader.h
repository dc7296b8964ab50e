#ifndef UPDT_BOOTLOADER_H
#define UPDT_BOOTLOADER_H

#include <kestcore.h>

KLIB_BEGIN_DECLS

KLIB_END_DECLS

#endif
