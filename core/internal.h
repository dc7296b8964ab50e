// Helpers shared by the core library's operations. Not installed.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <memory>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestfd.hpp"
#include "kestmem.hpp"

namespace kest::core {

// The error state's three globals (one copy per process).
extern int g_error_code;
extern const char *g_error_file;
extern int g_error_line;

// A malloc'ed string released at scope end.
using UniqueStr = std::unique_ptr<char, void (*)(void *)>;

// A private copy of str through mem_alloc; null (with 0x0200 set) when the
// allocation fails.
UniqueStr mem_strdup(const char *str);

using kest::UniqueFd;

// Encodes into the one buffer the Base64 string and byte encoders hand back
// (overwritten by the next call); null when the text does not fit.
const char *base64_encode_shared(const void *data, int length, int blString);

}  // namespace kest::core
