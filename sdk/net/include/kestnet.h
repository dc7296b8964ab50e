/* Network settings: IPv4 address and netmask texts, the name servers and
 * the DNS mode applied to /etc/resolv.conf, an interface's bridge and
 * address file, the DHCP server's files of an interface, the local ports in
 * use, whether a TCP port of a host can be reached, the LAN port count and
 * wake-on-LAN.
 *
 * Names that reach paths and commands (devices, peers, DHCP interfaces and
 * tags) must be plain: 1 to 15 characters, none of them '/', a blank or a
 * control character; values that reach files may not hold CR or LF. Either
 * fault is refused with 0x0D00 before anything changes.
 *
 * C-compatible. Operations return -1 (or 0 where they answer yes or no) on
 * failure and leave the reason in the error state of kestcore. */
#ifndef KESTNET_H
#define KESTNET_H

#include <sys/select.h>

#include "kestcore/defs.h"
#include "kestcore/list.h"
#include "kesthw.h" /* the LAN port count and wake-on-LAN readers */

KLIB_BEGIN_DECLS

#define KEST_NET_RESOLV_CONF        "/etc/resolv.conf"
#define KEST_NET_RESOLV_CONF_STATIC "/etc/resolv.conf.static"
#define KEST_NET_RESOLV_CONF_UPDATE "/etc/resolv.conf.update"
#define KEST_NET_RESOLV_CONF_PPPOE  "/etc/ppp/resolv.conf.pppoe"
#define KEST_NET_RESOLV_CONF_DHCPC  "/etc/dhcpc/resolv.conf"
#define KEST_NET_IFCFG_DIR          "/etc/sysconfig/network-scripts"
#define KEST_NET_DHCPD_DIR          "/etc/dhcpd"

/* The longest interface name (without its NUL). */
#define KEST_NET_IFNAME_MAX 15

/* Bridge roles of an interface. */
#define KEST_NET_BRIDGE_NONE      1 /* stand-alone */
#define KEST_NET_BRIDGE_PRIMARY   2 /* a bridge over the primary port peer */
#define KEST_NET_BRIDGE_LOCAL_LAN 3 /* the same, with LOCAL_LAN=yes */
#define KEST_NET_BRIDGE_MEMBER    4 /* a member of the bridge peer */

/* An interface's bridge role (36 bytes). */
typedef struct {
    int role;        /* KEST_NET_BRIDGE_* */
    char device[16]; /* the interface */
    char peer[16];   /* the primary port (roles 2 and 3) or the bridge (4) */
} KEST_NET_BRIDGE_CONF;

/* An interface's address setting (48 bytes). */
typedef struct {
    int static_ip;   /* 0: DHCP */
    int onboot;
    char ip[20];
    char netmask[20];
} KEST_NET_IP_CONF;

/* A DHCP server's setting on one interface (412 bytes). */
typedef struct {
    int lease_time;      /* seconds */
    char range_start[20];
    char range_end[20];
    char interface[16];
    char domain[256];    /* the search domain; may be empty */
    char dns1[20];
    char dns2[20];       /* may be empty */
    char netmask[20];
    char router[20];
    char tag[16];        /* the range's tag, a plain name */
} KEST_DHCP_SERVER_CONF;

/* --- address texts (0x1000 when a text is refused) --- */

/* Reads up to four numbers separated by single dots into parts (strtol base
 * 0: a leading 0 is octal, 0x hexadecimal; the text is cut to 31 bytes).
 * Returns 4 for a whole dotted address, 3 when the text ends right after
 * the third dot, else the parts read before the fault (0x1000; 0 with
 * 0x0D00 for NULL). */
KLIB_API int KESTNetSepIp(const char *szIp, int parts[4]) KLIB_NOEXCEPT;

/* 1 for a host address: four parts, the first 1 to 223 and not 127, the
 * others below 256. Else 0. */
KLIB_API int KESTNetIsIpAddr(const char *szIp) KLIB_NOEXCEPT;

/* The prefix length of netmask octets (each below 256, one-bits contiguous
 * from the top); 0 with 0x1000 otherwise. */
KLIB_API int KESTNetCalMask(const int octets[4]) KLIB_NOEXCEPT;

/* 1 for a netmask of four parts with a non-zero prefix, which is rewritten
 * in place as "%d.%d.%d.%d" (szMask must hold that: 16 bytes). Else 0. */
KLIB_API int KESTNetIsIpMask(char *szMask) KLIB_NOEXCEPT;

/* 2 (AF_INET) for numeric IPv4, 10 (AF_INET6) for IPv6, else 0. */
KLIB_API int KESTNetIpFamilyGet(const char *szIp) KLIB_NOEXCEPT;

/* --- name servers --- */

/* KESTNetDNSListSet with one numeric address. 0 or -1 (0x0D00 for an
 * empty text or one that is no numeric address). */
KLIB_API int KESTNetDNSSet(const char *szAddr) KLIB_NOEXCEPT;

/* Stages the numeric addresses of pList, in order, as "nameserver\t%s\n"
 * lines of /etc/resolv.conf.static and applies them with
 * KESTNetDNSModeSet("static"). An empty list or an item that is not a
 * numeric address is refused with 0x0D00. 0 or -1. */
KLIB_API int KESTNetDNSListSet(const KLIB_SZ_LIST *pList) KLIB_NOEXCEPT;

/* Stores dns_mode ("static" or "auto") in /etc/kestinfo.conf and applies it
 * with KESTNetDNSUpdate. 0 or -1 (0x0D00 for another mode). */
KLIB_API int KESTNetDNSModeSet(const char *szMode) KLIB_NOEXCEPT;

/* Replaces /etc/resolv.conf (mode 0644) by the source the DNS mode selects
 * (the staged static file; else PPPoE's or the running DHCP client's) when
 * it differs, then tells the DDNS daemon and reloads the relay service. A
 * failure puts the previous file back. The staged file is removed in every
 * case. 0 (also when there is nothing to do; what the daemon and the relay
 * answer is not looked at) or -1 (0x0A00, and the DHCP client's file kept,
 * when the processes cannot be listed; the host lock's code; 0x2800 when
 * the previous file cannot be kept aside; 0x3B00 when the new one cannot
 * be written, 0x2A00 when its mode cannot be set). */
KLIB_API int KESTNetDNSUpdate(void) KLIB_NOEXCEPT;

/* --- interface files --- */

/* Rewrites /etc/sysconfig/network-scripts/ifcfg-<device> for the bridge role
 * and, when pIp is given, the address setting; an existing file is first
 * copied to "<file>.saved". 0 or -1 (0x0D00 for NULL, a role outside 1..4,
 * a name that is not plain or a value of more than one line; 0x0200; the
 * rewrite's code). */
KLIB_API int KESTNetSetBridgeConfig(const KEST_NET_IP_CONF *pIp, const KEST_NET_BRIDGE_CONF *pBridge) KLIB_NOEXCEPT;

/* Writes /etc/dhcpd/dhcpd-<interface>-<tag>.info (enable="yes" or "no") and,
 * when enabling, the server's .conf beside it. 1 on success, 0 on failure
 * (0x0D00 for NULL, a name that is no plain file name or a value of more
 * than one line; 0x2A00 when the folder cannot be made; 0x0B00 when a file
 * cannot be written). */
KLIB_API int KESTNetSetDHCPServerConfigFiles(const KEST_DHCP_SERVER_CONF *pConf, int enable) KLIB_NOEXCEPT;

/* --- ports and reachability --- */

/* The distinct local ports in [low, high] of the TCP sockets (protocol 1)
 * or UDP sockets (any other value), IPv4 and IPv6, in any state. *pCount is
 * the capacity of ports on entry and the number stored on return (ports
 * beyond the capacity are left out). 0; -1 with 0x0D00 for NULL or a
 * negative capacity. */
KLIB_API int KESTNetGetPortUsedInRange(int *ports, int *pCount, int low, int high, int protocol) KLIB_NOEXCEPT;

/* 1 when a TCP connection to port of szHost (a name, an address, or failing
 * those a NetBIOS name looked up with /usr/kest/bin/nmblookup) is made
 * within timeout seconds per address, else 0 (also for NULL: an answer,
 * with no code). */
KLIB_API int KESTNetIsConnected(const char *szHost, int port, int timeout) KLIB_NOEXCEPT;

/* 1 when sock is in either set and has no pending error, else 0. */
KLIB_API int KESTNetConnectResultGet(int sock, fd_set *pReadSet, fd_set *pWriteSet) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
