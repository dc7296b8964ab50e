// The error state itself is the toolkit's (kesterror.hpp); the codes it sets
// on its own must be the ones this library names.
#include "internal.h"

static_assert(kest::diag::kErrOutOfMemory == KLIB_ERR_OUT_OF_MEMORY);
static_assert(kest::diag::kErrInvalidArg == KLIB_ERR_INVALID_ARG);
static_assert(kest::diag::kErrSyscall == KLIB_ERR_SYSCALL);
