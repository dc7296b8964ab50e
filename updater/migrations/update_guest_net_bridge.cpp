/*
 * On models whose defaults set support_pci_wifi to yes, this sets up a guest bridge, gbr, when its
 * DHCP configuration or its ifcfg file is missing. It reads lbr0's address and mask and takes the
 * next network block of the same size. The bridge gets the first address of that block, and a DHCP
 * server on gbr hands out from the second address to the last one before the broadcast. It then
 * updates ifcfg-gbr's address and mask if that file exists, or writes a new bridge configuration
 * with gwlan as its peer. Every failure is logged or skipped, and 0 is returned.
 */
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "kestnet.h"
#include "migrations/migrate_internal.h"

namespace {

constexpr char kLbr0[] = "/etc/sysconfig/network-scripts/ifcfg-lbr0";
constexpr char kGbr[] = "/etc/sysconfig/network-scripts/ifcfg-gbr";
constexpr char kGbrDhcpConf[] = "/etc/dhcpd/dhcpd-gbr-gbr.conf";
constexpr char kGbrDhcpInfo[] = "/etc/dhcpd/dhcpd-gbr-gbr.info";
constexpr char kPlainFormat[] = "%s=%s\n";

bool exists(const char *path) { return ::access(path, F_OK) == 0; }

std::uint32_t to_number(const int p[4]) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// The reverse of to_number.
void to_text(std::uint32_t n, char *out, std::size_t size) {
    std::snprintf(out, size, "%d.%d.%d.%d", static_cast<int>(n >> 24), static_cast<int>((n >> 16) & 0xff),
                  static_cast<int>((n >> 8) & 0xff), static_cast<int>(n & 0xff));
}

bool read_key(const char *key, char *value, int size) {
    if (KLIBCFileGetKeyValue(kLbr0, key, value, size, 0) > 0) return true;
    KEST_LOG_ERR("Failed to get key %s from file %s.", key, kLbr0);
    return false;
}

}  // namespace

extern "C" int UpdateGuestNetBridge(void) noexcept {
    // Any value other than yes, or no such key, leaves the system untouched.
    if (KLIBCFileCheckKeyValue(KLIB_INFO_DEFAULTS_FILE, "support_pci_wifi", "yes", 0) != 1) return 0;
    // Both files present means an earlier run finished the setup.
    if (exists(kGbrDhcpConf) && exists(kGbr)) return 0;

    char ip[20] = "";
    char mask[20] = "";
    if (!read_key("IPADDR", ip, sizeof ip) || !read_key("NETMASK", mask, sizeof mask)) return 0;
    // Invalid text is skipped rather than split into wrong octets.
    if (KESTNetIsIpAddr(ip) != 1 || KESTNetIsIpMask(mask) != 1) return 0;

    int ip_parts[4];
    int mask_parts[4];
    if (KESTNetSepIp(ip, ip_parts) != 4 || KESTNetSepIp(mask, mask_parts) != 4) {
        KEST_LOG_ERR("Failed to get dhcp config value of Guest Net");
        return 0;
    }
    const std::uint32_t a = to_number(ip_parts);
    const std::uint32_t m = to_number(mask_parts);
    const std::uint32_t net = (a + (~m + 1)) & m;

    KEST_DHCP_SERVER_CONF dhcp{};
    char bridge[20];
    to_text(net + 1, bridge, sizeof bridge);
    to_text(net + 2, dhcp.range_start, sizeof dhcp.range_start);
    to_text(net + ~m - 1, dhcp.range_end, sizeof dhcp.range_end);
    std::snprintf(dhcp.interface, sizeof dhcp.interface, "%s", "gbr");
    std::snprintf(dhcp.tag, sizeof dhcp.tag, "%s", "gbr");
    dhcp.lease_time = 86400;
    std::snprintf(dhcp.netmask, sizeof dhcp.netmask, "%s", mask);
    std::snprintf(dhcp.router, sizeof dhcp.router, "%s", bridge);
    std::snprintf(dhcp.dns1, sizeof dhcp.dns1, "%s", bridge);
    // Written enabled first: only that writes the server's configuration.
    const bool enabled = KLIBCFileCheckKeyValue(kGbrDhcpInfo, "enable", "yes", 0) == 1;
    KESTNetSetDHCPServerConfigFiles(&dhcp, 1);
    if (!enabled) KESTNetSetDHCPServerConfigFiles(&dhcp, 0);

    // An existing ifcfg-gbr only has its address and mask moved to the new block.
    if (exists(kGbr)) {
        if (KLIBCFileSetKeyValue(kGbr, "IPADDR", bridge, kPlainFormat) != 1)
            KEST_LOG_ERR("Failed to set key[%s] in [%s].", "IPADDR", kGbr);
        if (KLIBCFileSetKeyValue(kGbr, "NETMASK", mask, kPlainFormat) != 1)
            KEST_LOG_ERR("Failed to set key[%s] in [%s].", "NETMASK", kGbr);
        return 0;
    }
    // Otherwise a static, not-on-boot bridge configuration is created.
    KEST_NET_IP_CONF addr{};
    addr.static_ip = 1;
    addr.onboot = 0;
    std::snprintf(addr.ip, sizeof addr.ip, "%s", bridge);
    std::snprintf(addr.netmask, sizeof addr.netmask, "%s", mask);
    KEST_NET_BRIDGE_CONF role{};
    role.role = KEST_NET_BRIDGE_LOCAL_LAN;
    std::snprintf(role.device, sizeof role.device, "%s", "gbr");
    std::snprintf(role.peer, sizeof role.peer, "%s", "gwlan");
    if (KESTNetSetBridgeConfig(&addr, &role) != 0) KEST_LOG_ERR("Failed to set ifcfg-gbr");
    return 0;
}
