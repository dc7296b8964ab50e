#include <cstdio>
#include <cstring>

#include "volume_internal.h"

namespace {

// The scan matched text is exactly path's first `len` bytes and ends there
// at a component boundary. sscanf alone would take "/volume1abc/x",
// "/volume01/x" or "/volume 1/x" for /volume1.
bool exact(const char *path, int len, const char *text) {
    return len > 0 && std::strlen(text) == static_cast<std::size_t>(len) &&
           std::strncmp(path, text, static_cast<std::size_t>(len)) == 0 &&
           (path[len] == '\0' || path[len] == '/');
}

int set_root(KEST_VOL_ROOT *root, const char *text, int type) {
    std::snprintf(root->szPath, sizeof root->szPath, "%s", text);
    root->type = type;
    return 0;
}

}  // namespace

extern "C" int KESTVolumeFullPathParse(const char *szPath, KEST_VOL_ROOT *pRoot) noexcept {
    KEST_CHECK_PTR(szPath, -1);
    KEST_CHECK_PTR(pRoot, -1);
    char text[128];
    int a = 0, b = 0, c = 0, n = -1;

    if (std::sscanf(szPath, "/volume%d.snap_%d%n", &a, &b, &n) == 2) {
        std::snprintf(text, sizeof text, "%s%d.snap_%d", "/volume", a, b);
        if (exact(szPath, n, text)) return set_root(pRoot, text, KEST_VOL_TYPE_INTERNAL);
    }
    n = -1;
    if (std::sscanf(szPath, "/volume%d%n", &a, &n) == 1) {
        std::snprintf(text, sizeof text, "/volume%d", a);
        if (exact(szPath, n, text)) return set_root(pRoot, text, KEST_VOL_TYPE_INTERNAL);
    }
    n = -1;
    if (std::sscanf(szPath, "/volumeX%d%n", &a, &n) == 1) {
        std::snprintf(text, sizeof text, "/volumeX%d", a);
        if (exact(szPath, n, text)) return set_root(pRoot, text, KEST_VOL_TYPE_X);
    }
    n = -1;
    if (std::sscanf(szPath, "/volumeUSB%d/usbshare%d-%d%n", &a, &b, &c, &n) == 3) {
        std::snprintf(text, sizeof text, "%s%d/%s%d-%d", "/volumeUSB", a, "usbshare", b, c);
        if (exact(szPath, n, text)) return set_root(pRoot, text, KEST_VOL_TYPE_USB);
    }
    n = -1;
    if (std::sscanf(szPath, "/volumeUSB%d/usbshare%n", &a, &n) == 1) {
        std::snprintf(text, sizeof text, "/volumeUSB%d/usbshare", a);
        if (exact(szPath, n, text)) return set_root(pRoot, text, KEST_VOL_TYPE_USB);
    }
    // Both eSATA forms have the disk's share folder as root; the partition
    // numbers are not part of it.
    n = -1;
    if (std::sscanf(szPath, "/volumeSATA%d/satashare%d-%d%n", &a, &b, &c, &n) == 3) {
        std::snprintf(text, sizeof text, "/volumeSATA%d/satashare%d-%d", a, b, c);
        if (exact(szPath, n, text)) {
            std::snprintf(text, sizeof text, "/volumeSATA%d/satashare", a);
            return set_root(pRoot, text, KEST_VOL_TYPE_SATA);
        }
    }
    n = -1;
    if (std::sscanf(szPath, "/volumeSATA%d/satashare%n", &a, &n) == 1) {
        std::snprintf(text, sizeof text, "/volumeSATA%d/satashare", a);
        if (exact(szPath, n, text)) return set_root(pRoot, text, KEST_VOL_TYPE_SATA);
    }
    // The code KESTMountVolInfoGet gives a path on no volume.
    KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
    return -1;
}
