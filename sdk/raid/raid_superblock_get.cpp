/*
 * Runs mdadm -E on a member device, capturing its standard output, and feeds each line to
 * superblock_line to fill *pSb. The public call runs it under KEST_GUARDED.
 */
#include <cerrno>
#include <string>
#include <string_view>

#include "kestguard.hpp"
#include "kestrun.hpp"
#include "raid_internal.h"

using namespace kest::sdk::raid;

namespace {

int superblock_get(const char *szDevice, RAID_SUPERBLOCK *pSb) {
    KEST_CHECK_PTR(szDevice, -1);
    KEST_CHECK_PTR(pSb, -1);
    // The name reaches mdadm as one argument; it must also not read as one
    // of its options.
    if (!device_path_ok(szDevice)) {
        KEST_LOG_ERR("bad device path: '%s'.", szDevice);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    kest::Options options;
    options.input = kest::Input::DevNull;
    options.output = kest::Output::Capture;
    options.errors = kest::Errors::DevNull;
    const kest::Result r = kest::run(kest::Argv{{kMdadm, "-E", szDevice}}, options);
    // Only a child that could not be started fails here. An exec failure falls through to the
    // output parsing below.
    if (r.not_started() && !r.exec_failed()) {
        errno = r.error();
        KEST_LOG_ERR("Failed to popen cmd = '%s -E %s', errno=%m.", kMdadm, szDevice);
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    std::string_view out(r.output());
    int lines = 0;
    // Output is split on newlines, and the last line may lack one. Each line is cut to 1023
    // characters, and the first line superblock_line rejects fails the call with
    // KLIB_ERR_BAD_LINE_FORMAT.
    while (!out.empty()) {
        const std::size_t nl = out.find('\n');
        std::string_view line = out.substr(0, nl);
        out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
        if (line.size() > 1023) line = line.substr(0, 1023);
        ++lines;
        if (superblock_line(line, pSb) != 0) {
            KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
            return -1;
        }
    }
    // Returns 1 when mdadm printed at least one line and 0 for no output, which KESTRaidUUIDGet
    // treats as a member without a superblock.
    return lines > 0 ? 1 : 0;
}

}  // namespace

extern "C" int KESTRaidSuperblockGet(const char *szDevice, RAID_SUPERBLOCK *pSb) noexcept {
    return KEST_GUARDED(-1, superblock_get(szDevice, pSb));
}
