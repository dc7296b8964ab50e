// Helpers shared by the core library's operations. Not installed.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <memory>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestfd.hpp"

namespace kest::core {

// The error state's three globals (one copy per process).
extern int g_error_code;
extern const char *g_error_file;
extern int g_error_line;

// Every allocation of the core goes through these so that tests can make one
// fail. They behave as malloc, calloc, realloc and free. Exported (though no
// public header declares them) so that the modules' shared library allocates
// what the core frees, through the same seam.
KLIB_API void *mem_alloc(std::size_t size);
KLIB_API void *mem_calloc(std::size_t count, std::size_t size);
KLIB_API void *mem_realloc(void *ptr, std::size_t size);
KLIB_API void mem_free(void *ptr);

// A malloc'ed string released at scope end.
using UniqueStr = std::unique_ptr<char, void (*)(void *)>;

// A private copy of str through mem_alloc; null (with 0x0200 set) when the
// allocation fails.
UniqueStr mem_strdup(const char *str);

namespace test {
// Lets `successes` more allocations succeed, then fails every later one until
// reset with -1.
void fail_allocations_after(long successes);
}  // namespace test

using kest::UniqueFd;

// Encodes into the one buffer the Base64 string and byte encoders hand back
// (overwritten by the next call); null when the text does not fit.
const char *base64_encode_shared(const void *data, int length, int blString);

}  // namespace kest::core
