/*
 * Finds the node for one absolute path. USB and eSATA paths are measured directly at their mount,
 * while internal ones are looked up by their first component in the full internal list.
 */
#include <cstring>
#include <memory>

#include "volume_internal.h"

using namespace kest::sdk::volume;

namespace {

constexpr int kRootMax = 4096;

// An external disk is mounted at its share folder (/volumeUSB1/usbshare)
// or, for some disks, at the volume root itself.
int external(const char *path, const KEST_VOL_PATH &parsed, KESTVOLINFOLIST *out) {
    // Tries the share folder first: /volumeUSB1/usbshare/docs is cut to /volumeUSB1/usbshare. When
    // that cut fails or the folder is not mounted, the code falls back to /volumeUSB1.
    char root[kRootMax];
    if (KESTVolumePathCut(path, 2, root, sizeof root) == 0 && KESTMountVolInfoFromFS(root, &parsed, out) == 0)
        return 0;
    if (KESTVolumePathCut(path, 1, root, sizeof root) != 0) return -1;
    return KESTMountVolInfoFromFS(root, &parsed, out);
}

int internal(const char *path, KESTVOLINFOLIST *out) {
    char root[kRootMax];
    if (KESTVolumePathCut(path, 1, root, sizeof root) != 0) return -1;
    // The whole list (firstOnly 0) is built for one lookup and freed on return. The match is
    // copied out with next cleared, so no pointer into the freed list escapes.
    const VolList list(KESTMountVolInfoEnum(0));
    for (const KESTVOLINFOLIST *v = list.get(); v; v = v->next) {
        if (std::strcmp(v->szPath, root) != 0) continue;
        *out = *v;
        out->next = nullptr;
        return 0;
    }
    KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
    return -1;
}

}  // namespace

extern "C" int KESTMountVolInfoGet(const char *szPath, KESTVOLINFOLIST *pInfo) noexcept {
    KEST_CHECK_PTR(szPath, -1);
    KEST_CHECK_PTR(pInfo, -1);
    KEST_CHECK_ARG(szPath[0] == '/', -1);
    KEST_VOL_PATH parsed{};
    if (KESTVolumePathParse(szPath, &parsed) != 1) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (parsed.type == KEST_VOL_TYPE_USB || parsed.type == KEST_VOL_TYPE_SATA) return external(szPath, parsed, pInfo);
    return internal(szPath, pInfo);
}
