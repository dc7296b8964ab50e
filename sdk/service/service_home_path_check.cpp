/*
 * Decides whether an absolute path lies in a user's home folder and which user it names. Up to six
 * components are split off. homes_base finds where the home-name component sits, and paths with
 * "." or ".." or running through a link are turned away. The user name and the canonical path
 * under /var/services/homes are derived for local, domain or LDAP homes and stored through
 * KESTServiceHomeCheckResultAlloc. With homeFlag the home service must be on; with userFlag the
 * user must exist with that recorded home. The result is 1 for a match, 0 for none and -1 for an
 * error.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kestcoreptr.hpp"
#include "kestguard.hpp"
#include "kestshare.h"
#include "kesttree.hpp"
#include "kestuser.h"
#include "service_internal.h"

namespace {

constexpr std::size_t kMaxPath = 4095;
// Only the first six components are split, enough for a domain home's name, hash folder and user
// folder under a volume.
constexpr std::size_t kMaxComponents = 6;

bool starts_with(const std::string &s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// A "." or ".." anywhere: the components the layout reads need not be the
// folders the path reaches.
bool has_dot_component(const char *path) {
    for (const char *p = path; *p;) {
        while (*p == '/') ++p;
        const char *e = p;
        while (*e && *e != '/') ++e;
        const std::size_t n = static_cast<std::size_t>(e - p);
        if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return true;
        p = e;
    }
    return false;
}

// Whether the path meets a link where it runs (its folders resolved as far
// as they exist): the spelling then names a home, the path leads elsewhere.
// The homes link itself and volumes' mount points are root's own and pass.
bool through_a_link(const char *path) {
    kest::UniqueFd fd(kest::tree::open_at(AT_FDCWD, path, O_PATH | O_NOFOLLOW));
    // With O_NOFOLLOW a final link fails with ELOOP; other failures, such as a path that does not
    // exist, count as no link.
    if (!fd) return errno == ELOOP;
    struct stat st;
    // O_PATH opens a final link itself, so fstat sees it as S_ISLNK.
    return ::fstat(fd.get(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_decimal(const std::string &s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Where the home-name component sits, and whether the home share's check
// passed: -1 for an error, 0 not below homes, 1 below homes.
int homes_base(const std::vector<std::string> &c, int homeFlag, std::size_t &nameAt, bool &shareOk) {
    shareOk = true;
    if (!starts_with(c[0], "volume")) {
        // The homes link names the home share, whatever volume holds it.
        nameAt = 3;
        return c[0] == "var" && c[1] == "services" && c[2] == "homes" ? 1 : 0;
    }
    const bool usb = starts_with(c[0], "volumeUSB");
    if (!homeFlag) {
        // "/volume1/homes/ann" checks c[1] and gives nameAt 2; "/volumeUSB1/usbshare/homes/ann"
        // checks c[2] and gives nameAt 3.
        const std::size_t at = usb ? 2 : 1;
        nameAt = at + 1;
        return at < c.size() && c[at] == "homes" ? 1 : 0;
    }
    KESTSHARE *share = nullptr;
    // A missing homes share means the path is not below homes; any other lookup error is -1.
    if (KESTShareGet("homes", &share) != 0) {
        KESTShareFree(share);
        if (KLIBCErrorGet() == KLIB_ERR_NO_SUCH_SHARE) return 0;
        KEST_LOG_ERR("KESTShareGet() failed! " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    std::unique_ptr<KESTSHARE, void (*)(KESTSHARE *)> own(share, KESTShareFree);
    // The caller guarantees at least three components, so c[1] and c[2] exist. "/volume1/homes"
    // must equal the share's path exactly.
    std::string joined = "/" + c[0] + "/" + c[1];
    if (usb) joined += "/" + c[2];
    nameAt = usb ? 3 : 2;
    shareOk = joined == share->szPath;
    return shareOk ? 1 : 0;
}

int home_path_check(const char *path, int homeFlag, int userFlag, KEST_SERVICE_HOME_CHECK_RESULT **ppResult) {
    if (std::strlen(path) > kMaxPath) {
        KEST_LOG_ERR("Input length larget than KEST_MAXPATH! (errno=%m)");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // A dot component is a plain "no", not an error.
    if (has_dot_component(path)) return 0;
    std::vector<std::string> c;
    for (const char *p = path; *p && c.size() < kMaxComponents;) {
        while (*p == '/') ++p;
        if (!*p) break;
        const char *e = std::strchr(p, '/');
        const std::size_t n = e ? static_cast<std::size_t>(e - p) : std::strlen(p);
        c.emplace_back(p, n);
        p += n;
    }
    // Fewer than three components cannot reach a home name.
    if (c.size() < 3) return 0;

    std::size_t at = 0;
    bool shareOk = true;
    const int inside = homes_base(c, homeFlag, at, shareOk);
    if (inside <= 0) return inside;
    if (through_a_link(path)) return 0;
    // A path that ends at the homes folder, or inside a domain's hashed
    // folders, names nobody.
    if (at >= c.size()) return 0;

    const std::string &n = c[at];
    int kind = KEST_SERVICE_HOME_LOCAL;
    // A local home maps to its canonical path whatever volume holds it: "/volume1/homes/ann/docs"
    // gives user "ann" and home "/var/services/homes/ann".
    std::string user = n, home = "/var/services/homes/" + n;
    // "@DH-CORP/12/ann-1003" gives domain user "CORP\ann", and "@LH-example/3/bob-2000" gives LDAP
    // user "bob@example". The middle folder and the suffix after the last dash must be decimal.
    if (starts_with(n, "@DH-") || starts_with(n, "@LH-")) {
        kind = n[1] == 'D' ? KEST_SERVICE_HOME_DOMAIN : KEST_SERVICE_HOME_LDAP;
        const std::string domain = n.substr(4);
        if (domain.empty() || at + 2 >= c.size() || !is_decimal(c[at + 1])) return 0;
        const std::string &last = c[at + 2];
        const std::size_t dash = last.rfind('-');
        if (dash == std::string::npos || dash == 0 || !is_decimal(last.substr(dash + 1))) return 0;
        const std::string name = last.substr(0, dash);
        user = kind == KEST_SERVICE_HOME_DOMAIN ? domain + "\\" + name : name + "@" + domain;
        home = "/var/services/homes/" + n + "/" + c[at + 1] + "/" + last;
    }

    // The hash only carries the two strings into the result allocator. It is freed by hand if
    // setup fails and owned by HashPtr after that.
    KLIB_SZ_HASH *hash = KLIBCSzHashAlloc(512);
    if (!hash || KLIBCSzHashSetValue(&hash, "user name", user.c_str()) < 0 ||
        KLIBCSzHashSetValue(&hash, "home path", home.c_str()) < 0) {
        KLIBCSzHashFree(hash);
        KEST_LOG_ERR("Fail to allocate config hash!" KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    kest::HashPtr ownHash(hash);
    // The allocator may move the block, so the result is read back through ppResult.
    if (KESTServiceHomeCheckResultAlloc(ppResult, hash) != 0) {
        KEST_LOG_ERR("Fail to allocate check result!" KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    KEST_SERVICE_HOME_CHECK_RESULT *r = *ppResult;
    r->home_flag = homeFlag;
    r->user_flag = userFlag;
    r->kind = kind;
    r->home_service = KESTServiceHomeStateGet(kind, nullptr);
    r->expired = 0;

    // Even when the answer is 0 here, the result already holds the user, the home path and the
    // service state for the caller.
    if (homeFlag && (!r->home_service || !shareOk)) return 0;
    if (userFlag) {
        KEST_USER *u = nullptr;
        // A user that does not exist is a plain "no"; any other lookup failure is -1.
        if (KESTUserGet(r->user_name, &u) != 0) {
            KESTUserFree(u);
            return KLIBCErrorGet() == KLIB_ERR_NO_SUCH_USER ? 0 : -1;
        }
        std::unique_ptr<KEST_USER, void (*)(KEST_USER *)> ownUser(u, KESTUserFree);
        // expired is recorded before the home comparison, so it is set even when the homes differ.
        r->expired = KESTUserCheckExpired(u->expire) == 1 ? 1 : 0;
        if (!u->szHome || std::strcmp(u->szHome, r->home_path) != 0) return 0;
    }
    return 1;
}

}  // namespace

extern "C" int KESTServiceHomePathCheck(const char *szPath, int homeFlag, int userFlag,
                                        KEST_SERVICE_HOME_CHECK_RESULT **ppResult) noexcept {
    KEST_CHECK_PTR(szPath, -1);
    // Only absolute paths are accepted.
    KEST_CHECK_ARG('/' == szPath[0], -1);
    KEST_CHECK_PTR(ppResult, -1);
    return KEST_GUARDED(-1, home_path_check(szPath, homeFlag, userFlag, ppResult));
}
