/*
 * Reads one attribute value whole, retrying with a larger buffer while KESTEAXattrGet reports
 * ERANGE.
 */
#include "ea_xattr_values.h"

#include <cerrno>

namespace kest::sdk::ea {

bool xattr_value(const char *path, const char *name, std::vector<unsigned char> &out) {
    out.resize(1024);
    for (;;) {
        const int n = KESTEAXattrGet(path, name, out.data(), static_cast<int>(out.size()));
        if (n >= 0) {
            out.resize(static_cast<std::size_t>(n));
            return true;
        }
        // On ERANGE a call with a null buffer gives the size needed, and the loop reads again into
        // a buffer of that size. The value can still grow between the calls, in which case it is
        // retried.
        if (errno != ERANGE) return false;
        const int need = KESTEAXattrGet(path, name, nullptr, 0);
        if (need <= 0) return false;
        out.resize(static_cast<std::size_t>(need));
    }
}

}  // namespace kest::sdk::ea
