/*
 * Reads key-value lines of a file into the caller's hash. The key runs up to the first separator
 * character, and the value is what follows the separators after it; both are trimmed. With a
 * non-empty key list only those keys are taken, and the scan stops once all of them are found;
 * otherwise every such line is taken. Comments, lines without a value and lines whose trimmed key
 * is empty are passed over. Returns the hash's item count or -1.
 */
#include "file/file_internal.h"
#include "kestcoreptr.hpp"

using namespace kest::core;

extern "C" int KLIBCFileGetKeys(const char *szFile, const KLIB_SZ_LIST *pKeyList, KLIB_SZ_HASH **pHash,
                                const char *szSeparators) noexcept {
    KEST_CHECK_PTR(szFile, -1);
    KEST_CHECK_PTR(pHash, -1);
    KEST_CHECK_PTR(*pHash, -1);
    KEST_CHECK_PTR(szSeparators, -1);

    // The keys still to find; none means every pair is wanted.
    kest::ListPtr wanted;
    // A private copy, so that striking off found keys leaves the caller's list as it was.
    if (pKeyList && pKeyList->nItem > 0) {
        wanted.reset(KLIBCSzListAlloc(0));
        if (!wanted) return -1;
        if (!KLIBCSzListOr(kest::inout(wanted), pKeyList, 0)) {
            KEST_LOG_ERR("KLIBCSzListOr() failed!! kesterr=[0x%04X]", static_cast<unsigned>(KLIBCErrorGet()));
            return -1;
        }
    }

    FileBuf buf;
    if (int c = read_path_all(szFile, buf)) {
        KEST_SET_ERROR(c);
        return -1;
    }
    const std::string_view seps(szSeparators);
    Scratch ks, vs;
    int rc = 0;
    for_each_line(buf.view(), [&](std::string_view raw) {
        std::string_view line = logical_line(raw);
        if (is_comment(line)) return true;
        std::size_t kb = line.find_first_not_of(seps);
        if (kb == std::string_view::npos) return true;
        std::size_t ke = line.find_first_of(seps, kb);
        if (ke == std::string_view::npos) return true;  // no rest
        std::size_t vb = line.find_first_not_of(seps, ke);
        if (vb == std::string_view::npos) return true;
        std::string_view rest(line.data() + vb, line.size() - vb);
        if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
        if (rest.empty()) return true;
        std::size_t klen = 0, vlen = 0;
        const char *key = trimmed(std::string_view(line.data() + kb, ke - kb), ks, &klen);
        const char *value = key ? trimmed(rest, vs, &vlen) : nullptr;
        if (!value) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            rc = -1;
            return false;
        }
        if (klen == 0) return true;
        // With a key list, a key is taken from its first line only: it then leaves the list, so
        // later lines with it are passed over.
        if (wanted) {
            int i = KLIBCSzListFind(wanted.get(), key);
            if (i < 0) return true;
            while (i >= 0) {  // each key once, however often it was listed
                KLIBCSzListRemove(wanted.get(), i);
                i = KLIBCSzListFind(wanted.get(), key);
            }
        }
        if (KLIBCSzHashSetValue(pHash, key, value) < 0) {
            rc = -1;
            return false;
        }
        // The scan ends once every wanted key has been found.
        return !wanted || wanted->nItem > 0;
    });
    return rc < 0 ? -1 : (*pHash)->nItems;
}
