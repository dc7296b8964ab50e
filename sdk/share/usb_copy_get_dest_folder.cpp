/*
 * Gives a copy type's destination share. When no share is stored, or the stored one no longer
 * exists, the setting is first reset to the default and then read again.
 */
#include "share_internal.h"

namespace {

// Whether the stored destination still names a share (an empty one names
// none and stays as it is).
int names_no_share(const char *name) {
    // An empty value is left alone here; a share found gives 0.
    if (!*name) return 0;
    KESTSHARE *share = nullptr;
    const int rc = KESTShareGet(name, &share);
    KESTShareFree(share);
    if (rc == 0) return 0;
    // Only a missing share gives 1; a look-up that fails any other way gives -1, so the setting is
    // not reset.
    return KLIBCErrorGet() == KLIB_ERR_NO_SUCH_SHARE ? 1 : -1;
}

}  // namespace

extern "C" int USBCopyGetDestFolder(int type, char *szOut, int cbOut) noexcept {
    if (!szOut || type == 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    int got = USBCopyFolderConfGet(type, szOut, cbOut);
    // A read of 0 means nothing is stored, so the name check is skipped and the default is
    // applied.
    const int gone = got > 0 ? names_no_share(szOut) : 0;
    if (got < 0 || gone < 0) {
        KEST_LOG_ERR("Failed to get destination folder of USB device copy");
        return -1;
    }
    if (got > 0 && !gone) return 0;
    if (USBCopySetUsbCopyFolderToDefault(type) != 0) {
        KEST_LOG_ERR("Failed to set destination folder of USB device copy");
        return -1;
    }
    got = USBCopyFolderConfGet(type, szOut, cbOut);
    if (got < 0) {
        KEST_LOG_ERR("Failed to get destination folder of USB device copy");
        return -1;
    }
    // A reset that still stores nothing leaves the buffer an empty string.
    if (got == 0 && cbOut > 0) szOut[0] = '\0';
    return 0;
}
