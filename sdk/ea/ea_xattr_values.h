// Reading a path's native attributes whole, for the conversions.
#pragma once

#include <string>
#include <vector>

#include "ea_internal.h"

namespace kest::sdk::ea {

struct NativeAttr {
    std::string name;
    std::vector<unsigned char> value;
};

// The value of one attribute, the buffer grown from 1024 bytes as needed.
bool xattr_value(const char *path, const char *name, std::vector<unsigned char> &out);

}  // namespace kest::sdk::ea
