#include "kestguard.hpp"
#include "kestrewrite.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

int meta_dump(const SPACE_META *pChain) {
    std::string text;
    for (const SPACE_META *m = pChain; m; m = m->next) {
        text.append("[").append(meta_value(m->szName)).append("]\n");
        text.append("\t desc=\"").append(meta_value(m->szDescription)).append("\"\n");
        text.append("\t reuse_space_id=\"").append(meta_value(m->szReuseSpaceId)).append("\"\n");
    }
    // Root's descriptions never go into a directory of someone else's.
    if (tmp_dir_refused()) return -1;
    // Readers take no lock: they must see the old file or the new one.
    const std::string_view whole = text;
    const kest::RewriteStatus st = kest::atomic_rewrite(
        kMetaFile, kest::RewriteOwner::given(static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0644), {&whole, 1});
    if (!st.ok()) {
        errno = st.err;
        KEST_LOG_ERR("failed to write space meta file [%s], errno=%m", kMetaFile);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTSpaceMetaDumpToFile(const SPACE_META *pChain) noexcept {
    return KEST_GUARDED(-1, meta_dump(pChain));
}
