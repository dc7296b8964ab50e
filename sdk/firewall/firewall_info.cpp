/*
 * Small readers of the info file's settings and a lazy list allocator, shared by the port
 * routines; both readers answer 1, 0 or -1.
 */
#include "firewall_internal.h"

namespace kest::sdk::firewall {

bool ensure_list(KLIB_SZ_LIST **list) noexcept {
    if (*list) return true;
    *list = KLIBCSzListAlloc(128);
    if (!*list) {
        KEST_LOG_ERR("Failed to allocate for ports number, errno=0x%X", static_cast<unsigned>(KLIBCErrorGet()));
        return false;
    }
    return true;
}

int info_value(const char *key, char (&value)[16]) noexcept {
    value[0] = '\0';
    const int n = KLIBCFileGetKeyValue(KLIB_INFO_FILE, key, value, sizeof value, 0);
    if (n < 0) return -1;
    return n > 0 && value[0] ? 1 : 0;
}

int info_switched_on(const char *key) noexcept {
    char value[16];
    const int n = info_value(key, value);
    if (n < 0) return -1;
    // Absent or empty counts as on; only a present value other than "yes", e.g. "no", gives 0.
    return n == 0 || std::strcmp(value, "yes") == 0;
}

}  // namespace kest::sdk::firewall
