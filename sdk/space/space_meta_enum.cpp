/*
 * Reads the space-meta file, whose sections are space names holding desc and reuse_space_id keys,
 * and returns how many sections match an optional filter. A filter name limits the lookup to that
 * one section; otherwise every section of the file is listed first. Each match becomes a
 * SPACE_META node in a chain owned by a unique_ptr with MetaFree, so an early return frees it, and
 * the chain is joined to the caller's only at the end. A null ppChain only counts.
 */
#include <unistd.h>

#include <memory>

#include "kestcoreptr.hpp"
#include "kestguard.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

struct MetaFree {
    void operator()(SPACE_META *m) const { KESTSpaceMetaFree(m); }
};

int meta_enum(const SPACE_META_FILTER *pFilter, SPACE_META **ppChain) {
    if (tmp_dir_refused()) return -1;
    // A missing file is no error: zero matches, and the caller's chain is left as it was.
    if (::access(kMetaFile, F_OK) != 0) return 0;
    kest::ListPtr sections(KLIBCSzListAlloc(1024));
    if (!sections) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (pFilter && pFilter->szName) {
        const int rc = KLIBCSzListPush(kest::inout(sections), pFilter->szName);
        if (rc < 0) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
    } else {
        const int rc = KLIBCFileEnumSection(kMetaFile, kest::inout(sections));
        if (rc < 0) {
            KEST_LOG_ERR("failed to enum file sections [%s] " KEST_ERR_FMT, kMetaFile, KEST_ERR_ARGS);
            return -1;
        }
    }
    std::unique_ptr<SPACE_META, MetaFree> chain;
    int count = 0;
    for (int i = 0; i < sections->nItem; ++i) {
        const char *name = sections->items[i];
        kest::HashPtr hash(KLIBCSzHashAlloc(1024));
        if (!hash) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        const int got = KLIBCFileGetSection(kMetaFile, name, kest::inout(hash));
        KLIB_SZ_HASH *h = hash.get();
        // A section whose read returns zero or less is skipped and not counted.
        if (got <= 0) continue;
        const char *desc = KLIBCSzHashGetValue(h, "desc");
        const char *reuse = KLIBCSzHashGetValue(h, "reuse_space_id");
        // Absent keys read as empty strings, so a filter of "" matches a section that lacks the
        // key.
        if (!desc) desc = "";
        if (!reuse) reuse = "";
        if (pFilter && pFilter->szDescription && std::strcmp(pFilter->szDescription, desc) != 0) continue;
        if (pFilter && pFilter->szReuseSpaceId && std::strcmp(pFilter->szReuseSpaceId, reuse) != 0) continue;
        ++count;
        if (!ppChain) continue;
        SPACE_META *m = KESTSpaceMetaAlloc();
        if (!m) return -1;
        copy_field(m->szName, name);
        copy_field(m->szDescription, desc);
        copy_field(m->szReuseSpaceId, reuse);
        // KESTSpaceMetaPush needs a raw chain pointer; ownership goes back to the unique_ptr right
        // after the push.
        SPACE_META *c = chain.release();
        KESTSpaceMetaPush(&c, m);
        chain.reset(c);
    }
    // After what the caller's chain already holds: none of it is lost.
    if (ppChain) {
        SPACE_META **tail = ppChain;
        while (*tail) tail = &(*tail)->next;
        *tail = chain.release();
    }
    return count;
}

}  // namespace

extern "C" int KESTSpaceMetaEnum(const SPACE_META_FILTER *pFilter, SPACE_META **ppChain) noexcept {
    return KEST_GUARDED(-1, meta_enum(pFilter, ppChain));
}
