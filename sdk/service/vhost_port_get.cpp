/*
 * Collects the ports of a virtual-host file's Listen lines into the caller's array in file order
 * and returns their count. An unreadable file returns 0, not an error; a Listen line with neither
 * a blank nor a tab is logged and skipped.
 */
#include <cerrno>
#include <cstdlib>

#include "kestguard.hpp"
#include "service_conf_internal.h"
#include "vhost_internal.h"

using namespace kest::sdk::service;

namespace {

int vhost_port_get(const char *file, int *ports, int max) {
    if (!file || !ports || max <= 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Bad parameter!!");
        return -1;
    }
    std::string text;
    if (!vhost_file_read(file, text)) {
        KEST_LOG_ERR("Fail to open [%s] file. errno=%d/%m", file, errno);
        return 0;
    }
    int count = 0;
    bool overflow = false;
    for_each_line(text, [&](std::string &line) {
        if (KLIBCStrTrimSpace(line.data(), nullptr) < 0) return true;
        line.resize(std::strlen(line.c_str()));
        if (line.empty() || line.compare(0, 6, "Listen") != 0) return true;
        // More Listen lines than max make the whole call return -1, though the first max ports
        // stay written.
        if (count >= max) {
            KEST_LOG_ERR("The number of virtual host port is greater than %d!!", max);
            overflow = true;
            return false;
        }
        const std::size_t at = value_start(line);
        if (at == std::string::npos) {
            KEST_LOG_ERR("The line format is wrong!! szLine=%s.", line.c_str());
            KEST_LOG_ERR("Failed to parse value in the virtual host file [%s], szBuf=[%s]", file, line.c_str());
            return true;
        }
        // strtol reads the leading digits of the text after the last blank: "Listen 8080" gives
        // 8080, and text with no leading digits gives 0.
        ports[count++] = static_cast<int>(std::strtol(line.c_str() + at, nullptr, 10));
        return true;
    });
    return overflow ? -1 : count;
}

}  // namespace

extern "C" int KESTVHostPortGet(const char *szFile, int *pPorts, int cMax) noexcept {
    return KEST_GUARDED(-1, vhost_port_get(szFile, pPorts, cMax));
}
