/*
 * Decides whether a set of ports clashes with ports already claimed. The checks, chosen by flags,
 * run in the order router rules, firewall services, built-in service settings, then ports in use,
 * and they share one Request. Each check returns 1 when it finds a clash, 0 when it finds none and
 * -1 on error. Clashing ports or ranges are collected into the caller's conflict list, and the
 * built-in settings check replaces that list with a merged, ascending one. The call returns the OR
 * of the checks' results, so 1 means at least one clash was found.
 */
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kestcoreptr.hpp"
#include "kestfirewall.h"
#include "kestguard.hpp"
#include "kestserviceconf.h"
#include "port_range_internal.h"

using namespace kest::sdk::service;

namespace {

struct ServicesFree {
    // Frees the whole linked list of services from its head.
    void operator()(KEST_FW_SERVICE *s) const noexcept { KESTFirewallServiceListFree(s); }
};
using OwnedServices = std::unique_ptr<KEST_FW_SERVICE, ServicesFree>;

constexpr int kBoth = KEST_SERVICE_PROTO_TCP | KEST_SERVICE_PROTO_UDP;

kest::ListPtr new_list() {
    kest::ListPtr l(KLIBCSzListAlloc(1024));
    // Logs the failure; callers check the empty pointer and return -1.
    if (!l) KEST_LOG_ERR("Failed to KLIBCSzListAlloc" KEST_ERR_FMT, KEST_ERR_ARGS);
    return l;
}

// A null name is never listed, so a section with no service_id is never skipped.
bool listed(const KLIB_SZ_LIST *list, const char *name) { return name && KLIBCSzListFind(list, name) >= 0; }

// Pushes one conflicting port or range (direction 0, both protocols).
bool push_conflict(KEST_SERVICE_CONF_PORT **list, int from, int to) {
    // Each record is prepended, so the list runs in the reverse of push order.
    auto *p = alloc_record<KEST_SERVICE_CONF_PORT>();
    if (!p) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return false;
    }
    p->protocol = kBoth;
    p->from = from;
    // A single port is stored with is_range false and to 0; for example, (80, 80) gives from 80
    // and to 0.
    p->is_range = from != to;
    p->to = p->is_range ? to : 0;
    p->next = *list;
    *list = p;
    return true;
}

// One entry of a port text: N or A<sep>B, both ends valid ports, ordered.
bool parse_entry(char *entry, char sep, int *lo, int *hi) {
    KLIBCStrTrimSpace(entry, nullptr);
    char *mark = std::strchr(entry, sep);
    if (!mark) {
        // With no separator, the whole entry must be one valid port.
        if (!KESTServiceConfPortIsValid(entry)) return false;
        *lo = *hi = std::atoi(entry);
        return true;
    }
    // A separator at either end is refused, for example ":80" or "80:".
    if (mark == entry || mark[1] == '\0') {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Invalid port range [%s]" KEST_ERR_FMT, entry, KEST_ERR_ARGS);
        return false;
    }
    *mark = '\0';
    if (!KESTServiceConfPortIsValid(entry) || !KESTServiceConfPortIsValid(mark + 1)) return false;
    *lo = std::atoi(entry);
    *hi = std::atoi(mark + 1);
    // A reversed range is put in order, so "90:80" gives 80..90.
    if (*lo > *hi) std::swap(*lo, *hi);
    return true;
}

// An inclusive range of ports; a single port has lo equal to hi.
struct Span {
    int lo, hi;
};

bool parse_text(const char *text, char sep, std::vector<Span> *out) {
    // Tokenizing writes into the text, so a private copy is used and the caller's text stays
    // untouched.
    std::string work(text);
    char *cursor = work.data();
    while (char *entry = KLIBCStrTokNext(&cursor, ",")) {
        KLIBCStrTrimSpace(entry, nullptr);
        // Empty entries, as in "80,,90", are skipped rather than refused.
        if (!*entry) continue;
        Span s{};
        // The first bad entry fails the whole text, and the spans already pushed remain in out.
        if (!parse_entry(entry, sep, &s.lo, &s.hi)) return false;
        out->push_back(s);
    }
    return true;
}

// The ports text (':' ranges) against another text ('-' ranges): 1 when
// they share a port (each common port or range pushed), 0, -1.
int compare(const char *ports, const char *other, KEST_SERVICE_CONF_PORT **conflicts) {
    // Every entry of one text is tested against every entry of the other.
    std::vector<Span> mine, theirs;
    if (!parse_text(ports, ':', &mine) || !parse_text(other, '-', &theirs)) return -1;
    int found = 0;
    for (const Span &a : mine) {
        for (const Span &b : theirs) {
            // The overlap of two spans runs from the larger low end to the smaller high end; for
            // example, 8000..8010 and 8005..8020 give 8005..8010, which is pushed.
            const int lo = std::max(a.lo, b.lo), hi = std::min(a.hi, b.hi);
            if (lo > hi) continue;
            if (!push_conflict(conflicts, lo, hi)) return -1;
            found = 1;
        }
    }
    return found;
}

struct Request {
    // The raw ports text, with ':' ranges, as the caller gave it.
    const char *ports;
    int protocols; // bits
    // Names of services whose own ports are not counted as clashes.
    const KLIB_SZ_LIST *skipped;
    // The ports text split into tokens on spaces and commas; only the in-use check reads it.
    const KLIB_SZ_LIST *portList;
    // The caller's list, which every check pushes onto.
    KEST_SERVICE_CONF_PORT **conflicts;
};

const char *required(const KLIB_SZ_HASH *h, const char *key, const char *section, const char *file) {
    // Returns the value, or null after recording not-found and logging which key and section
    // lacked it.
    const char *v = KLIBCSzHashGetValue(h, key);
    if (!v) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        KEST_LOG_ERR("No [%s] in section(%s) of %s" KEST_ERR_FMT, key, section, file, KEST_ERR_ARGS);
    }
    return v;
}

int check_router(const Request &rq) {
    const char *file = KESTServicePortForwardRuleConfGet();
    // With no rule file there are no router rules, so there are no clashes.
    if (!KLIBCFileExist(file)) return 0;
    kest::ListPtr sections = new_list();
    if (!sections) return -1;
    const int n = KLIBCFileEnumSection(file, kest::inout(sections));
    if (n < 0) {
        KEST_LOG_ERR("Failed to KLIBCFileEnumSection" KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    int found = 0;
    for (int i = 0; i < n; ++i) {
        const char *name = KLIBCSzListGet(sections.get(), i);
        kest::HashPtr hash(KLIBCSzHashAlloc(1024));
        if (!hash) return -1;
        const int keys = KLIBCFileGetSection(file, name, kest::inout(hash));
        KLIB_SZ_HASH *h = hash.get();
        // A section that is empty or cannot be read fails the whole check.
        if (keys <= 0) {
            if (keys == 0) KEST_SET_ERROR(KLIB_ERR_SECTION_EMPTY);
            KEST_LOG_ERR("Section not found or failed to get section(%s) from %s", name, file);
            return -1;
        }
        // Rules whose service_id is in the skip list are passed over.
        if (listed(rq.skipped, KLIBCSzHashGetValue(h, "service_id"))) continue;
        const char *sPort = nullptr, *rPort = nullptr;
        // All three keys must be present, though only s_port and r_port are compared.
        if (!required(h, "protocol name", name, file) || !(sPort = required(h, "s_port", name, file)) ||
            !(rPort = required(h, "r_port", name, file)))
            return -1;
        // Both ports of a rule are compared, and a clash on either one counts.
        for (const char *other : {sPort, rPort}) {
            const int c = compare(rq.ports, other, rq.conflicts);
            if (c < 0) return -1;
            found |= c;
        }
    }
    return found;
}

// The firewall's service list; false (logged, with code when given) when
// it cannot be built.
bool services(OwnedServices *out, int code) {
    KEST_FW_SERVICE *list = nullptr;
    // A failed enumeration still frees whatever list was returned.
    if (KESTFirewallServiceEnum(&list) < 0) {
        KESTFirewallServiceListFree(list);
        // A code of 0 leaves the error as the enumeration set it.
        if (code) KEST_SET_ERROR(code);
        KEST_LOG_ERR("Failed to enumerate services" KEST_ERR_FMT, KEST_ERR_ARGS);
        return false;
    }
    out->reset(list);
    return true;
}

int check_firewall(const Request &rq) {
    OwnedServices list;
    if (!services(&list, 0)) return -1;
    int found = 0;
    for (const KEST_FW_SERVICE *s = list.get(); s; s = s->next) {
        // A service is passed over when it is skipped, shares no protocol bit with the request, or
        // has no destination ports.
        if (listed(rq.skipped, s->name) || !(s->dst.protocol & rq.protocols) || !s->dst.ports) continue;
        for (int i = 0; i < s->dst.ports->nItem; ++i) {
            const char *item = KLIBCSzListGet(s->dst.ports, i);
            const int c = compare(rq.ports, item, rq.conflicts);
            if (c < 0) return -1;
            found |= c;
        }
    }
    return found;
}

// The ports the built-in services are configured on, those skipped aside.
int configured_ports(const KLIB_SZ_LIST *skipped, KLIB_PORT_RANGE *set) {
    struct Row {
        const char *service;
        const char *also; // a second name that skips the row too
        const char *keys[2];
    };
    // Each row names a service, an optional second skip name, and up to two setting keys whose
    // ports it uses; ftp has two.
    static constexpr Row kRows[] = {
        {"ftp", nullptr, {"ftpport", "ftplowport"}},
        {"http_extra", "http", {"httpport", nullptr}},
        {"dms", nullptr, {"admin_port", nullptr}},
        {"dms_https", nullptr, {"secure_admin_port", nullptr}},
        {"webdav_http", nullptr, {"WebDavPort", nullptr}},
        {"webdavs_https", nullptr, {"secure_WebDavPort", nullptr}},
        {"syslog_server", nullptr, {"syslogport", nullptr}},
    };
    for (const Row &r : kRows) {
        // Skipping "http" skips the http_extra row as well.
        if (listed(skipped, r.service) || listed(skipped, r.also)) continue;
        for (const char *key : r.keys) {
            // Each key present is looked up with GetServicePort into the shared set, and the first
            // failure ends the call.
            if (key && GetServicePort(key, set) != 0) {
                KEST_LOG_ERR("Failed to GetServicePort(), service = [%s]", r.service);
                return -1;
            }
        }
    }
    return 0;
}

// Replaces the conflict list by the union of its ports and the set's.
bool merge_conflicts(KEST_SERVICE_CONF_PORT **conflicts, const KLIB_PORT_RANGE *found) {
    // Holds the union of the ports already listed and those found here.
    OwnedPortRange all(KLIBPortRangeCreate());
    if (!all) return false;
    for (const KEST_SERVICE_CONF_PORT *p = *conflicts; p; p = p->next)
        if (port_range_add(all.get(), p->from, p->is_range ? p->to : p->from) != 0) return false;
    if (KLIBPortRangeJoin(all.get(), found) != 0) return false;
    // Pushed from the top down, so the list comes out ascending.
    std::vector<const KEST_SERVICE_CONF_PORT *> ranges;
    for (const KEST_SERVICE_CONF_PORT *r = all->head; r; r = r->next) ranges.push_back(r);
    KEST_SERVICE_CONF_PORT *list = nullptr;
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        if (!push_conflict(&list, (*it)->from, (*it)->to)) {
            KESTServiceConfPortListFree(list);
            return false;
        }
    }
    // The old list is freed only once the new one is complete, so on any failure above it stays
    // unchanged.
    KESTServiceConfPortListFree(*conflicts);
    *conflicts = list;
    return true;
}

int check_configured(const Request &rq) {
    // Holds the configured ports, the asked ports and their overlap.
    OwnedPortRange configured(KLIBPortRangeCreate()), asked(KLIBPortRangeCreate()), common(KLIBPortRangeCreate());
    if (!configured || !asked || !common) return -1;
    if (configured_ports(rq.skipped, configured.get()) != 0) {
        KEST_LOG_ERR("Failed to GetAllNonSkipServicePort()");
        return -1;
    }
    // The asked ports come from the raw text, not from the token list.
    if (KLIBPortRangeImport(asked.get(), rq.ports) != 0 ||
        KLIBPortRangeOverlap(configured.get(), asked.get(), common.get()) != 0)
        return -1;
    // With no overlap, the conflict list is left as it was.
    if (common->count == 0) return 0;
    return merge_conflicts(rq.conflicts, common.get()) ? 1 : -1;
}

// The number of virtual-host ports a user file may hold.
int max_vhosts() {
    char value[16] = "";
    // A negative result fails the call; zero means the key is not present.
    const int n = KLIBCFileGetKeyValue(KLIB_INFO_FILE, "maxvhost", value, sizeof value, 0);
    if (n < 0) return -1;
    // With no key, the limit defaults to 30; otherwise the value must lie in 1..100.
    const int max = n == 0 ? 30 : std::atoi(value);
    if (max < 1 || max > 100) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("wrong max vhost num: %d", max);
        return -1;
    }
    return max;
}

bool within(int port, const Span &s) { return port >= s.lo && port <= s.hi; }

// Finds ports that are bound now, or held by virtual hosts, within each asked span and for each
// asked protocol. Ports owned by skipped services are taken out before the rest are counted.
int check_in_use(const Request &rq) {
    OwnedServices list;
    if (!services(&list, KLIB_ERR_LIST_BUILD)) return -1;
    // This limit sizes the buffer for each virtual-host file read.
    const int maxVhost = max_vhosts();
    if (maxVhost < 0) return -1;
    struct VhostFile {
        const char *kind;
        const char *path;
    };
    static constexpr VhostFile kFiles[] = {{"http", KEST_VHOST_CONF_FILE}, {"https", KEST_VHOST_SSL_CONF_FILE}};
    OwnedPortRange found(KLIBPortRangeCreate());
    if (!found) return -1;
    for (int i = 0; i < rq.portList->nItem; ++i) {
        const char *entry = KLIBCSzListGet(rq.portList, i);
        Span span{};
        std::string work(entry);
        // Tokens are read with atoi and no validation; "8000:8010" gives 8000..8010 and "443"
        // gives 443..443.
        if (char *colon = std::strchr(work.data(), ':')) {
            *colon = '\0';
            span = {std::atoi(work.c_str()), std::atoi(colon + 1)};
        } else {
            span.lo = span.hi = std::atoi(work.c_str());
        }
        // A token whose ends both read as 0, such as "abc", is refused.
        if (span.lo == 0 && span.hi == 0) {
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            KEST_LOG_ERR("Invalid Argument!!" KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
        if (span.lo > span.hi) std::swap(span.lo, span.hi);
        // The span is clamped to 0..65535 and skipped if nothing is left; for example,
        // "70000:80000" becomes 70000..65535 and is dropped.
        span.lo = std::max(span.lo, 0);
        span.hi = std::min(span.hi, 65535);
        if (span.lo > span.hi) continue;
        for (int proto : {KEST_SERVICE_PROTO_TCP, KEST_SERVICE_PROTO_UDP}) {
            if (!(rq.protocols & proto)) continue;
            // The buffer has one slot per port in the span, and count passes its size in and the
            // number of ports found back out.
            std::vector<int> used(static_cast<std::size_t>(span.hi - span.lo + 1));
            int count = static_cast<int>(used.size());
            // A failed look-up counts as nothing in use.
            if (KESTNetGetPortUsedInRange_fn(used.data(), &count, span.lo, span.hi, proto) != 0) count = 0;
            // The count is clamped to the buffer's size before the vector is cut to it.
            used.resize(static_cast<std::size_t>(std::clamp(count, 0, static_cast<int>(used.size()))));
            // Removes from the in-use ports every port the predicate matches.
            auto strike = [&](auto &&pred) { std::erase_if(used, pred); };
            for (int k = 0; k < rq.skipped->nItem; ++k) {
                const char *svc = KLIBCSzListGet(rq.skipped, k);
                for (const VhostFile &f : kFiles) {
                    std::vector<int> vhost(static_cast<std::size_t>(maxVhost));
                    // Reads up to maxVhost virtual-host ports from the file, and a failure ends
                    // the check.
                    const int n = KESTVHostPortGet(f.path, vhost.data(), maxVhost);
                    if (n < 0) {
                        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
                        KEST_LOG_ERR("KESTVHostPortGet() failed!! file[%s]", f.path);
                        return -1;
                    }
                    vhost.resize(static_cast<std::size_t>(n));
                    // A skipped service owns a file when its name is the file's kind, or when it
                    // is http_extra and the file is the http one.
                    const bool owns = std::strcmp(svc, f.kind) == 0 ||
                                      (std::strcmp(svc, "http_extra") == 0 && std::strcmp(f.kind, "http") == 0);
                    // Ports of an owned file are not counted as in use.
                    if (owns) {
                        strike([&](int p) { return std::find(vhost.begin(), vhost.end(), p) != vhost.end(); });
                        continue;
                    }
                    // Ports of a file the skipped service does not own are clashes whenever they
                    // fall in the span, whether or not they are bound.
                    for (int p : vhost)
                        if (within(p, span) && port_range_add(found.get(), p, p) != 0) return -1;
                }
                // The skipped service's own firewall ports, for this protocol, are also taken out
                // of the in-use ports.
                const KEST_FW_SERVICE *s = KESTFirewallServiceFind(list.get(), svc);
                if (!s || !(s->dst.protocol & proto) || !s->dst.ports) continue;
                for (int j = 0; j < s->dst.ports->nItem; ++j) {
                    const char *item = KLIBCSzListGet(s->dst.ports, j);
                    std::string copy(item);
                    Span own{};
                    // These entries use '-' ranges, and a bad entry fails the whole check.
                    if (!parse_entry(copy.data(), '-', &own.lo, &own.hi)) return -1;
                    strike([&](int p) { return within(p, own); });
                }
            }
            // Whatever is still in use after removal is a clash.
            for (int p : used)
                if (port_range_add(found.get(), p, p) != 0) return -1;
        }
    }
    if (found->count == 0) return 0;
    // The ranges found are pushed in the order the range set holds them.
    for (const KEST_SERVICE_CONF_PORT *r = found->head; r; r = r->next)
        if (!push_conflict(rq.conflicts, r->from, r->to)) return -1;
    return 1;
}

int is_port_conflict(const char *skipped, const char *ports, const char *protocols, int flags,
                     KEST_SERVICE_CONF_PORT **conflicts) {
    // All pointers are required, and flags must lie in 1..31.
    if (!skipped || !ports || !protocols || !conflicts || flags < 1 || flags > 31) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Invalid Argument!!");
        return -1;
    }
    // Each of these lists holds up to 1024 entries and is filled by splitting on spaces and
    // commas.
    kest::ListPtr skippedList = new_list(), portList = new_list(), protoList = new_list();
    if (!skippedList || !portList || !protoList) return -1;
    char proto[1024];
    copy_field(proto, protocols);
    // Protocol names are compared in lower case, so "TCP" and "tcp" are the same.
    KLIBCStrCaseLower(proto, 0, nullptr, 0);
    const bool split = KLIBCStrTok(skipped, " ,", kest::inout(skippedList)) >= 0 &&
                       KLIBCStrTok(ports, " ,", kest::inout(portList)) >= 0 &&
                       KLIBCStrTok(proto, " ,", kest::inout(protoList)) >= 0;
    if (!split) {
        KEST_LOG_ERR("Failed to skiped services into list!");
        return -1;
    }
    // A protocols text the parser refuses is a bad argument, never a set
    // of bits.
    const int bits = KESTServiceConfProtocolParse(proto);
    if (bits < 0) return -1;

    // The conflict list is not reset here, so ports are pushed onto whatever list the caller
    // passed in.
    const Request rq{ports, bits, skippedList.get(), portList.get(), conflicts};
    // In this order; the first failing check ends the call.
    struct Check {
        int flag;
        int (*run)(const Request &);
    };
    static constexpr Check kChecks[] = {{KEST_PORT_CHECK_ROUTER, check_router},
                                        {KEST_PORT_CHECK_FIREWALL, check_firewall},
                                        {KEST_PORT_CHECK_CONFIGURED, check_configured},
                                        {KEST_PORT_CHECK_IN_USE, check_in_use}};
    int found = 0;
    for (const Check &c : kChecks) {
        if (!(flags & c.flag)) continue;
        const int r = c.run(rq);
        // Ports pushed by earlier checks stay in the caller's list after a failure, so the caller
        // frees the list either way.
        if (r < 0) return -1;
        // The results are ORed, so the call returns 1 if any check found a clash.
        found |= r;
    }
    return found;
}

}  // namespace

extern "C" int KESTServiceIsPortConflict(const char *szSkipped, const char *szPorts, const char *szProtocols,
                                         int flags, KEST_SERVICE_CONF_PORT **ppConflicts) noexcept {
    return KEST_GUARDED(-1, is_port_conflict(szSkipped, szPorts, szProtocols, flags, ppConflicts));
}
