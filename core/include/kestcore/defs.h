#ifndef KESTCORE_DEFS_H
#define KESTCORE_DEFS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KLIB_BEGIN_DECLS extern "C" {
#define KLIB_END_DECLS }
#else
#define KLIB_BEGIN_DECLS
#define KLIB_END_DECLS
#endif

#define KLIB_API __attribute__((visibility("default")))

/* The public functions throw nothing; C++ callers may rely on it. */
#ifdef __cplusplus
#define KLIB_NOEXCEPT noexcept
#else
#define KLIB_NOEXCEPT
#endif

#endif
