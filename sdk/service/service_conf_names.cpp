/*
 * Holds name checks for service identifiers and for names joined to a directory as one file.
 */
#include <cstring>

#include "service_conf_internal.h"

namespace kest::sdk::service {

bool service_name_ok(const char *name) noexcept {
    if (!name || !*name) return false;
    for (const char *p = name; *p; ++p) {
        const char c = *p;
        // Only ASCII ranges are accepted, so any byte of a multibyte character fails.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool file_name_ok(const char *name) noexcept {
    // Refusing a leading '.' also rules out "." and "..".
    return name && *name && name[0] != '.' && !std::strchr(name, '/');
}

}  // namespace kest::sdk::service
