/*
 * Builds the service list of KESTFirewallServiceEnum from two sources: the rows of kServiceTable,
 * then every section of every services.d file KESTServiceConfEnum reports. Each source row becomes
 * a zeroed KEST_FW_SERVICE with its strings copied in, its support flag looked up, and its source
 * and destination port lists filled. A row whose ports fail, or come out empty for a table row, is
 * freed and left out without failing the call. Entries are pushed at the head of *out, so the list
 * ends in reverse order of building, and the count is the number pushed.
 */
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "firewall_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::firewall;

namespace {

struct ConfFree {
    void operator()(KEST_SERVICE_CONF *c) const { KESTServiceConfListFree(c); }
};

// True only when the defaults info file holds key with the value "yes".
int supported_by(const char *key) {
    return KLIBCFileCheckKeyValue(KLIB_INFO_DEFAULTS_FILE, key, "yes", 1) == 1;
}

// A table row's port text: comma-separated numbers, in order.
bool parse_text(const char *text, KLIB_SZ_LIST **out) {
    // Tokens are cut from a copy. Only digits pass: "1234,9997" gives two items, while "80-90" or
    // " 80" is rejected and the row dropped.
    std::string work(text);
    char *cursor = work.data();
    while (char *item = KLIBCStrTokNext(&cursor, ",")) {
        for (const char *c = item; *c; ++c) {
            if (*c < '0' || *c > '9') {
                KEST_LOG_ERR("illegal ports number, port=%s", item);
                return false;
            }
        }
        // The list is made on the first item, so text giving no items leaves it null, which
        // row_ports treats as empty.
        if (!ensure_list(out) || KLIBCSzListPush(out, item) < 0) return false;
    }
    return true;
}

// One direction of a table row into *dst; false leaves the row out.
bool row_ports(const KEST_FW_SERVICE_REG &row, const RegPorts &reg, const char *dir, KEST_FW_PORTS *dst) {
    // Protocol is set before any check, even for a direction that is then dropped.
    dst->protocol = reg.protocol;
    if (reg.ports) {
        if (!parse_text(reg.ports, &dst->ports)) {
            KEST_LOG_ERR("Failed to parse %s ports in firewall services: %s", dir, row.name);
            return false;
        }
    } else if (reg.routine) {
        if (reg.routine(&dst->ports) != 0) {
            KEST_LOG_ERR("Failed to enum %s ports in firewall services: %s", dir, row.name);
            return false;
        }
        // A routine may succeed yet push nothing, as the port routines do for a service switched
        // off; the row is dropped then too.
        if (!dst->ports || dst->ports->nItem == 0) {
            // A service switched off has no ports; only a source block says so.
            if (std::strcmp(dir, "src") == 0) KEST_LOG_ERR("No specified %s ports in firewall services: %s", dir, row.name);
            return false;
        }
        return true;
    } else {
        KEST_LOG_ERR("No specified %s ports in firewall services: %s", dir, row.name);
        return false;
    }
    // Fixed text that parsed yet gave no items is logged as a missing port list.
    if (!dst->ports || dst->ports->nItem == 0) {
        KEST_LOG_ERR("No specified %s ports in firewall services: %s", dir, row.name);
        return false;
    }
    return true;
}

KEST_FW_SERVICE *table_entry(const KEST_FW_SERVICE_REG &row) {
    auto *e = static_cast<KEST_FW_SERVICE *>(kest::core::mem_calloc(1, sizeof(KEST_FW_SERVICE)));
    if (!e) {
        KEST_LOG_ERR("Failed to allocate for service, errno=0x%X", static_cast<unsigned>(errno));
        return nullptr;
    }
    copy_field(e->name, row.name);
    // A support key overrides the table's supported column.
    e->supported = row.support_key ? supported_by(row.support_key) : row.supported;
    e->port_forward = row.port_forward;
    // The title pair comes from the table's opt pair; title and desc text stay empty from calloc.
    copy_field(e->title_section, row.opt_section);
    copy_field(e->title_key, row.opt_key);
    copy_field(e->desc_section, row.desc_section);
    copy_field(e->desc_key, row.desc_key);
    // src is tried first; a failure after ports were allocated is cleaned up by the list free,
    // which frees both port lists.
    if ((row.src.present && !row_ports(row, row.src, "src", &e->src)) ||
        (row.dst.present && !row_ports(row, row.dst, "dst", &e->dst))) {
        KESTFirewallServiceListFree(e);
        return nullptr;
    }
    return e;
}

// A services.d port list as items "%d" and "%d-%d"; the block's protocol is
// its last element's.
bool conf_ports(const KEST_SERVICE_CONF_PORT *list, KEST_FW_PORTS *dst) {
    // The list is made even for no ports, so a section without destination ports still gives an
    // entry with an empty list.
    if (!ensure_list(&dst->ports)) return false;
    for (const KEST_SERVICE_CONF_PORT *p = list; p; p = p->next) {
        char item[32];
        // Example: port 80 gives "80", a range 5000 to 5010 gives "5000-5010"; any other is_range
        // value is skipped and leaves the protocol alone.
        if (p->is_range == 0)
            std::snprintf(item, sizeof item, "%d", p->from);
        else if (p->is_range == 1)
            std::snprintf(item, sizeof item, "%d-%d", p->from, p->to);
        else
            continue;
        if (KLIBCSzListPush(&dst->ports, item) < 0) return false;
        // Overwritten per pushed item, so the last wins: tcp 80 then udp 5000-5010 gives protocol
        // 2; an unknown protocol maps to 0.
        dst->protocol = KESTFirewallProtoMap(p->protocol);
    }
    return true;
}

KEST_FW_SERVICE *conf_entry(const KEST_SERVICE_CONF &file, const KEST_SERVICE_CONF_SECTION &s) {
    auto *e = static_cast<KEST_FW_SERVICE *>(kest::core::mem_calloc(1, sizeof(KEST_FW_SERVICE)));
    if (!e) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        KEST_LOG_ERR("Failed to allocate for service, kesterr=" KEST_ERR_FMT, KEST_ERR_ARGS);
        return nullptr;
    }
    copy_field(e->name, s.name);
    // An empty support key means supported.
    e->supported = file.support_key[0] ? supported_by(file.support_key) : 1;
    e->port_forward = s.port_forward;
    copy_field(e->title_section, s.title_section);
    copy_field(e->title_key, s.title_key);
    copy_field(e->title, s.title);
    copy_field(e->desc_section, s.desc_section);
    copy_field(e->desc_key, s.desc_key);
    copy_field(e->desc, s.desc);
    // Source ports are optional; destination ports are always converted, even from a null list.
    if (s.src && !conf_ports(s.src, &e->src)) {
        KEST_LOG_ERR("Failed to parse section [%s] src ports for firewall services, kesterr=" KEST_ERR_FMT, s.name,
                     KEST_ERR_ARGS);
        KESTFirewallServiceListFree(e);
        return nullptr;
    }
    if (!conf_ports(s.dst, &e->dst)) {
        KEST_LOG_ERR("Failed to parse section [%s] dst ports for firewall services, kesterr=" KEST_ERR_FMT, s.name,
                     KEST_ERR_ARGS);
        KESTFirewallServiceListFree(e);
        return nullptr;
    }
    return e;
}

int service_enum(KEST_FW_SERVICE **out) {
    if (!out) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Bad parameters");
        return -1;
    }
    int count = 0;
    // Head insertion onto whatever *out already holds; count covers only what this call pushed.
    auto push = [&](KEST_FW_SERVICE *e) {
        e->next = *out;
        *out = e;
        ++count;
    };
    // The table ends at the row with a null name; rows whose entry fails are skipped silently.
    for (const KEST_FW_SERVICE_REG *row = kServiceTable; row->name; ++row)
        if (KEST_FW_SERVICE *e = table_entry(*row)) push(e);

    KEST_SERVICE_CONF *files = nullptr;
    // Its result is not checked; the loop walks whatever list it left in files, possibly none.
    KESTServiceConfEnum(&files, KEST_SERVICE_CONF_DIR_SYSTEM | KEST_SERVICE_CONF_DIR_PACKAGE);
    // Freed at return; every entry copied its strings, so none points into it.
    std::unique_ptr<KEST_SERVICE_CONF, ConfFree> hold(files);
    for (const KEST_SERVICE_CONF *f = files; f; f = f->next)
        for (const KEST_SERVICE_CONF_SECTION *s = f->sections; s; s = s->next)
            if (KEST_FW_SERVICE *e = conf_entry(*f, *s)) push(e);
    return count;
}

}  // namespace

extern "C" int KESTFirewallServiceEnum(KEST_FW_SERVICE **ppList) noexcept {
    return KEST_GUARDED(-1, service_enum(ppList));
}

// Example: 2 stays 2; 0, 4 or -1 become 0.
extern "C" int KESTFirewallProtoMap(int protocol) noexcept { return protocol >= 1 && protocol <= 3 ? protocol : 0; }
