#include "share_internal.h"

namespace {

// The step's key and value buffers, kept for the thread's next step: a walk
// of thousands of shares would otherwise allocate and free two per share.
struct StepBuffers {
    void *key = nullptr, *value = nullptr;
    std::size_t klen = 0, vlen = 0;
    StepBuffers() = default;
    StepBuffers(const StepBuffers &) = delete;
    StepBuffers &operator=(const StepBuffers &) = delete;
    ~StepBuffers() {
        KLIBCBdbFree(key);
        KLIBCBdbFree(value);
    }
};

}  // namespace

extern "C" int KESTShareDBCursorGet(KEST_SHARE_DB *pDb, KESTSHARE **ppShare) noexcept {
    using namespace kest::sdk::share;
    if (!pDb || !pDb->pDb || !ppShare) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    thread_local StepBuffers b;
    int rc = KLIBCBdbCursorGet(pDb->pDb, 1, &b.key, &b.klen, &b.value, &b.vlen);
    if (rc == 0) rc = unpack_checked(b.value, b.vlen, ppShare);
    return rc;
}
