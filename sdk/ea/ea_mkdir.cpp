/*
 * Makes an EA folder, and with createParent its parent first, as root. The caller's write and
 * search access to the folder it goes into is checked under their own id; then RootScope switches
 * to root, and each folder is located by descriptor and made through ea_mkdir_at. ea_mkdir_at sets
 * 0777 again after the umask, applies the EA folders' ACL and, on HFS+, the Finder's invisible
 * flag.
 */
#include <cerrno>
#include <cstring>

#include "ea_internal.h"
#include "ea_native_names.h"
#include "kestacl.hpp"
#include "kestguard.hpp"

using namespace kest::sdk::ea;

namespace {

// One directory, by descriptor: an existing directory is left as it is; a
// link or file in its place is not taken for one.
int make_one(const std::string &path) {
    Located loc = locate(path);
    if (!loc) {
        KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
        return -1;
    }
    return ea_mkdir_at(loc.dir.get(), loc.name, path, true);
}

// Example: for "/v/d/@eaDir" with createParent, parent is "/v/d" and the folder checked for access
// is "/v"; without it the checked folder is "/v/d"; a path with no '/' checks ".".
int ea_mkdir(int createParent, const char *path) {
    const std::string p = path;
    std::string parent;
    const std::size_t slash = p.rfind('/');
    if (createParent) {
        if (slash == std::string::npos) {
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return -1;
        }
        parent = p.substr(0, slash);
    }
    // Root makes the directory, so the caller must be allowed to write the
    // one it goes into.
    const std::string into = createParent ? (parent.rfind('/') == std::string::npos ? "." : parent.substr(0, parent.rfind('/')))
                                          : (slash == std::string::npos ? "." : p.substr(0, slash));
    // Checked before switching to root; a path just under '/' leaves the checked folder empty, and
    // it is checked as "/".
    if (::geteuid() != 0 && ::faccessat(AT_FDCWD, into.empty() ? "/" : into.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return -1;
    }
    // The destructor switches back on every return, including the one after a failed enter.
    RootScope root;
    if (root.enter() != 0) {
        KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
        return -1;
    }
    int rc = 0;
    if (createParent) rc = make_one(parent.empty() ? "/" : parent);
    if (rc == 0) rc = make_one(p);
    // A failed switch back fails an otherwise successful call; an error already set is kept.
    if (root.restore() != 0 && rc == 0) {
        KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
        rc = -1;
    }
    return rc;
}

}  // namespace

int kest::sdk::ea::ea_mkdir_at(int parent, const std::string &name, const std::string &path, bool byPath) {
    if (::mkdirat(parent, name.c_str(), 0777) != 0) {
        struct stat st;
        if (errno == EEXIST && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            return 0;
        KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
        return -1;
    }
    kest::UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Any failure after mkdirat leaves the new folder in place and reports KLIB_ERR_CHILD_FAILED;
    // with byPath the path is checked to pass only through real folders before the ACL tool is
    // run.
    if (!fd || ::fchmod(fd.get(), 0777) != 0 || (byPath && !verified(path)) ||
        !kest::acl_tool("-set-eadir-acl", {fd.get()}).ok(kest::Policy::OnlyShellStartFails)) {
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    if (mkdir_fs_type(path.c_str()) == KEST_FS_HFSPLUS) {
        unsigned char info[32] = {};
        info[8] = 0x40;  // the Finder's invisible flag
        if (xattr_set_fd(fd.get(), path.c_str(), kFinderInfo, info, sizeof info, 0) != 0) {
            KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
            return -1;
        }
    }
    return 0;
}

extern "C" int KESTEAMkdir(int createParent, const char *szPath) noexcept {
    if (!szPath || !*szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, ea_mkdir(createParent, szPath));
}
