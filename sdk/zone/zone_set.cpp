#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "kestfd.hpp"
#include "kestrewrite.hpp"
#include "platform/clock.h"
#include "zone_internal.h"

namespace {

using namespace kest::sdk::zone;

constexpr char kFn[] = "KESTZoneSet";
// The system reports a zone file it could not install with this code.
constexpr int kErrInstallFailed = KLIB_ERR_UNICODE;
// Every file written here is read by everyone: the C library, the clock
// scripts, the NTP tools.
constexpr mode_t kPublicMode = 0644;

kest::RewriteOwner public_file() {
    return kest::RewriteOwner::given(static_cast<uid_t>(-1), static_cast<gid_t>(-1), kPublicMode);
}

// The close-stage failures of a rewrite, logged as the stream's own steps.
// False for a step that is none of them.
bool log_close_failure(kest::RewriteStep step) {
    switch (step) {
        case kest::RewriteStep::kWrite:
            KEST_LOG_FN_COLON(LOG_ERR, kFn, "fflush failed");
            return true;
        case kest::RewriteStep::kSync:
            KEST_LOG_FN_COLON(LOG_ERR, kFn, "fsync failed");
            return true;
        case kest::RewriteStep::kChown:
        case kest::RewriteStep::kChmod:
        case kest::RewriteStep::kClose:
            KEST_LOG_FN_COLON(LOG_ERR, kFn, "fclose failed");
            return true;
        default:
            return false;
    }
}

// /etc/TZ is a convenience for programs that read TZ text; it never fails
// the zone change.
void short_zone_write(const char *zone) {
    char tz[80];
    if (KLIBCFileGetKeyValue(KEST_ZONE_LIST_FILE, zone, tz, sizeof tz, 0) <= 0) {
        KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to get the short zone [%s] from [%s]", zone, KEST_ZONE_LIST_FILE);
        return;
    }
    const auto st = kest::atomic_rewrite(KEST_TZ_FILE, public_file(), [&](FILE *f) {
        std::fprintf(f, "%s\n", tz);
        return true;
    });
    log_close_failure(st.step);
}

// 1, or -1 after a failure of any step up to the clock file; the key write
// does not stop the others.
int zone_set(const char *zone, int utc) {
    if (!zone) {
        KEST_LOG_FN_COLON(LOG_ERR, kFn, "szZone input null");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    kest::UniqueFd src = zone_file_open(zone);
    if (!src) {
        char path[kZonePathMax + 1];
        std::snprintf(path, sizeof path, "%s%s", KEST_ZONE_DIR, zone);
        KEST_LOG_FN_COLON(LOG_ERR, kFn, "stat [%s] failed", path);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }

    // Replaced by rename, never written through: an /etc/localtime that is a
    // link into the zone tree must not overwrite the zone it points at. The
    // bytes go beneath the new stream, which holds nothing yet.
    const auto copied = kest::atomic_rewrite(KEST_LOCALTIME_FILE, public_file(),
                                             [&](FILE *f) { return kest::copy_fd(src.get(), ::fileno(f)).ok(); });
    if (!copied.ok()) {
        KEST_LOG_FN_COLON(LOG_ERR, kFn, "call system[/bin/cp -f \"%s%s\" \"%s\" > /dev/null 2>&1] failed", KEST_ZONE_DIR, zone, KEST_LOCALTIME_FILE);
        KEST_SET_ERROR(kErrInstallFailed);
        return -1;
    }

    int result = 1;
    if (KLIBCINFOSetKeyValue(kZoneKey, zone) != 0) {
        KEST_LOG_FN_COLON(LOG_ERR, kFn, "set key value failed for timezone [%s]", zone);
        result = -1;
    }

    short_zone_write(zone);

    const auto clock = kest::atomic_rewrite(KEST_CLOCK_FILE, public_file(), [&](FILE *f) {
        std::fprintf(f, "ZONE=Timezone/%s\nUTC=%s\nARC=false\n", zone, utc == 1 ? "true" : "false");
        return true;
    });
    if (clock.step == kest::RewriteStep::kTemp || clock.step == kest::RewriteStep::kStream) {
        KEST_LOG_FN_COLON(LOG_ERR, kFn, "fopen SZF_CLOCK_TMP failed");
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (log_close_failure(clock.step)) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }

    // The C library reads the new /etc/localtime; the kernel takes its
    // standard offset, daylight saving left to user space.
    ::tzset();
    kest::platform::clock_kernel_zone_set(static_cast<int>(::timezone / 60));
    return result;
}

}  // namespace

extern "C" int KESTZoneSet(const char *szZone, int utc) noexcept {
    if (KLIBCFileLock(kLockExclusive, kLockSeconds) != 0) {
        KEST_LOG_FN_COLON(LOG_ERR, kFn, "lock file failed");
        return -1;
    }
    const int result = zone_set(szZone, utc);
    KLIBCFileUnlock(KLIB_LOCK_KESTINFO);
    return result;
}
