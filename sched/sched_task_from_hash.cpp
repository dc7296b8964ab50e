#include <cstring>

#include "sched_internal.h"

using namespace kest::sched;

extern "C" int KESTSchedTaskFromHash(KEST_SCHED_TASK *pTask, const KLIB_SZ_HASH *pHash) noexcept {
    KEST_CHECK_PTR(pTask, -1);
    KEST_CHECK_PTR(pHash, -1);
    if (task_fill_from_hash(pTask, pHash, KEST_SRC) != 0) return -1;
    // Decoded from the stored value itself: the field holds the encoded
    // text cut to its room, and a long command's encoding is longer.
    const char *encoded = KLIBCSzHashGetValue(pHash, "cmd");
    if (!encoded) encoded = "";
    int size = static_cast<int>(sizeof pTask->cmd) - 1;
    if (!KESTEncodingBase64Decode(encoded, static_cast<int>(std::strlen(encoded)), pTask->cmd, &size)) {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        KEST_LOG_ERR("Base64 decoding failed. [%s] " KEST_ERR_FMT, encoded, KEST_ERR_ARGS);
        pTask->cmd[0] = '\0';
        return -1;
    }
    pTask->cmd[size] = '\0';
    return 0;
}
