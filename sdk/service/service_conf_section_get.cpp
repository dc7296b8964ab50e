/*
 * Reads one named section of a config file into a key/value hash and builds a section record from
 * it. title and desc are required. title_key and desc_key are optional "section:key" pairs.
 * port_forward is an optional yes-flag. src.ports is an optional port spec, dst.ports a required
 * one. The record is prepended to the caller's list only after every step succeeds. Until then a
 * unique_ptr owns it, so any early return frees it together with the port lists already attached.
 */
#include <memory>
#include <string>

#include "kestcoreptr.hpp"
#include "kestguard.hpp"
#include "service_conf_internal.h"

using namespace kest::sdk::service;

namespace {

// Frees the record through the list free, so its port lists go with it.
struct SectionFree {
    void operator()(KEST_SERVICE_CONF_SECTION *s) const { KESTServiceConfSectionListFree(s); }
};

// "<section>:<key>" into its halves; nothing without a ':'.
template <std::size_t S, std::size_t K>
void split_pair(const char *value, char (&section)[S], char (&key)[K], bool trim) {
    // A null value or one without a colon leaves both fields as they were.
    if (!value) return;
    std::string v(value);
    const std::size_t colon = v.find(':');
    if (colon == std::string::npos) return;
    std::string first = v.substr(0, colon);
    std::string second = v.substr(colon + 1);
    if (trim) {
        KLIBCStrTrimSpace(first.data(), nullptr);
        KLIBCStrTrimSpace(second.data(), nullptr);
    }
    copy_field(section, first.c_str());
    copy_field(key, second.c_str());
}

int section_get(const char *path, const char *name, KEST_SERVICE_CONF_SECTION **out) {
    if (!path || !name || !out) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    kest::HashPtr hash(KLIBCSzHashAlloc(1024));
    if (!hash) return -1;
    const int n = KLIBCFileGetSection(path, name, kest::inout(hash));
    KLIB_SZ_HASH *h = hash.get();
    // A count of 0 is an empty section and gets its own error code; a negative count keeps the
    // error the reader set.
    if (n <= 0) {
        if (n == 0) KEST_SET_ERROR(KLIB_ERR_SECTION_EMPTY);
        KEST_LOG_ERR("Failed to KLIBCFileGetSection %s (file: %s, ret: %d), kesterr=" KEST_ERR_FMT, name, path, n,
                     KEST_ERR_ARGS);
        return -1;
    }
    std::unique_ptr<KEST_SERVICE_CONF_SECTION, SectionFree> s(alloc_record<KEST_SERVICE_CONF_SECTION>());
    if (!s) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    copy_field(s->name, name);
    // The title_key halves are trimmed, while the desc_key halves below are copied untrimmed.
    split_pair(KLIBCSzHashGetValue(h, "title_key"), s->title_section, s->title_key, true);
    const char *title = KLIBCSzHashGetValue(h, "title");
    if (!title) {
        KEST_LOG_ERR("Get key \"title\" fail! (file: %s, section name: %s), kesterr=" KEST_ERR_FMT, path, name,
                     KEST_ERR_ARGS);
        return -1;
    }
    copy_field(s->title, title);
    split_pair(KLIBCSzHashGetValue(h, "desc_key"), s->desc_section, s->desc_key, false);
    const char *desc = KLIBCSzHashGetValue(h, "desc");
    if (!desc) {
        KEST_LOG_ERR("Get key \"desc\" fail! (file: %s, section name: %s), kesterr=" KEST_ERR_FMT, path, name,
                     KEST_ERR_ARGS);
        return -1;
    }
    copy_field(s->desc, desc);
    if (const char *fwd = KLIBCSzHashGetValue(h, "port_forward")) {
        std::string v(fwd);
        KLIBCStrTrimSpace(v.data(), nullptr);
        KLIBCStrCaseLower(v.data(), 0, nullptr, 0);
        // Only "yes", in any case and with surrounding blanks, sets the flag; any other value
        // clears it.
        s->port_forward = std::strcmp(v.c_str(), "yes") == 0;
    }
    if (const char *src = KLIBCSzHashGetValue(h, "src.ports")) {
        // Source ports use direction 0 and destination ports direction 1. A missing dst.ports
        // fails the whole section.
        if (KESTServiceConfPortsGet(src, 0, &s->src) != 0) {
            KEST_LOG_ERR("Service get port error, filepath: %s, section name: %s, target: srcPort, kesterr=" KEST_ERR_FMT,
                         path, name, KEST_ERR_ARGS);
            return -1;
        }
    }
    const char *dst = KLIBCSzHashGetValue(h, "dst.ports");
    if (!dst || KESTServiceConfPortsGet(dst, 1, &s->dst) != 0) {
        KEST_LOG_ERR("Service get port error, filepath: %s, section name: %s, target: dstPort, kesterr=" KEST_ERR_FMT,
                     path, name, KEST_ERR_ARGS);
        return -1;
    }
    // The new record goes in front of any sections already in the caller's list.
    s->next = *out;
    *out = s.release();
    return 0;
}

}  // namespace

extern "C" int KESTServiceConfSectionGet(const char *szPath, const char *szSection,
                                         KEST_SERVICE_CONF_SECTION **ppList) noexcept {
    return KEST_GUARDED(-1, section_get(szPath, szSection, ppList));
}
