/*
 * Reads an LV's UUID with lvs and takes only the first output line, trimmed and cut to the
 * caller's buffer.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include "kestguard.hpp"
#include "lvm_internal.h"

using namespace kest::sdk::lvm;

namespace {

int lv_uuid_get(const char *szLVPath, char *szOut, int cbOut) {
    KEST_CHECK_PTR(szLVPath, -1);
    KEST_CHECK_PTR(szOut, -1);
    KEST_CHECK_ARG(cbOut > 0, -1);
    if (!device_path_ok(szLVPath)) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const Args args{kLvs, "--noheading", "-o", "lv_uuid", szLVPath};
    const std::optional<std::string> out = report(args);
    if (!out) {
        KEST_LOG_ERR("Failed to do '%s', errno=%m", command_text(args).c_str());
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    const std::vector<std::string_view> lines = lines_of(*out);
    // Empty output still succeeds, leaving szOut as it was.
    if (lines.empty()) return 0;
    std::string first(lines.front());
    // The trim call works on a NUL-terminated buffer; afterwards the length is reset with strlen,
    // so the string ends at the first NUL the call left.
    first.push_back('\0');
    KLIBCStrTrimSpace(first.data(), nullptr);
    first.resize(std::strlen(first.c_str()));
    // At most cbOut - 1 characters are kept: a 38-character UUID into a 16-byte buffer keeps 15,
    // so copy_out always fits.
    const std::size_t n = first.size() < static_cast<std::size_t>(cbOut) ? first.size() : static_cast<std::size_t>(cbOut) - 1;
    copy_out(std::string_view(first).substr(0, n), szOut, static_cast<std::size_t>(cbOut));
    return 0;
}

}  // namespace

extern "C" int KESTLvmLvUUIDGet(const char *szLVPath, char *szOut, int cbOut) noexcept {
    return KEST_GUARDED(-1, lv_uuid_get(szLVPath, szOut, cbOut));
}
