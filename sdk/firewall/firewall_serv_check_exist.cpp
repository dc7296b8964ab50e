/*
 * Answers whether any adapter rule file in the rules directory lists a service in a "SYS:" rule.
 * Entries are visited in sorted name order; each name up to ".conf" is taken as the adapter, its
 * file is read through KESTFirewallRuleGetByAdapter and its rules searched. The first file giving
 * 1 or -1 ends the search; 0 means every file was read and none named the service.
 */
#include <dirent.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "firewall_internal.h"
#include "kestguard.hpp"

namespace {

// Owns scandir's results: each entry and the array are freed together when it leaves scope.
struct Entries {
    dirent **list = nullptr;
    int n = 0;
    ~Entries() {
        for (int i = 0; i < n; ++i) std::free(list[i]);
        std::free(list);
    }
};
struct RecordFree {
    void operator()(KEST_FW_ADAPTER_RULES *r) const { KESTFirewallAdapterRulesFree(r); }
};

bool dot(const char *name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// 1 when a "SYS:" rule of the record names service, 0 when none does, -1.
int names_service(const KEST_FW_ADAPTER_RULES &record, const char *service) {
    for (const KEST_FW_RULES *r = record.rules; r; r = r->next) {
        if (!r->ports) {
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return -1;
        }
        if (std::strncmp(r->ports, "SYS:", 4) != 0) continue;
        // A copy is tokenized so the record's ports text stays intact; names match exactly, with
        // case, as the reader already trimmed them.
        std::string work(r->ports + 4);
        char *cursor = work.data();
        char *name = KLIBCStrTokNext(&cursor, ",");
        if (!name) {
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            KEST_LOG_ERR("failed to strtok [%s]" KEST_ERR_FMT, r->ports, KEST_ERR_ARGS);
            return -1;
        }
        for (; name; name = KLIBCStrTokNext(&cursor, ","))
            if (std::strcmp(name, service) == 0) return 1;
    }
    return 0;
}

int serv_check_exist(const char *service) {
    if (!service) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    Entries e;
    e.n = ::scandir(KEST_FIREWALL_RULES_DIR, &e.list, nullptr, alphasort);
    if (e.n < 0) {
        // Reset so the destructor walks no entries after a failure.
        e.n = 0;
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    bool any = false;
    // Holding only "." and ".." counts as an empty directory.
    for (int i = 0; i < e.n; ++i) any = any || !dot(e.list[i]->d_name);
    if (!any) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    for (int i = 0; i < e.n; ++i) {
        const char *name = e.list[i]->d_name;
        if (dot(name)) continue;
        // The first ".conf" anywhere ends the adapter name: "eth0.conf" gives "eth0". An entry
        // without it stops the whole search with an error.
        const char *suffix = std::strstr(name, ".conf");
        if (!suffix) {
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            KEST_LOG_ERR("Configure file should has suffix \".conf\"" KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
        const std::string adapter(name, static_cast<std::size_t>(suffix - name));
        KEST_FW_ADAPTER_RULES *rules = nullptr;
        if (KESTFirewallRuleGetByAdapter(KEST_FIREWALL_RULES_DIR, adapter.c_str(), &rules) < 0) {
            KEST_LOG_ERR("Failed to get rule from adaptor" KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
        std::unique_ptr<KEST_FW_ADAPTER_RULES, RecordFree> hold(rules);
        const int found = names_service(*rules, service);
        // A match or a failure ends the search; 0 moves on to the next file.
        if (found != 0) return found;
    }
    return 0;
}

}  // namespace

extern "C" int KESTFirewallServCheckExist(const char *szService) noexcept {
    return KEST_GUARDED(-1, serv_check_exist(szService));
}
