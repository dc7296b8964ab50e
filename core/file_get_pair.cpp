/*
 * Reads every key=value line of a file into an existing hash, skipping comments and lines without
 * '='. Returns the hash's item count, which also counts pairs it held before the call, or -1 on a
 * read, memory or store failure.
 */
#include "file_internal.h"

using namespace kest::core;

extern "C" int KLIBCFileGetPair(const char *szFile, KLIB_SZ_HASH **pHash) {
    KEST_CHECK_ARG(((void *)0) != szFile, -1);
    KEST_CHECK_ARG(((void *)0) != pHash, -1);
    KEST_CHECK_ARG(((void *)0) != *pHash, -1);

    FileBuf buf;
    if (int c = read_path_all(szFile, buf)) {
        KEST_SET_ERROR(c);
        return -1;
    }
    OwnedList pair;
    if (!(pair.p = KLIBCSzListAlloc(0))) return -1;
    Scratch s;
    int rc = 0;
    for_each_line(buf.view(), [&](std::string_view raw) {
        std::string_view line = logical_line(raw);
        // Lines without '=' cannot split; not handing them over spares a
        // bad-argument report for every blank line.
        if (is_comment(line) || line.find('=') == std::string_view::npos) return true;
        // KLIBCStrSepPair takes a NUL-terminated string, and a line view is not one, so the line
        // is copied into scratch first.
        const char *text = s.assign(line);
        if (!text) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            rc = -1;
            return false;
        }
        // The one list is reused for every line; resetting it keeps indexes 0 and 1 on this line's
        // key and value.
        KLIBCSzListReset(pair.p);
        if (KLIBCStrSepPair(text, &pair.p) < 0) {
            if (KLIBCErrorGet() != KLIB_ERR_OUT_OF_MEMORY) return true;  // empty key
            rc = -1;
            return false;
        }
        // The hash may be rebuilt into a new block when it grows, so pHash is passed and the
        // caller's pointer follows it.
        if (KLIBCSzHashSetValue(pHash, KLIBCSzListGet(pair.p, 0), KLIBCSzListGet(pair.p, 1)) < 0) {
            rc = -1;
            return false;
        }
        return true;
    });
    return rc < 0 ? -1 : (*pHash)->nItems;
}
