// Domain and LDAP users (and uids the database does not hold) through the
// system's account look-up.
#include <pwd.h>
#include <shadow.h>

#include <cerrno>
#include <vector>

#include "user_internal.h"

namespace kest::sdk::user {

namespace {

// Buffers start at 4096 bytes and double on each ERANGE at most 16 times. The largest size tried
// is therefore 4096 × 65536 bytes (256 MiB).
constexpr std::size_t kFirstBuffer = 4096;
constexpr int kMaxDoublings = 16;

// Adds the shadow entry when one can be read. Without it, the password is empty, the expiry is -1
// and the flag is 0.
int from_passwd(const struct passwd &pw, KEST_USER **ppUser) {
    std::vector<char> buf(kFirstBuffer);
    struct spwd sp {};
    struct spwd *found = nullptr;
    int rc = 0;
    int doublings = 0;
    while ((rc = ::getspnam_r(pw.pw_name, &sp, buf.data(), buf.size(), &found)) == ERANGE) {
        if (++doublings > kMaxDoublings) {
            KEST_LOG_ERR("getspnam_r failed. [%s]. Too many buffer needed.", pw.pw_name);
            found = nullptr;
            break;
        }
        buf.resize(buf.size() * 2);
    }
    // A shadow error, or reaching the size limit, makes the entry count as absent instead of
    // failing the look-up.
    if (rc != 0) found = nullptr;
    if (!found)
        return KESTUserAlloc(ppUser, pw.pw_name, "", static_cast<int32_t>(pw.pw_uid), static_cast<int32_t>(pw.pw_gid),
                             pw.pw_gecos, pw.pw_dir, pw.pw_shell, -1, 0, "");
    // Counts days since the epoch, the unit of the shadow fields. The flag is 1 while the password
    // is younger than its minimum age. For example, with a change on day 100 and a minimum of 7,
    // day 105 gives 1 (5 < 7) and day 107 gives 0.
    const long today = static_cast<long>(user_clock() / 86400);
    const int flag = (today - sp.sp_lstchg) < sp.sp_min ? 1 : 0;
    return KESTUserAlloc(ppUser, pw.pw_name, sp.sp_pwdp ? sp.sp_pwdp : "", static_cast<int32_t>(pw.pw_uid),
                         static_cast<int32_t>(pw.pw_gid), pw.pw_gecos, pw.pw_dir, pw.pw_shell,
                         static_cast<int32_t>(sp.sp_expire), flag, "");
}

}  // namespace

int system_user_by_name(const char *name, KEST_USER **ppUser) {
    std::vector<char> buf(kFirstBuffer);
    struct passwd pw {};
    struct passwd *found = nullptr;
    int rc = 0;
    int doublings = 0;
    while ((rc = ::getpwnam_r(name, &pw, buf.data(), buf.size(), &found)) == ERANGE) {
        // Unlike the shadow step, running out of doublings here fails the look-up.
        if (++doublings > kMaxDoublings) {
            KEST_LOG_ERR("getpwnam_r failed. [%s]. Too many buffer needed.", name);
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        buf.resize(buf.size() * 2);
    }
    // rc 0 with no entry means the name is unknown; any other rc is reported as
    // KLIB_ERR_CHILD_FAILED.
    if (rc != 0 || !found) {
        KEST_SET_ERROR(rc == 0 ? KLIB_ERR_NO_SUCH_USER : KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    return from_passwd(pw, ppUser);
}

int system_user_by_uid(unsigned uid, KEST_USER **ppUser) {
    std::vector<char> buf(kFirstBuffer);
    struct passwd pw {};
    struct passwd *found = nullptr;
    int rc = 0;
    int doublings = 0;
    while ((rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE) {
        if (++doublings > kMaxDoublings) {
            KEST_LOG_ERR("getpwuid_r failed. [%u]. Too many buffer needed.", uid);
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        buf.resize(buf.size() * 2);
    }
    // The outcome codes match the look-up by name: an unknown uid, or KLIB_ERR_CHILD_FAILED for a
    // failed call.
    if (rc != 0 || !found) {
        KEST_SET_ERROR(rc == 0 ? KLIB_ERR_NO_SUCH_USER : KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    return from_passwd(pw, ppUser);
}

}  // namespace kest::sdk::user
