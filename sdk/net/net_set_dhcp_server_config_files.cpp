/*
 * Writes the dnsmasq configuration for a DHCP server on one interface. It makes a ".conf" file
 * holding the interface, the range and the options, and a ".info" file holding an enable switch.
 * Both files are named after the interface and the tag under the DHCPD directory. Each file is
 * replaced whole through atomic_rewrite with the owner and mode given. Turning the server off
 * rewrites only the switch and leaves the old ".conf" in place.
 */
#include <string>

#include "kestguard.hpp"
#include "kestrewrite.hpp"
#include "net_internal.h"

namespace {

using namespace kest::sdk::net;

// interface and tag are checked separately by plain_name, because they also become parts of file
// names.
bool fields_one_line(const KEST_DHCP_SERVER_CONF &c) {
    for (std::string_view f : {field(c.range_start), field(c.range_end), field(c.domain), field(c.dns1), field(c.dns2),
                               field(c.netmask), field(c.router)})
        if (!one_line(f)) return false;
    return true;
}

bool write_file(const std::string &path, kest::FunctionRef<bool(FILE *)> writer) {
    if (kest::atomic_rewrite(path.c_str(), kest::RewriteOwner::given(0, 0, 0644), writer).ok()) return true;
    KEST_LOG_ERR("Failed to open file [%s].", path.c_str());
    KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
    return false;
}

int set_files(const KEST_DHCP_SERVER_CONF &c, int enable) {
    const std::string interface(field(c.interface)), tag(field(c.tag));
    // Both name the files; every value is one line of dnsmasq's, which obeys
    // any line it finds.
    if (!plain_name(interface) || !plain_name(tag) || !fields_one_line(c)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    // mkdir -p creates missing parents and does not fail when the directory already exists.
    if (KLIBCProcExec("/bin/mkdir", "-p", KEST_NET_DHCPD_DIR, nullptr, nullptr) != 0) {
        KEST_LOG_ERR("Failed to mkdir [%s]", KEST_NET_DHCPD_DIR);
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return 0;
    }
    const std::string base = std::string(KEST_NET_DHCPD_DIR) + "/dhcpd-" + interface + "-" + tag;
    const char *state = enable ? "yes" : "no";
    // The switch is written last when it turns the server on and first when
    // it turns it off: a kill between the two files never leaves it on with
    // the old range or with none.
    const auto set_switch = [&] {
        return write_file(base + ".info",
                          [state](FILE *f) { return std::fprintf(f, "%s=\"%s\"\n", "enable", state) > 0; });
    };
    // Turning the server off needs only the switch; the range file stays as it was.
    if (!enable) return set_switch() ? 1 : 0;
    const std::string conf = base + ".conf";
    const bool ok = write_file(conf, [&](FILE *f) {
        std::fprintf(f, "%s=%s\n", "interface", interface.c_str());
        std::fprintf(f, "dhcp-range=set:%s,%s,%s,%s,%d\n", tag.c_str(), std::string(field(c.range_start)).c_str(),
                     std::string(field(c.range_end)).c_str(), std::string(field(c.netmask)).c_str(), c.lease_time);
        std::fprintf(f, "dhcp-option=tag:%s,%s,%s\n", tag.c_str(), "option:router",
                     std::string(field(c.router)).c_str());
        // A domain-search option is written only when a domain is given.
        if (!field(c.domain).empty())
            std::fprintf(f, "dhcp-option=tag:%s,%s,%s\n", tag.c_str(), "option:domain-search",
                         std::string(field(c.domain)).c_str());
        // When dns2 is set, both servers go on one option line; otherwise dns1 is written alone.
        if (!field(c.dns2).empty())
            std::fprintf(f, "dhcp-option=tag:%s,%s,%s,%s\n", tag.c_str(), "option:dns-server",
                         std::string(field(c.dns1)).c_str(), std::string(field(c.dns2)).c_str());
        else
            std::fprintf(f, "dhcp-option=tag:%s,%s,%s\n", tag.c_str(), "option:dns-server",
                         std::string(field(c.dns1)).c_str());
        return true;
    });
    // When the ".conf" fails, the switch is not touched, so the server's previous on or off state
    // remains.
    if (!ok) {
        KEST_LOG_ERR("Failed to set config file of dhcp server [%s].", conf.c_str());
        return 0;
    }
    return set_switch() ? 1 : 0;
}

}  // namespace

extern "C" int KESTNetSetDHCPServerConfigFiles(const KEST_DHCP_SERVER_CONF *pConf, int enable) noexcept {
    if (!pConf) {
        KEST_LOG_ERR("Bad parameters.");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    return KEST_GUARDED(0, set_files(*pConf, enable));
}
