/*
 * Writes a task into a string hash, one entry for each stored parameter of kParamTable. Enum
 * fields go in by name, numbers as decimal text and text fields as they stand. The cmd entry is
 * then replaced by its Base64 encoding, and each newline in any value becomes a space. The hash is
 * cleared first, and a failure returns -1 with the hash only partly filled.
 */
#include <cstring>

#include "sched_internal.h"

using namespace kest::sched;

extern "C" int KESTSchedTaskToHash(KLIB_SZ_HASH **pHash, const KEST_SCHED_TASK *pTask) noexcept {
    KEST_CHECK_PTR(pHash, -1);
    KEST_CHECK_PTR(*pHash, -1);
    KEST_CHECK_PTR(pTask, -1);
    KLIBCSzHashClear(*pHash);
    // The buffer is static and shared by every call.
    static char text[32768];  // a number's text, then the encoded command
    // The table ends at the first entry with no key, and entries not marked inStore are skipped.
    for (int i = 0; kParamTable[i].key; ++i) {
        const Param &p = kParamTable[i];
        if (!p.inStore) continue;
        const char *value = nullptr;
        switch (p.kind) {
        case Kind::Enum: {
            const int v = *signed_field(pTask, p);
            // A state or type without a name, or a lookup's NotExisted mark,
            // would make a section no reader takes back.
            value = (p.enumList == KESTSchedStateList && v == KEST_SCHED_STATE_NOT_EXISTED)
                        ? nullptr
                        : KESTSchedEnumNameGet(p.enumList, v);
            if (!value) {
                KEST_LOG_ERR("No name for [%s] value [%d]", p.key, v);
                KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
                return -1;
            }
            break;
        }
        case Kind::Signed:
        case Kind::Unsigned:
            // Numbers are formatted into the first 4096 bytes of text, overwriting the previous
            // number.
            if (param_to_text(p, pTask, text, 4096) != 0) {
                KEST_LOG_ERR("parm_table[%d].ToHashStr failed.", i);
                return -1;
            }
            value = text;
            break;
        case Kind::Text:
            value = text_field(pTask, p);
            break;
        }
        if (KLIBCSzHashSetValue(pHash, p.key, value) < 0) {
            KEST_LOG_ERR("Set hash value failed. key:[%s], val:[%s]. " KEST_ERR_FMT, p.key, value, KEST_ERR_ARGS);
            return -1;
        }
    }
    // cmd must have been written by the loop above; without it the call fails.
    const char *cmd = KLIBCSzHashGetValue(*pHash, "cmd");
    if (!cmd) {
        KEST_LOG_ERR("Failed to get cmd in hash");
        return -1;
    }
    // The buffer is zeroed before it takes the encoding, so no number text is left behind it.
    std::memset(text, 0, sizeof text);
    // The encoder's zero return means failure; the length comes from strlen, so cmd's terminating
    // zero is not encoded.
    if (!KESTEncodingBase64Encode(cmd, static_cast<int>(std::strlen(cmd)), text, sizeof text, 0, 0)) {
        KEST_LOG_ERR("Base64 encoding failed. [%s] " KEST_ERR_FMT, cmd, KEST_ERR_ARGS);
        return -1;
    }
    if (KLIBCSzHashSetValue(pHash, "cmd", text) < 0) {
        KEST_LOG_ERR("set hash failed. key:[cmd], val:[%s] " KEST_ERR_FMT, text, KEST_ERR_ARGS);
        return -1;
    }
    // One value, one line.
    for (int i = 0; i < (*pHash)->nBuckets; ++i) {
        KLIB_SZ_HASH_SLOT &s = (*pHash)->slots[i];
        // Only filled slots are scanned, and their values are edited in place in the hash's own
        // storage.
        if (!s.key || !s.value) continue;
        for (char *c = s.value; *c; ++c)
            if (*c == '\n') *c = ' ';
    }
    return 0;
}
