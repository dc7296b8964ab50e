/*
 * Reads one configuration file into a KEST_SERVICE_CONF record and pushes it onto a caller's list.
 * It enumerates the file's sections, reads [global] into the record's version and keys, and hands
 * each other validly named section to KESTServiceConfSectionGet, which adds it to the record's
 * section list. The record is kept only if at least one service section was read; otherwise it and
 * any sections already attached are freed, and -1 is returned.
 */
#include <cstdlib>
#include <memory>

#include "kestcoreptr.hpp"
#include "kestguard.hpp"
#include "service_conf_internal.h"

using namespace kest::sdk::service;

namespace {

// This lets unique_ptr release a partly built record, together with its section list, on every
// early return.
struct ConfFree {
    void operator()(KEST_SERVICE_CONF *c) const { KESTServiceConfListFree(c); }
};

// [global]: the version (1 when the section holds keys but no version) and
// the two keys. A section that cannot be read only leaves them unset.
void read_global(const char *path, KEST_SERVICE_CONF *conf) {
    kest::HashPtr hash(KLIBCSzHashAlloc(1024));
    if (!hash) return;
    const int n = KLIBCFileGetSection(path, "global", kest::inout(hash));
    KLIB_SZ_HASH *h = hash.get();
    if (n < 0) {
        KEST_LOG_ERR("Failed to KLIBCFileGetSection global (file: %s, ret: %d), kesterr=" KEST_ERR_FMT, path, n,
                     KEST_ERR_ARGS);
        return;
    }
    if (n == 0) return;
    const char *version = KLIBCSzHashGetValue(h, "version");
    // strtol reads "2x" as 2 and text without digits as 0.
    conf->version = version ? static_cast<int>(std::strtol(version, nullptr, 10)) : 1;
    copy_field(conf->support_key, KLIBCSzHashGetValue(h, "support_key"));
    copy_field(conf->run_key, KLIBCSzHashGetValue(h, "run_key"));
}

int conf_get(const char *path, KEST_SERVICE_CONF **out) {
    if (!path || !out) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    kest::ListPtr names(KLIBCSzListAlloc(1024));
    if (!names) return -1;
    const int n = KLIBCFileEnumSection(path, kest::inout(names));
    KLIB_SZ_LIST *l = names.get();
    // A negative count keeps whatever code the enumeration set; only 0 sets section-empty.
    if (n <= 0) {
        if (n == 0) KEST_SET_ERROR(KLIB_ERR_SECTION_EMPTY);
        KEST_LOG_ERR("Failed to KLIBCFileEnumSection %s(ret: %d) or 0 section, kesterr=" KEST_ERR_FMT, path, n,
                     KEST_ERR_ARGS);
        return -1;
    }
    // A file holding only [global] has no service to read and is refused.
    if (n == 1 && std::strcmp(KLIBCSzListGet(l, 0), "global") == 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Configure file format error! (file: %s) Only [global] section, you should add at least one service "
                     "section in the file. kesterr=" KEST_ERR_FMT,
                     path, KEST_ERR_ARGS);
        return -1;
    }
    std::unique_ptr<KEST_SERVICE_CONF, ConfFree> conf(alloc_record<KEST_SERVICE_CONF>());
    if (!conf) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int read = 0, tried = 0;
    for (int i = 0; i < n; ++i) {
        const char *name = KLIBCSzListGet(l, i);
        if (!name) continue;
        if (!service_name_ok(name)) {
            // Only an empty name sets invalid-argument here; other bad names are logged and
            // skipped.
            if (!*name) KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            KEST_LOG_ERR("Section name format error (File: %s, Section Name: [%s])! It can not be empty, and just can "
                         "composed of a~z, 0~9, `-`, '_', kesterr=" KEST_ERR_FMT,
                         path, name, KEST_ERR_ARGS);
            continue;
        }
        // [global] passes the name check, is read into the record itself, and is not counted as a
        // service section.
        if (std::strcmp(name, "global") == 0) {
            read_global(path, conf.get());
            continue;
        }
        // tried counts the sections handed to the section reader, and read counts those it
        // accepted.
        ++tried;
        if (KESTServiceConfSectionGet(path, name, &conf->sections) == 0) ++read;
    }
    if (read == 0) {
        // Every name refused: no section read set a code of its own.
        if (tried == 0) KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Get service section fail. (file: %s), kesterr=" KEST_ERR_FMT, path, KEST_ERR_ARGS);
        return -1;
    }
    // The finished record is prepended to the caller's list.
    conf->next = *out;
    *out = conf.release();
    return 0;
}

}  // namespace

extern "C" int KESTServiceConfGet(const char *szPath, KEST_SERVICE_CONF **ppList) noexcept {
    return KEST_GUARDED(-1, conf_get(szPath, ppList));
}
