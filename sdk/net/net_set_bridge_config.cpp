/*
 * Writes a network interface's bridge role, and optionally its IP settings, into that interface's
 * ifcfg key file. The record is checked first. The code then fills two hash tables, one of keys to
 * set and one of keys to drop, according to the role. An existing file is copied to ".saved", and
 * both tables go to KLIBCFileSetKeys. Role none drops the bridge keys, primary and local LAN make
 * the device a bridge whose PRIMARY is the peer, and any other known role points BRIDGE at the
 * peer.
 */
#include <unistd.h>

#include <string>

#include "kestcoreptr.hpp"
#include "kestguard.hpp"
#include "kestrun.hpp"
#include "net_internal.h"

namespace {

using namespace kest::sdk::net;

// Accepts every value from the NONE constant to the MEMBER constant, both included.
bool role_known(int role) { return role >= KEST_NET_BRIDGE_NONE && role <= KEST_NET_BRIDGE_MEMBER; }

int set_bridge_config(const KEST_NET_IP_CONF *ip, const KEST_NET_BRIDGE_CONF &br) {
    if (!role_known(br.role)) {
        KEST_LOG_ERR("Failed to set bridge config with wrong type.");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The device names a path and a command's arguments; the peer and the
    // addresses become lines of the file.
    const std::string device(field(br.device));
    // The peer is checked only for roles that write it; with role none it may hold anything.
    const bool peer_needed = br.role != KEST_NET_BRIDGE_NONE;
    if (!plain_name(device) || (peer_needed && !plain_name(field(br.peer))) ||
        (ip && (!one_line(field(ip->ip)) || !one_line(field(ip->netmask))))) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // HashPtr releases both tables on every return.
    kest::HashPtr set(KLIBCSzHashAlloc(512)), remove(KLIBCSzHashAlloc(512));
    if (!set || !remove) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    const std::string peer(field(br.peer));
    auto put = [&set](const char *k, const std::string &v) {
        return KLIBCSzHashSetValue(kest::inout(set), k, v.c_str()) >= 0;
    };
    auto drop = [&remove](const char *k) { return KLIBCSzHashSetValue(kest::inout(remove), k, "") >= 0; };
    bool ok = put("DEVICE", device);
    switch (br.role) {
        case KEST_NET_BRIDGE_NONE: ok = ok && drop("TYPE") && drop("PRIMARY") && drop("BRIDGE"); break;
        case KEST_NET_BRIDGE_PRIMARY:
        case KEST_NET_BRIDGE_LOCAL_LAN: ok = ok && put("TYPE", "bridge") && put("PRIMARY", peer) && drop("BRIDGE"); break;
        // Reached by MEMBER and by any other known role between the named ones.
        default: ok = ok && put("BRIDGE", peer) && drop("TYPE") && drop("PRIMARY"); break;
    }
    ok = ok && (br.role == KEST_NET_BRIDGE_LOCAL_LAN ? put("LOCAL_LAN", "yes") : drop("LOCAL_LAN"));
    if (ip) {
        ok = ok && put("ONBOOT", ip->onboot ? "yes" : "no");
        // A DHCP setup drops IPADDR and NETMASK so that a stale static address does not stay in
        // the file.
        if (ip->static_ip)
            ok = ok && put("IPADDR", std::string(field(ip->ip))) && put("NETMASK", std::string(field(ip->netmask))) &&
                 put("BOOTPROTO", "static");
        else
            ok = ok && put("BOOTPROTO", "dhcp") && drop("IPADDR") && drop("NETMASK");
    }
    // Any failed put or drop is reported as out of memory.
    if (!ok) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    const std::string path = std::string(KEST_NET_IFCFG_DIR) + "/ifcfg-" + device;
    // The copy runs before the rewrite, so ".saved" holds the file's previous contents.
    if (::access(path.c_str(), F_OK) == 0) kest::run(kest::Argv{{"/bin/cp", "-f", path, path + ".saved"}});
    // plain_name has ruled out '/', so the path stays inside the ifcfg directory.
    return KLIBCFileSetKeys(path.c_str(), set.get(), remove.get(), KLIB_FILE_FMT_DEFAULT) < 0 ? -1 : 0;
}

}  // namespace

extern "C" int KESTNetSetBridgeConfig(const KEST_NET_IP_CONF *pIp, const KEST_NET_BRIDGE_CONF *pBridge) noexcept {
    if (!pBridge) {
        KEST_LOG_ERR("Wrong Parameter.");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, set_bridge_config(pIp, *pBridge));
}
