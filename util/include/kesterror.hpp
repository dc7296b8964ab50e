// The process's error state (code, source, line) as the toolkit sets and
// reads it; the core's public KLIBCError* operations are this same state.
// Once per process (kestonce.hpp). Private to the project; never installed.
#pragma once

#include "kestonce.hpp"

extern "C" {
KEST_ONCE_API void kest_error_state_set(int code, const char *file, int line) noexcept;
KEST_ONCE_API int kest_error_state_code() noexcept;
KEST_ONCE_API const char *kest_error_state_file() noexcept;
KEST_ONCE_API int kest_error_state_line() noexcept;
}

namespace kest::diag {

// The codes the toolkit itself sets; the core's public header names them
// with the others (and checks that they agree).
inline constexpr int kErrOutOfMemory = 0x0200;
inline constexpr int kErrInvalidArg = 0x0D00;
inline constexpr int kErrSyscall = 0x8100;

}  // namespace kest::diag
