/*
 * Reads one DDNS provider's section into the caller's record. config_get fetches the section as a
 * hash from the file settings_file picks. It fills defaults for service, provider and net, takes
 * the LAN or PPPOE address from /tmp/ddns.info, and copies the daemon's reports last. A section
 * lacking a required key is deleted through KESTDDNSConfigDel. A MANUAL setting without ip fails
 * but is kept.
 */
#include <cstring>
#include <string_view>

#include "ddns_internal.h"
#include "kestcoreptr.hpp"
#include "kestguard.hpp"

namespace {

using namespace kest::sdk::ddns;

// Logs name the public entry point, since config_get's own name would differ.
constexpr char kFn[] = "KESTDDNSConfigGet";
// What the daemon's reports are read into.
constexpr int kReportBytes = 1024;

// The daemon's report on a provider, "-" when it has none.
template <std::size_t N>
void report_get(const char *file, const char *name, char (&out)[N]) {
    char value[kReportBytes];
    // Any non-positive lookup gives "-"; field_set cuts a long report to the field, so status
    // keeps at most 63 characters.
    field_set(out, KLIBCFileGetKeyValue(file, name, value, sizeof value, 0) > 0 ? value : "-");
}

// Whether the system's settings select this provider.
bool selected_in_info(const char *name) {
    // The && chain reads ddns_select only once ddns_update is "yes", and the name must match it
    // exactly.
    char selected[256] = "";
    return KLIBCFileCheckKeyValue(KLIB_INFO_FILE, "ddns_update", "yes", 0) == 1 &&
           KLIBCFileGetKeyValue(KLIB_INFO_FILE, "ddns_select", selected, sizeof selected, 0) > 0 &&
           std::strcmp(selected, name) == 0;
}

int config_get(const char *name, KEST_DDNS_CONF *conf) {
    const char *file = settings_file(name);
    kest::HashPtr section(KLIBCSzHashAlloc(kHashBytes));
    // A failed hash allocation is treated like an unreadable section: count -1.
    const int count = section ? KLIBCFileGetSection(file, name, kest::inout(section)) : -1;
    if (count < 0) {
        KEST_LOG_BARE(LOG_ERR, "%s(%s:%d): Failed to get section %s from %s\n", kFn, KEST_SRC, __LINE__, name, file);
        return -1;
    }
    // No keys means an absent or empty section; the record is left untouched.
    if (count == 0) return 0;
    const auto value = [&](const char *key) { return KLIBCSzHashGetValue(section.get(), key); };
    const char *missing = nullptr;
    // A key the setting cannot do without; the setting is dropped without it.
    const auto required = [&]<std::size_t N>(const char *key, char(&out)[N]) {
        const char *v = value(key);
        if (!v || !*v) {
            missing = key;
            return false;
        }
        field_set(out, v);
        return true;
    };

    const char *service = value("service");
    // Example: with no service key, ddns_update "yes" and ddns_select "Foo", section Foo reads as
    // "true".
    field_set(conf->service, service ? service : selected_in_info(name) ? "true" : "false");
    const char *provider = value("provider");
    field_set(conf->provider, provider ? provider : name);
    if (required("hostname", conf->hostname) && required("username", conf->username) &&
        required("passwd", conf->passwd)) {
        const char *net = value("net");
        field_set(conf->net, net ? net : "LAN");
        // The comparison uses the stored field, already cut to 15 characters.
        if (std::strcmp(conf->net, "LAN") == 0) {
            KESTDDNSIpGet("IP_LAN", conf->ip, sizeof conf->ip);
        } else if (std::strcmp(conf->net, "PPPOE") == 0) {
            KESTDDNSIpGet("IP_PPPOE", conf->ip, sizeof conf->ip);
        } else if (const char *ip = value("ip")) {
            field_set(conf->ip, ip);
        } else {
            // A manual address that is not there: the setting stays for
            // its owner to mend.
            KEST_LOG_BARE(LOG_ERR, "%s(%s:%d): Get %s[%s] = NULL\n", kFn, KEST_SRC, __LINE__, name, "ip");
            // Returning here skips the deletion below, so the setting survives.
            KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
            return -1;
        }
        if (required("enable_heartbeat", conf->enable_heartbeat)) {
            // The reports are read only once every required key is present.
            report_get(KEST_DDNS_LASTUPDATED_FILE, name, conf->lastupdated);
            report_get(KEST_DDNS_STATUS_FILE, name, conf->status);
            return 1;
        }
    }
    // Every path here comes from a failed required call, so missing is always set.
    KEST_LOG_BARE(LOG_ERR, "%s(%s:%d): Get %s[%s] = NULL\n", kFn, KEST_SRC, __LINE__, name, missing);
    KESTDDNSConfigDel(name);
    // Set after the deletion, whose own codes tell nothing of this failure.
    KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
    return -1;
}

}  // namespace

extern "C" int KESTDDNSConfigGet(const char *szName, KEST_DDNS_CONF *pConf) noexcept {
    if (!szName || !pConf) {
        KLIBCErrorSet(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, config_get(szName, pConf));
}
