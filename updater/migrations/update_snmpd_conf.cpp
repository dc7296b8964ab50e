#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "migrations/migrate_internal.h"

namespace {

constexpr char kLine[] = "rocommunity " UPDT_SNMPD_RO_COMMUNITY " localhost";

// True when the file has the community line already.
bool has_line(FILE *f) {
    char *line = nullptr;
    std::size_t cap = 0;
    bool found = false;
    ssize_t len;
    while (!found && (len = ::getline(&line, &cap, f)) >= 0) {
        if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
        found = std::strcmp(line, kLine) == 0;
    }
    std::free(line);
    return found;
}

}  // namespace

extern "C" int UpdateSnmpdConf(void) noexcept {
    const bool keep = KLIBCFileCheckKeyValue(KLIB_INFO_FILE, "runsnmpd", "yes", 0) == 1;
    FILE *f = std::fopen(UPDT_SNMPD_CONF, keep ? "a+" : "w");
    if (!f) {
        KEST_LOG_ERR("fail to open [%s]! errno=%d/%m", UPDT_SNMPD_CONF, errno);
        return -1;
    }
    // A daemon that is in use keeps its settings; the line is added once.
    if (keep && has_line(f)) {
        std::fclose(f);
        return 0;
    }
    // A stream that was read must be positioned before it is written.
    if (keep) std::fseek(f, 0, SEEK_END);
    const bool written = std::fprintf(f, "%s%s\n", keep ? "\n" : "", kLine) >= 0;
    if (std::fclose(f) != 0 || !written) {
        KEST_LOG_ERR("fail to write [%s]! errno=%d/%m", UPDT_SNMPD_CONF, errno);
        return -1;
    }
    return 0;
}
