/*
 * Reads one adapter's rule file into a newly allocated record for KESTFirewallRuleGetByAdapter.
 * The file's sections are enumerated and each is read into a reused hash: an ADAPTER section sets
 * the policy, each complete RULE_<id> section becomes a rule appended in section order, and
 * anything else is logged and skipped. Port texts naming services are filtered against the list
 * from KESTFirewallServiceEnum, so that list is built first and lives until the loop ends.
 * unique_ptr deleters free the record, services and rules on every early return; only success
 * hands the record to the caller.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "firewall_internal.h"
#include "kestcoreptr.hpp"
#include "kestguard.hpp"

using namespace kest::sdk::firewall;

namespace {

// Deleters that let unique_ptr free each owned list or record with its own library free function.
struct ServicesFree {
    void operator()(KEST_FW_SERVICE *s) const { KESTFirewallServiceListFree(s); }
};
struct RecordFree {
    void operator()(KEST_FW_ADAPTER_RULES *r) const { KESTFirewallAdapterRulesFree(r); }
};
struct RuleFree {
    void operator()(KEST_FW_RULES *r) const { KESTFirewallRulesFree(r); }
};

constexpr char kSys[] = "SYS:";

// A "SYS:" text keeps only the services the firewall knows, in order; an
// empty result drops the rule. Any other text stays as it is.
bool filter_ports(const char *text, KEST_FW_SERVICE *services, std::string *out) {
    // Only a leading "SYS:" marks a service list; any other text, e.g. "80,443", is copied whole
    // and always kept.
    if (std::strncmp(text, kSys, 4) != 0) {
        *out = text;
        return true;
    }
    std::string work(text + 4);
    std::string kept;
    char *cursor = work.data();
    while (char *name = KLIBCStrTokNext(&cursor, ",")) {
        KLIBCStrTrimSpace(name, nullptr);
        // Empty names after trimming are skipped; an unknown name is skipped too, and the failed
        // lookup sets its not-found error.
        if (!*name || !KESTFirewallServiceFind(services, name)) continue;
        if (!kept.empty()) kept += ',';
        kept += name;
    }
    // Example: with ssh and http known, "SYS:ssh, foo ,http" becomes "SYS:ssh,http"; "SYS:foo"
    // leaves nothing and the rule is dropped.
    if (kept.empty()) return false;
    *out = kSys + kept;
    return true;
}

int rule_get_by_adapter(const char *dir, const char *adapter, KEST_FW_ADAPTER_RULES **out) {
    // The adapter is joined into a path: a '/' would reach out of dir.
    if (!dir || !adapter || !out || std::strchr(adapter, '/')) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Zeroed, so policy is 0 and the rule chain empty until the file says otherwise; its holder
    // frees it on every early return.
    std::unique_ptr<KEST_FW_ADAPTER_RULES, RecordFree> record(
        static_cast<KEST_FW_ADAPTER_RULES *>(kest::core::mem_calloc(1, sizeof(KEST_FW_ADAPTER_RULES))));
    if (!record) {
        KEST_LOG_ERR("Failed to enum firewall info of %s, errno=0x%X", adapter, static_cast<unsigned>(errno));
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    char path[256];
    // snprintf returns the length it wanted; 256 or more means the path was cut, which is refused
    // rather than reading another file.
    if (std::snprintf(path, sizeof path, "%s/%s.conf", dir, adapter) >= static_cast<int>(sizeof path)) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    struct stat st;
    // Only a file that does not exist gives an empty record and 0; any other stat failure goes on
    // and fails later when the file is read.
    if (::stat(path, &st) != 0 && errno == ENOENT) {
        *out = record.release();
        return 0;
    }
    // Every read failure from here logs the adapter and sets one shared error code; the holders
    // free what was built.
    auto fail = [&] {
        KEST_LOG_ERR("Failed to enum firewall info of %s, errno=0x%X", adapter,
                     static_cast<unsigned>(KLIBCErrorGet()));
        KEST_SET_ERROR(KLIB_ERR_UNICODE);
        return -1;
    };
    copy_field(record->adapter, adapter);

    KEST_FW_SERVICE *list = nullptr;
    const int nServices = KESTFirewallServiceEnum(&list);
    std::unique_ptr<KEST_FW_SERVICE, ServicesFree> services(list);
    // An empty service list counts as a failure, as no "SYS:" rule could be kept against it.
    if (nServices <= 0) {
        KEST_LOG_ERR("Failed to enum services, ret=%d", nServices);
        return fail();
    }

    kest::ListPtr names(KLIBCSzListAlloc(1024));
    if (!names) return fail();
    const int nSections = KLIBCFileEnumSection(path, kest::inout(names));
    if (nSections < 0) return fail();

    kest::HashPtr hash(KLIBCSzHashAlloc(1024));
    if (!hash) return fail();
    int count = 0;
    // tail always points at the next pointer of the last linked rule, so each rule is appended and
    // the chain keeps section order.
    KEST_FW_RULES **tail = &record->rules;
    for (int i = 0; i < nSections; ++i) {
        const char *name = KLIBCSzListGet(names.get(), i);
        if (!name) continue;
        // Cleared per section so a key missing here is not taken from the previous section.
        KLIBCSzHashClear(hash.get());
        const int n = KLIBCFileGetSection(path, name, kest::inout(hash));
        const KLIB_SZ_HASH *h = hash.get();
        if (n < 0) {
            KEST_LOG_ERR("Failed to get section [%s] from %s", name, path);
            continue;
        }
        // Prefix match, so any section starting "ADAPTER" sets the policy; a later one overwrites
        // an earlier, and a missing policy key changes nothing.
        if (std::strncmp(name, "ADAPTER", 7) == 0) {
            if (const char *p = KLIBCSzHashGetValue(h, "policy")) record->policy = std::atoi(p);
            continue;
        }
        if (std::strncmp(name, "RULE", 4) != 0) {
            KEST_LOG_ERR("unknown section name=[%s]", name);
            continue;
        }
        const char *ports = KLIBCSzHashGetValue(h, "ports");
        const char *enabled = KLIBCSzHashGetValue(h, "enabled");
        const char *source = KLIBCSzHashGetValue(h, "source");
        const char *protocol = KLIBCSzHashGetValue(h, "protocol");
        const char *allow = KLIBCSzHashGetValue(h, "allow");
        // All five keys are required; a section missing any of them is skipped whole.
        if (!ports || !enabled || !source || !protocol || !allow) {
            KEST_LOG_ERR("Failed to get rule field");
            continue;
        }
        KEST_FW_RULES *rule = nullptr;
        if (KESTFirewallBufRuleInit(&rule) != 0) {
            KEST_LOG_ERR("Fail to init rule structure" KEST_ERR_FMT, KEST_ERR_ARGS);
            continue;
        }
        // From here each continue frees the half-built rule through hold.
        std::unique_ptr<KEST_FW_RULES, RuleFree> hold(rule);
        // Example: "RULE_12" gives id 12; "RULE" or "RULE_x" fails the scan and the section is
        // dropped.
        const int parsed = std::sscanf(name, "RULE_%d", &rule->id);
        if (parsed != 1) {
            KEST_LOG_ERR("Failed to parse id from '%s', ret = %d", name, parsed);
            continue;
        }
        std::string kept;
        if (!filter_ports(ports, services.get(), &kept)) continue;
        // The rule's initial ports buffer is resized to the filtered text exactly: "SYS:ssh,http"
        // needs 13 bytes. Failure here aborts the whole read.
        auto *fitted = static_cast<char *>(kest::core::mem_realloc(rule->ports, kept.size() + 1));
        if (!fitted) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return fail();
        }
        rule->ports = fitted;
        std::memcpy(rule->ports, kept.c_str(), kept.size() + 1);
        // Any non-zero number becomes 1; e.g. "5" gives enabled 1.
        rule->enabled = std::atoi(enabled) != 0;
        rule->allow = std::atoi(allow);
        // Protocol is at least 1: "0", "-2" or non-numeric text all become 1; "2" stays 2.
        rule->protocol = std::max(1, std::atoi(protocol));
        copy_field(rule->source, source);
        *tail = hold.release();
        tail = &rule->next;
        ++count;
    }
    *out = record.release();
    // count is the number of rules linked, not of sections read.
    return count;
}

}  // namespace

extern "C" int KESTFirewallRuleGetByAdapter(const char *szDir, const char *szAdapter,
                                            KEST_FW_ADAPTER_RULES **ppRules) noexcept {
    return KEST_GUARDED(-1, rule_get_by_adapter(szDir, szAdapter, ppRules));
}
