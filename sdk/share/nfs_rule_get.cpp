/*
 * Reads an exports file through the export library and collects every entry whose path equals the
 * share path and that names a host. Each such entry becomes one client in a single newly allocated
 * rule. The function returns 1 and hands the rule to the caller, who frees it with
 * KESTNFSRuleFree. It returns 0 when no entry matches, and -1 on bad input, when the library
 * cannot load, or on an allocation failure.
 */
#include <cerrno>
#include <cstring>

#include "kestguard.hpp"
#include "kestmem.hpp"
#include "share_internal.h"

namespace {

int rule_get(const char *szExportsFile, const char *szSharePath, KEST_NFS_RULE **ppRule) {
    using namespace kest::sdk::share;
    if (!szExportsFile || !*szExportsFile || !KESTNFSIsVolumePath(szSharePath) || !ppRule ||
        std::strlen(szSharePath) >= KEST_NFS_RULE_PATH_SIZE) {
        KEST_LOG_ERR("Bad paramters: szTargetPath=%s", szSharePath ? szSharePath : "(null)");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    ExportLib lib;
    if (!lib.loaded()) return -1;
    auto *rule = static_cast<KEST_NFS_RULE *>(kest::core::mem_calloc(1, sizeof(KEST_NFS_RULE)));
    if (!rule) {
        KEST_LOG_ERR("Failed to allocate memory for: errno=%s", std::strerror(errno));
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    std::strcpy(rule->szPath, szSharePath);
    lib.set(szExportsFile, "r");
    int rc = 0;
    // Clients are pushed at the head of the list, so they come out in the reverse of the file's
    // order.
    while (const KEST_NFS_EXPORTENT *e = lib.get(0, 1)) {
        if (std::strncmp(e->e_path, szSharePath, sizeof e->e_path) != 0 || !e->e_hostname) continue;
        auto *c = static_cast<KEST_NFS_CLIENT *>(kest::core::mem_calloc(1, sizeof(KEST_NFS_CLIENT)));
        if (!c) {
            KEST_LOG_ERR("Failed to allocate memory for: errno=%s", std::strerror(errno));
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            rc = -1;
            break;
        }
        std::strncpy(c->szHost, e->e_hostname, sizeof c->szHost - 1);
        c->writable = (e->e_flags & KEST_NFSEXP_READONLY) ? 0 : 1;
        if (!(e->e_flags & KEST_NFSEXP_ROOTSQUASH))
            c->squash = KEST_NFS_SQUASH_NONE;
        else
            c->squash = e->e_anonuid == 1024 ? KEST_NFS_SQUASH_ADMIN : KEST_NFS_SQUASH_GUEST;
        c->sync = (e->e_flags & KEST_NFSEXP_ASYNC) ? 0 : 1;
        c->pNext = rule->pClient;
        rule->pClient = c;
        rc = 1;
    }
    lib.end();
    // rc is 1 only when some client was added and no allocation failed. Otherwise the partly built
    // rule is freed, so 0 means no match and -1 means a failed allocation.
    if (rc != 1) {
        KESTNFSRuleFree(rule);
        return rc;
    }
    *ppRule = rule;
    return 1;
}

}  // namespace

extern "C" int KESTNFSRuleGet(const char *szExportsFile, const char *szSharePath, KEST_NFS_RULE **ppRule) noexcept {
    return KEST_GUARDED(-1, rule_get(szExportsFile, szSharePath, ppRule));
}
