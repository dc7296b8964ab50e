/*
 * Defines kServiceTable, the 25 built-in services that service_enum turns into list entries before
 * any services.d file. Each row gives a name, an optional support key looked up in the defaults
 * info file (which then replaces the supported column), a port-forward flag, the section and key
 * pairs for description and option text, and a source and a destination direction. A direction
 * either lists fixed port numbers or names a routine that reads them from settings at enumeration
 * time, so routine rows drop out while their service is off. Only cifs has source ports; the last
 * row, with a null name, ends the table.
 */
#include "firewall_internal.h"

namespace kest::sdk::firewall {

namespace {

// Protocol codes stored in each direction and copied unchanged into the service entry; kBoth is
// used by nfs alone.
constexpr int kTcp = 1, kUdp = 2, kBoth = 3;
// present is 0, so service_enum skips the direction and its port list stays null; every row but
// cifs uses it as source.
constexpr RegPorts kNone = {0, 0, nullptr, nullptr};

// Fixed-list direction: the text must be comma-separated digits only, e.g. "137,138,139,445", or
// parse_text drops the whole row.
constexpr RegPorts ports(int protocol, const char *list) { return {1, protocol, list, nullptr}; }
// Routine direction: ports is null, so row_ports calls fn on the entry's port list; fn must return
// 0 and push at least one item for the row to be kept.
constexpr RegPorts routine(int protocol, PortRoutine fn) { return {1, protocol, nullptr, fn}; }

}  // namespace

// The firewall's own services, in the order the list is built from.
const KEST_FW_SERVICE_REG kServiceTable[] = {
    {"telnet", nullptr, 1, 1, "firewall", "firewall_service_desc_telnet", "firewall", "firewall_service_opt_telnet",
     kNone, ports(kTcp, "23")},
    {"ssh", nullptr, 1, 1, "firewall", "firewall_service_desc_ssh", "firewall", "firewall_service_opt_ssh", kNone,
     ports(kTcp, "22")},
    {"dms", nullptr, 1, 1, "firewall", "firewall_service_desc_kos_http", "firewall", "firewall_service_opt_kos_http",
     kNone, routine(kTcp, KESTFirewallDmsPortGet)},
    {"dms_https", nullptr, 1, 1, "firewall", "firewall_service_desc_kos_https", "firewall",
     "firewall_service_opt_kos_https", kNone, routine(kTcp, KESTFirewallDmsHttpsPortGet)},
    {"mysql", "supportmysql", 1, 0, "firewall", "firewall_service_desc_mysql", "firewall",
     "firewall_service_opt_mysql", kNone, ports(kTcp, "3306")},
    {"netbkp", "netbkp", 1, 1, "firewall", "firewall_service_desc_netbkp", "firewall", "firewall_service_opt_netbkp",
     kNone, ports(kTcp, "873")},
    {"ups_server", "supportups", 1, 0, "firewall", "firewall_service_desc_ups", "tree", "leaf_ups", kNone,
     ports(kTcp, "3493")},
    {"findhostd", nullptr, 1, 0, "firewall", "firewall_service_desc_findhostd", "firewall",
     "firewall_service_opt_findhostd", kNone, ports(kUdp, "1234,9997,9998,9999")},
    {"http", nullptr, 1, 1, "firewall", "firewall_service_desc_http", "firewall", "firewall_service_opt_http", kNone,
     ports(kTcp, "80")},
    {"https", nullptr, 1, 1, "firewall", "firewall_service_desc_http", "firewall", "firewall_service_opt_https",
     kNone, ports(kTcp, "443")},
    {"http_extra", nullptr, 1, 1, "firewall", "firewall_service_desc_http", "firewall",
     "firewall_service_opt_http_extra", kNone, routine(kTcp, KESTFirewallHttpExtraPortGet)},
    {"webdav_http", nullptr, 1, 1, "tree", "leaf_webdav", "tree", "leaf_webdav", kNone,
     routine(kTcp, KESTFirewallWebdavPortGet)},
    {"webdavs_https", nullptr, 1, 1, "tree", "leaf_webdav", "firewall", "firewall_service_opt_https", kNone,
     routine(kTcp, KESTFirewallWebdavsPortGet)},
    {"nfs", "supportNFS", 1, 1, "firewall", "firewall_service_desc_nfs", "tree", "leaf_nfs", kNone,
     ports(kBoth, "111,2049,892")},
    {"cifs", nullptr, 1, 1, "firewall", "firewall_service_desc_smb", "firewall", "firewall_service_opt_smb",
     ports(kUdp, "137"), ports(kTcp, "137,138,139,445")},
    {"afp", nullptr, 1, 1, "firewall", "firewall_service_desc_afp", "network", "apple_subject", kNone,
     ports(kTcp, "548")},
    {"ftp", nullptr, 1, 1, "firewall", "firewall_service_desc_ftp", "tree", "leaf_ftp", kNone,
     routine(kTcp, KESTFirewallFtpPortGet)},
    {"snmp", nullptr, 1, 0, "firewall", "firewall_service_desc_snmp", "tree", "leaf_snmp", kNone, ports(kUdp, "161")},
    {"surveillance_ipcam", nullptr, 1, 0, "firewall", "firewall_service_desc_upnp_msearch", "firewall",
     "firewall_service_opt_upnp_msearch", kNone, routine(kUdp, KESTFirewallIpcamPortGet)},
    {"mfp", "supportMFP", 1, 0, "firewall", "firewall_service_desc_mfp", "firewall", "firewall_service_opt_mfp", kNone,
     routine(kTcp, KESTFirewallMfpPortGet)},
    {"iscsitrg", "support_iscsi_target", 1, 1, "tree", "leaf_iscsitrg", "tree", "leaf_iscsitrg", kNone,
     ports(kTcp, "3260")},
    // These two carry their "opt" key in the description pair and their
    // "desc" key in the option pair, as the user interface expects them.
    {"bonjour", nullptr, 1, 0, "firewall", "firewall_service_opt_bonjour", "firewall", "firewall_service_desc_bonjour",
     kNone, ports(kUdp, "5353")},
    {"qv70", "cr_qv", 1, 0, "firewall", "firewall_service_opt_qv70", "firewall", "firewall_service_desc_qv70", kNone,
     ports(kUdp, "19999")},
    {"lpr", nullptr, 1, 0, "firewall", "firewall_service_desc_lpr", "firewall", "firewall_service_opt_lpr", kNone,
     ports(kTcp, "515")},
    {"ipp", nullptr, 1, 0, "firewall", "firewall_service_desc_ipp", "firewall", "firewall_service_opt_ipp", kNone,
     ports(kTcp, "631")},
    {nullptr, nullptr, 0, 0, "", "", "", "", kNone, kNone},
};

}  // namespace kest::sdk::firewall
