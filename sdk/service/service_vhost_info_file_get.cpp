/*
 * Parses one web-server virtual-host file into KEST_VHOST_INFO records appended to the caller's
 * list. Each <VirtualHost addr:port> block becomes a record with its port, the given kind, the
 * ServerName without its port and the last path component of DocumentRoot. Blocks with a wildcard
 * name, or with an empty name or folder, are dropped. Records are held by unique_ptr owners until
 * the end, so on failure nothing is appended and everything built is freed.
 */
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "kestguard.hpp"
#include "service_conf_internal.h"
#include "vhost_internal.h"

using namespace kest::sdk::service;

namespace {

// Frees through KESTServiceVHostInfoFree, which walks next, so owning the head frees the whole
// chain built behind it along with every string.
struct HostFree {
    void operator()(KEST_VHOST_INFO *h) const { KESTServiceVHostInfoFree(h); }
};
using Host = std::unique_ptr<KEST_VHOST_INFO, HostFree>;

// Copied into kest::core::mem_alloc memory so the list's free can release it; nullptr when
// allocation fails.
char *dup_text(const std::string &s) {
    auto *p = static_cast<char *>(kest::core::mem_alloc(s.size() + 1));
    if (p) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

bool starts(const std::string &line, const char *word) { return line.compare(0, std::strlen(word), word) == 0; }

// The port of "<VirtualHost addr:port>": after the last ':', the closing
// '>' dropped; -1 when there is none (a bare "<VirtualHost *>").
int block_port(const std::string &line) {
    const std::size_t colon = line.rfind(':');
    // For "<VirtualHost *:443>" (19 characters) the colon is at 14, so substr(15, 3) gives "443";
    // "<VirtualHost *:>" fails the length test.
    if (colon == std::string::npos || line.back() != '>' || colon + 1 >= line.size() - 1) return -1;
    const std::string port = line.substr(colon + 1, line.size() - colon - 2);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return -1;
    const int value = std::atoi(port.c_str());
    // At most five digits, so a value such as 99999 still has to be checked against 65535.
    return value <= 65535 ? value : -1;
}

// The unsigned cast rejects negative kinds as well as any above 1.
int vhost_info_file_get(const char *file, int kind, KEST_VHOST_INFO **out) {
    if (!file || !out || static_cast<unsigned>(kind) > 1) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Bad parameters!!");
        return -1;
    }
    std::string text;
    if (!vhost_file_read(file, text)) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        KEST_LOG_ERR("Fail to open [%s] file. errno=%d/%m", file, errno);
        return -1;
    }
    Host hosts;
    // Null until the first append, then the address of the last record's next, so each append is
    // constant time.
    KEST_VHOST_INFO **tail = nullptr;
    auto append = [&](KEST_VHOST_INFO *h) {
        if (!tail) {
            hosts.reset(h);
            tail = &h->next;
        } else {
            *tail = h;
            tail = &h->next;
        }
    };
    // The record of the block now open: released into the list when kept, reset when dropped.
    Host open;
    // Set by a ServerName starting with '*': the rest of the block is ignored and the block is
    // dropped at its close.
    bool wildcard = false;
    int count = 0;
    int result = 0;
    auto wrong = [&] {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("VHost wrong format!" KEST_ERR_FMT, KEST_ERR_ARGS);
        result = -1;
        return false;
    };
    for_each_line(text, [&](std::string &line) {
        const std::string raw = line;
        if (KLIBCStrTrimSpace(line.data(), nullptr) < 0) {
            KEST_LOG_ERR("KLIBCStrTrimSpace() failed! szBuf[%s], errno=[0x%04X]", raw.c_str(),
                         static_cast<unsigned>(KLIBCErrorGet()));
            result = -1;
            return false;
        }
        // The trim works on the C string, so the std::string is cut back to the new terminator.
        line.resize(std::strlen(line.c_str()));
        if (line.empty() || line[0] == '#' || starts(line, "NameVirtualHost")) return true;
        if (starts(line, "<VirtualHost")) {
            // A block opened inside another is a format error.
            if (open) return wrong();
            const int port = block_port(line);
            if (port < 0) return wrong();
            open.reset(alloc_record<KEST_VHOST_INFO>());
            if (open) {
                // Both start as empty owned strings, so the close test can read them and a later
                // line can free and replace them.
                open->server_name = dup_text("");
                open->folder = dup_text("");
            }
            if (!open || !open->server_name || !open->folder) {
                KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
                KEST_LOG_ERR("Failed to malloc.");
                result = -1;
                return false;
            }
            open->kind = kind;
            open->port = port;
            wildcard = false;
            return true;
        }
        if (line == "</VirtualHost>") {
            if (!open) return wrong();
            // Kept only when both a name and a folder were found.
            if (!wildcard && *open->server_name && *open->folder) {
                append(open.release());
                ++count;
            } else {
                open.reset();
            }
            return true;
        }
        // Lines outside a block, and every line of a wildcard block, are skipped.
        if (!open || wildcard) return true;
        if (starts(line, "ServerName")) {
            const std::size_t at = value_start(line);
            if (at == std::string::npos) return true;
            std::string name = line.substr(at);
            if (!name.empty() && name[0] == '*') {
                wildcard = true;
                return true;
            }
            // The port part is cut: "host.lan:8080" becomes "host.lan".
            if (const std::size_t colon = name.rfind(':'); colon != std::string::npos) name.resize(colon);
            char *copy = dup_text(name);
            if (!copy) {
                KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
                KEST_LOG_ERR("Failed to malloc.");
                result = -1;
                return false;
            }
            kest::core::mem_free(open->server_name);
            open->server_name = copy;
        } else if (starts(line, "DocumentRoot")) {
            std::string value = line.substr(std::strlen("DocumentRoot"));
            KLIBCStrTrimSpace(value.data(), nullptr);
            value.resize(std::strlen(value.c_str()));
            const std::size_t slash = value.rfind('/');
            if (slash == std::string::npos) {
                KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
                KEST_LOG_ERR("The format of virtual host configure file[%s] is wrong!! szBuf=%s", file, line.c_str());
                result = -1;
                return false;
            }
            // "/volume1/web/site" gives "site"; "/volume1/web/" gives an empty folder, so the
            // block is dropped at its close.
            char *copy = dup_text(value.substr(slash + 1));
            if (!copy) {
                KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
                KEST_LOG_ERR("Failed to malloc.");
                result = -1;
                return false;
            }
            kest::core::mem_free(open->folder);
            open->folder = copy;
        }
        return true;
    });
    // A block still open at the end is dropped with the rest on failure, and
    // alone otherwise: only closed blocks are hosts.
    if (result < 0) return -1;
    // Added after whatever the caller's list already holds; count covers only this file's records.
    KEST_VHOST_INFO **end = out;
    while (*end) end = &(*end)->next;
    *end = hosts.release();
    return count;
}

}  // namespace

extern "C" int KESTServiceVHostInfoFileGet(const char *szFile, int kind, KEST_VHOST_INFO **ppList) noexcept {
    return KEST_GUARDED(-1, vhost_info_file_get(szFile, kind, ppList));
}
