/*
 * On a model without PCI Wi-Fi support, removes the ifcfg scripts of wlan0, lbr0 and br0, drops
 * BRIDGE from eth0's script, and deletes the Wi-Fi dhcpd and hostapd files.
 */
#include <unistd.h>

#include <string>

#include "migrations/migrate_internal.h"
#include "kestguard.hpp"

namespace {

int remove_pci_wifi_conf() {
    // A nonzero support check keeps everything.
    if (KLIBCConfSupportCheck("support_pci_wifi")) return 0;
    // Whatever of the Wi-Fi set-up is there goes; what is missing is fine.
    const std::string scripts = "/etc/sysconfig/network-scripts/ifcfg-";
    for (const char *dev : {"wlan0", "lbr0", "br0"}) ::unlink((scripts + dev).c_str());
    // The result is ignored, so a script without the key is no failure.
    KLIBCFileRemoveKey((scripts + "eth0").c_str(), "BRIDGE");
    ::unlink("/usr/kest/etc/pci-wireless.info");
    ::unlink("/etc/dhcpd/dhcpd-lbr0-lbr0.info");
    ::unlink("/etc/dhcpd/dhcpd-lbr0-lbr0.conf");
    ::unlink("/etc/hostapd/hostapd-wlan0.info");
    ::unlink("/etc/hostapd/hostapd-wlan0.conf");
    return 0;
}

}  // namespace

extern "C" int MigrateRemovePciWifiConf(void) noexcept {
    return KEST_GUARDED(-1, remove_pci_wifi_conf());
}
